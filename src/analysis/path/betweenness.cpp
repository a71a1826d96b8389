#include "analysis/path/betweenness.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/constants.h"
#include "core/parallel.h"
#include "core/path_length.h"
#include "core/random.h"
#include "core/setting_checks.h"

namespace tovrin {

namespace {

// Fixed, so which sources share a block (and with it the summation order)
// never follows the machine; enough blocks to keep a few threads busy.
constexpr std::size_t SOURCE_BLOCKS = 32;

// Read-only arrays derived from the graph once per call and shared by all
// threads.
struct SharedIndex {
    std::vector<uint32_t> arc_source;  // tail node of every arc
    std::vector<uint32_t> in_offsets;  // start of each node's predecessor slots (in-degree prefix sums)
    std::vector<uint32_t> first_arc;   // lowest arc index among the parallel arcs u -> v of each arc
    std::vector<uint32_t> next_arc;    // next parallel arc u -> v after each arc; filled only with parallel arcs
    bool has_parallel = false;         // false: first_arc[e] == e for every arc

    explicit SharedIndex(const ArrayGraph& g) {
        const uint32_t n = g.node_count();
        const std::size_t m = g.targets().size();
        arc_source.resize(m);
        in_offsets.assign(static_cast<std::size_t>(n) + 1, 0);
        first_arc.resize(m);
        // Per-target marker: the row that last saw this target, and its first
        // and latest arcs there.
        std::vector<uint32_t> seen_row(n, INVALID_ID), seen_first(n, 0), seen_last(n, 0);
        for (uint32_t u = 0; u < n; ++u) {
            for (uint32_t e = g.offsets()[u]; e < g.offsets()[u + 1]; ++e) {
                const uint32_t v = g.targets()[e];
                arc_source[e] = u;
                ++in_offsets[static_cast<std::size_t>(v) + 1];
                if (seen_row[v] != u) {
                    seen_row[v] = u;
                    seen_first[v] = e;
                } else {
                    if (!has_parallel) next_arc.assign(m, INVALID_ID);
                    has_parallel = true;
                    next_arc[seen_last[v]] = e;
                }
                seen_last[v] = e;
                first_arc[e] = seen_first[v];
            }
        }
        for (std::size_t i = 1; i < in_offsets.size(); ++i) in_offsets[i] += in_offsets[i - 1];
    }

    // The arc credited with the shortest paths through the relaxed arc e, whose
    // tail is at distance du and head at dh: the lowest-index parallel arc that
    // lies on a shortest path itself (the search's own length test), never a
    // dearer one. e qualifies, so the walk stops at e at the latest. The search
    // decides on the row it is reading anyway, against a distance that is
    // final unless a tie from below lowers it later; then the final distance
    // is checked again.
    uint32_t credited_arc(uint32_t e, double du, double dh, const double* weights) const {
        uint32_t a = first_arc[e];
        while (a != e && compare_path_length(du + weights[a], dh) != PathComparison::TIED) a = next_arc[a];
        return a;
    }
};

// Per-node search state kept together: a relaxation touches all of it.
struct NodeState {
    double dist;
    double sigma;
    uint32_t pred_count;  // entries used in the node's predecessor slots
    uint32_t heap_pos;    // INVALID_ID unless queued
};

// Indexed 4-ary min-heap of (distance, node) with decrease-key. Ties go to the
// smaller node id, so nodes settle in the same order as with a lazy binary
// heap of (distance, node) pairs, which fixes the summation order.
class NodeHeap {
public:
    struct Item {
        // Bits of a non-negative double order like the double itself, so
        // (bits << 32 | node) compares as one 128-bit integer, without branches.
        unsigned __int128 key;
        double d() const { return from_bits(static_cast<uint64_t>(key >> 32)); }
        uint32_t v() const { return static_cast<uint32_t>(key); }
    };
    static Item make(double d, uint32_t v) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return {(static_cast<unsigned __int128>(bits) << 32) | v};
    }
    bool empty() const { return items_.empty(); }
    // Empties the heap, appending the nodes it still held to `out`.
    void clear(NodeState* st, std::vector<uint32_t>& out) {
        for (const Item& it : items_) {
            st[it.v()].heap_pos = INVALID_ID;
            out.push_back(it.v());
        }
        items_.clear();
    }
    void push_or_decrease(NodeState* st, uint32_t v, double d) {
        std::size_t i = st[v].heap_pos;
        const Item x = make(d, v);
        if (i == INVALID_ID) {
            i = items_.size();
            items_.push_back(x);
        }
        sift_up(st, i, x);
    }
    Item pop(NodeState* st) {
        const Item top = items_.front();
        st[top.v()].heap_pos = INVALID_ID;
        const Item last = items_.back();
        items_.pop_back();
        if (!items_.empty()) sift_down(st, last);
        return top;
    }

private:
    static double from_bits(uint64_t bits) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    void sift_up(NodeState* st, std::size_t i, Item x) {
        while (i > 0) {
            const std::size_t p = (i - 1) / 4;
            if (!(x.key < items_[p].key)) break;
            items_[i] = items_[p];
            st[items_[i].v()].heap_pos = static_cast<uint32_t>(i);
            i = p;
        }
        items_[i] = x;
        st[x.v()].heap_pos = static_cast<uint32_t>(i);
    }
    void sift_down(NodeState* st, Item x) {
        const std::size_t size = items_.size();
        const Item* h = items_.data();
        std::size_t i = 0;
        for (;;) {
            const std::size_t c0 = 4 * i + 1;
            if (c0 >= size) break;
            std::size_t best = c0;
            if (c0 + 4 <= size) {
                const std::size_t a = h[c0 + 1].key < h[c0].key ? c0 + 1 : c0;
                const std::size_t b = h[c0 + 3].key < h[c0 + 2].key ? c0 + 3 : c0 + 2;
                best = h[b].key < h[a].key ? b : a;
            } else {
                for (std::size_t c = c0 + 1; c < size; ++c)
                    if (h[c].key < h[best].key) best = c;
            }
            if (!(h[best].key < x.key)) break;
            items_[i] = h[best];
            st[items_[i].v()].heap_pos = static_cast<uint32_t>(i);
            i = best;
        }
        items_[i] = x;
        st[x.v()].heap_pos = static_cast<uint32_t>(i);
    }
    std::vector<Item> items_;
};

// Scratch of the recount from final distances; its vectors grow on the first
// source of a thread that needs them.
struct RecountScratch {
    std::vector<uint32_t> late;     // settled nodes that an arc tied with afterwards
    std::vector<uint32_t> lowered;  // nodes whose distance a tie from below lowered, once per lowering
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // stack ranges put in path order
    // Cycle search over one run, indexed by stack position minus the run's start.
    std::vector<uint32_t> visit, low;
    std::vector<std::pair<uint32_t, uint32_t>> frames;  // node, next predecessor slot to follow
    std::vector<uint32_t> open;     // visited nodes whose place is not closed yet
    std::vector<uint32_t> emitted;  // the run's nodes, place by place, in path order
    std::vector<uint32_t> emitted_place;
};

constexpr uint32_t UNSEEN = INVALID_ID;
constexpr uint32_t CLOSED = INVALID_ID - 1;

// Scratch space and accumulators of one thread, allocated once and reused for
// every source it processes.
struct Workspace {
    std::vector<NodeState> state;
    std::vector<double> delta;
    std::vector<uint32_t> pred;     // predecessor slots: the arc into the node credited with its paths
    std::vector<uint32_t> stack;    // settled nodes in settling order
    std::vector<uint32_t> unsettled;  // reached but beyond the range limit: reset with the stack
    NodeHeap heap;
    std::vector<double> edge_acc, node_acc;
    RecountScratch recount_scratch;

    Workspace(uint32_t n, std::size_t m)
        : state(n, NodeState{INF, 0.0, 0, INVALID_ID}), delta(n, 0.0), pred(m, 0), edge_acc(m, 0.0),
          node_acc(n, 0.0) {
        stack.reserve(n);
    }

    void single_source(const ArrayGraph& g, const SharedIndex& idx, uint32_t s, double range_limit) {
        NodeState* st = state.data();
        // Every node the last pass reached was settled (on the stack) or
        // left queued past the range limit (in unsettled).
        auto reset = [&](uint32_t v) {
            st[v].dist = INF;
            st[v].sigma = 0.0;
            st[v].pred_count = 0;
            delta[v] = 0.0;
        };
        for (uint32_t v : stack) reset(v);
        for (uint32_t v : unsettled) reset(v);
        stack.clear();
        unsettled.clear();
        std::vector<uint32_t>& late = recount_scratch.late;
        std::vector<uint32_t>& lowered = recount_scratch.lowered;
        late.clear();
        lowered.clear();

        const uint32_t* offsets = g.offsets().data();
        const uint32_t* targets = g.targets().data();
        const double* weights = g.weights().data();
        const uint32_t* in_off = idx.in_offsets.data();
        const bool has_parallel = idx.has_parallel;
        uint32_t* pr = pred.data();

        st[s].dist = 0.0;
        st[s].sigma = 1.0;
        heap.push_or_decrease(st, s, 0.0);
        const bool limited = range_limit > 0.0;
        // Settling order is path order, and each predecessor kept ties with
        // the final distance, unless an arc ties with a node already settled
        // (only an arc lighter than the tolerance can) or a tie from below
        // lowers a distance that an earlier predecessor then no longer ties
        // with. Then the counts are done again from the final distances.
        while (!heap.empty()) {
            const NodeHeap::Item top = heap.pop(st);
            const uint32_t u = top.v();
            const double du = top.d();
            // Pops come out in non-decreasing distance: past the limit, all are.
            if (limited && du > range_limit) {
                unsettled.push_back(u);
                heap.clear(st, unsettled);
                break;
            }
            stack.push_back(u);
            const double su = st[u].sigma;
            for (uint32_t e = offsets[u], end = offsets[u + 1]; e < end; ++e) {
                const uint32_t v = targets[e];
                const double t = du + weights[e];
                NodeState& sv = st[v];
                const double dv = sv.dist;
                const PathComparison c = compare_path_length(t, dv);
                if (c == PathComparison::SHORTER) {
                    sv.dist = t;
                    sv.sigma = su;
                    pr[in_off[v]] = has_parallel ? idx.credited_arc(e, du, t, weights) : e;
                    sv.pred_count = 1;
                    heap.push_or_decrease(st, v, t);
                } else if (c == PathComparison::TIED) {
                    // Another shortest path, below dv as well as above. The
                    // least length is kept (v is still queued: t >= du), so the
                    // range limit and the settling order see a plain search's
                    // distances, whichever path came first. The lists get
                    // copies of v: a reference to v itself would make every
                    // arc store v to memory.
                    double paths = su;
                    if (t < dv) {
                        sv.dist = t;
                        heap.push_or_decrease(st, v, t);
                        lowered.push_back(uint32_t{v});
                    } else if (sv.heap_pos == INVALID_ID) {  // reached, not queued: settled
                        if (v == u) continue;  // a self-loop is on no shortest path
                        // v's count has gone on as it stood; it stays so,
                        // for the recount to see whether it changes.
                        late.push_back(uint32_t{v});
                        paths = 0.0;
                    }
                    sv.sigma += paths;
                    pr[in_off[v] + sv.pred_count++] = has_parallel ? idx.credited_arc(e, du, sv.dist, weights) : e;
                }
            }
        }
        const bool relist = !lowered.empty() && !kept_predecessors_tie(g, idx, range_limit);
        if (relist || !late.empty())
            recount(g, idx, s, range_limit, relist);
        else
            accumulate(idx, s);
    }

    // Whether every node that a tie from below lowered still has the
    // predecessors that relist_predecessors would give it, as it mostly has.
    // The kept list holds the relisted one, in the same order: an arc that
    // ties with the final distance was kept when the search met it
    // (distances only fall after, and a shorter route starts the list anew
    // with it), and one met before the last shorter route is longer than the
    // final distance by more than the tolerance. So the two agree exactly
    // when no kept arc has dropped out of the tolerance: then the entries
    // from a node x are one per parallel arc x -> v that ties with the final
    // distance, each naming the lowest of them. Out of line, like recount.
    [[gnu::noinline]] bool kept_predecessors_tie(const ArrayGraph& g, const SharedIndex& idx,
                                                 double range_limit) const {
        const NodeState* st = state.data();
        const double* weights = g.weights().data();
        const uint32_t* in_off = idx.in_offsets.data();
        const uint32_t* arc_source = idx.arc_source.data();
        const uint32_t* pr = pred.data();
        const double settled_to = range_limit > 0.0 ? range_limit : INF;
        for (uint32_t v : recount_scratch.lowered) {
            const double dv = st[v].dist;
            if (!(dv <= settled_to)) continue;  // beyond the limit: no count is kept
            const uint32_t* p = pr + in_off[v];
            const uint32_t cnt = st[v].pred_count;
            if (!idx.has_parallel) {
                for (uint32_t q = 0; q < cnt; ++q)
                    if (compare_path_length(st[arc_source[p[q]]].dist + weights[p[q]], dv) != PathComparison::TIED)
                        return false;
                continue;
            }
            // A node's arcs are all relaxed at once, so its entries are adjacent.
            for (uint32_t q = 0; q < cnt;) {
                const uint32_t x = arc_source[p[q]];
                const double dx = st[x].dist;
                uint32_t lowest = INVALID_ID;
                for (uint32_t a = idx.first_arc[p[q]]; a != INVALID_ID; a = idx.next_arc[a]) {
                    if (compare_path_length(dx + weights[a], dv) != PathComparison::TIED) continue;
                    if (lowest == INVALID_ID) lowest = a;
                    if (q == cnt || p[q] != lowest) return false;
                    ++q;
                }
                if (lowest == INVALID_ID || (q < cnt && arc_source[p[q]] == x)) return false;
            }
        }
        return true;
    }

    // Dependencies in reverse settling order, each node's predecessors as the
    // search kept them.
    void accumulate(const SharedIndex& idx, uint32_t s) {
        for (std::size_t k = stack.size(); k-- > 0;) pass_back(idx, s, stack[k], [](uint32_t v) { return v; });
    }

    // Passes the dependency of w, a place of one node, back over its
    // predecessor arcs to the places of their tails, and credits w with it.
    template <class PlaceOf>
    void pass_back(const SharedIndex& idx, uint32_t s, uint32_t w, PlaceOf place_of) {
        const NodeState* st = state.data();
        const uint32_t* arc_source = idx.arc_source.data();
        double* eacc = edge_acc.data();
        double* dl = delta.data();
        const double sw = st[w].sigma;
        const double dw1 = 1.0 + dl[w];
        const uint32_t* p = pred.data() + idx.in_offsets[w];
        for (uint32_t q = 0, cnt = st[w].pred_count; q < cnt; ++q) {
            const uint32_t e = p[q];
            const uint32_t x = arc_source[e];
            const double c = st[x].sigma / sw * dw1;
            dl[place_of(x)] += c;
            eacc[e] += c;
        }
        if (w != s) node_acc[w] += dl[w];
    }

    // Lists every node's predecessors anew from the final distances: the
    // arcs from other settled nodes whose length ties with the node's
    // distance, in the order the search relaxed them.
    void relist_predecessors(const ArrayGraph& g, const SharedIndex& idx, double range_limit) {
        NodeState* st = state.data();
        const uint32_t* offsets = g.offsets().data();
        const uint32_t* targets = g.targets().data();
        const double* weights = g.weights().data();
        const uint32_t* in_off = idx.in_offsets.data();
        uint32_t* pr = pred.data();
        // Reached but not settled: beyond the limit.
        const double settled_to = range_limit > 0.0 ? range_limit : INF;
        for (uint32_t v : stack) st[v].pred_count = 0;
        for (uint32_t u : stack) {
            const double du = st[u].dist;
            for (uint32_t e = offsets[u], end = offsets[u + 1]; e < end; ++e) {
                const uint32_t v = targets[e];
                NodeState& sv = st[v];
                if (v == u || !(sv.dist <= settled_to) ||
                    compare_path_length(du + weights[e], sv.dist) != PathComparison::TIED)
                    continue;
                pr[in_off[v] + sv.pred_count++] = idx.has_parallel ? idx.credited_arc(e, du, sv.dist, weights) : e;
            }
        }
    }

    // Path counts and dependencies from the final distances. A node's
    // predecessors are the arcs from other settled nodes whose length ties
    // with its distance. Those arcs form a cycle only where they weigh
    // (nearly) nothing; the nodes of such a cycle are one place: a path that
    // reaches one of them reaches them all, each is a target, and the arcs
    // between them carry nothing. Without such a cycle every place is a
    // single node and this is the plain count.
    //
    // heap_pos, unused once the search is over, holds a node's place: the
    // member standing for it, INVALID_ID for a place of one node. Out of line,
    // so that the search loop compiles as it would without it.
    [[gnu::noinline]] void recount(const ArrayGraph& g, const SharedIndex& idx, uint32_t s, double range_limit,
                                   bool relist) {
        if (relist) relist_predecessors(g, idx, range_limit);
        RecountScratch& sc = recount_scratch;
        NodeState* st = state.data();
        const uint32_t* in_off = idx.in_offsets.data();
        const uint32_t* arc_source = idx.arc_source.data();
        const uint32_t* pr = pred.data();
        const std::size_t count = stack.size();

        // An arc that tied with a settled node came from a node settled
        // later but less than the tolerance farther out, so both lie in one
        // run of settled nodes whose neighbours are less than the tolerance
        // apart (distances never fall along the stack). Only such runs need
        // putting in path order; every other arc into a run comes from before
        // it.
        auto dist_at = [&](std::size_t k) { return st[stack[k]].dist; };
        std::sort(sc.late.begin(), sc.late.end(),
                  [&](uint32_t x, uint32_t y) { return st[x].dist < st[y].dist; });
        sc.runs.clear();
        double ordered_to = -INF;  // the farthest distance in the runs ordered so far
        for (uint32_t v : sc.late) {
            if (st[v].dist <= ordered_to) continue;
            std::size_t a = static_cast<std::size_t>(
                std::lower_bound(stack.begin(), stack.end(), st[v].dist,
                                 [&](uint32_t x, double d) { return st[x].dist < d; }) -
                stack.begin());
            std::size_t b = a + 1;
            while (a > 0 && dist_at(a) - dist_at(a - 1) < PATH_TIE_TOLERANCE) --a;
            while (b < count && dist_at(b) - dist_at(b - 1) < PATH_TIE_TOLERANCE) ++b;
            ordered_to = dist_at(b - 1);
            order_run(idx, a, b);
            sc.runs.emplace_back(a, b);
        }

        auto place_of = [&](uint32_t v) { return st[v].heap_pos == INVALID_ID ? v : st[v].heap_pos; };
        const uint32_t source_place = place_of(s);

        // Counts the paths to the places of stack[a, b) in order; true when
        // one of their nodes had gone on with another count.
        auto count_paths = [&](std::size_t a, std::size_t b) {
            bool changed = false;
            for (std::size_t i = a; i < b;) {
                const uint32_t here = st[stack[i]].heap_pos;
                if (here == INVALID_ID) {  // a place of one node, the common case
                    const uint32_t v = stack[i++];
                    if (v == s) continue;
                    const uint32_t* p = pr + in_off[v];
                    double sigma = 0.0;
                    for (uint32_t q = 0, cnt = st[v].pred_count; q < cnt; ++q) sigma += st[arc_source[p[q]]].sigma;
                    changed |= st[v].sigma != sigma;
                    st[v].sigma = sigma;
                    continue;
                }
                std::size_t j = i + 1;
                while (j < count && st[stack[j]].heap_pos == here) ++j;
                double sigma = 0.0;
                if (here == source_place) {
                    sigma = 1.0;  // no arc enters it: its nodes are 0 from s
                } else {
                    for (std::size_t k = i; k < j; ++k) {
                        const uint32_t v = stack[k];
                        const uint32_t* p = pr + in_off[v];
                        for (uint32_t q = 0, cnt = st[v].pred_count; q < cnt; ++q) {
                            const uint32_t x = arc_source[p[q]];
                            if (place_of(x) != here) sigma += st[x].sigma;
                        }
                    }
                }
                for (std::size_t k = i; k < j; ++k) {
                    changed |= st[stack[k]].sigma != sigma;
                    st[stack[k]].sigma = sigma;
                }
                i = j;
            }
            return changed;
        };
        // The search's counts hold up to the first run whose count changes
        // (none of them once the lists are new); from there on, all are
        // counted again.
        if (relist) {
            count_paths(0, count);
        } else {
            for (const auto& [a, b] : sc.runs) {
                if (count_paths(a, b)) {
                    count_paths(b, count);
                    break;
                }
            }
        }

        // Dependencies place by place in reverse path order. Every node of a
        // place is a target, besides those beyond it.
        double* eacc = edge_acc.data();
        double* dl = delta.data();
        for (std::size_t j = count; j > 0;) {
            const uint32_t here = st[stack[j - 1]].heap_pos;
            if (here == INVALID_ID) {  // a place of one node
                pass_back(idx, s, stack[--j], place_of);
                continue;
            }
            std::size_t i = j - 1;
            while (i > 0 && st[stack[i - 1]].heap_pos == here) --i;
            const double sq = st[here].sigma;
            const double dq = dl[here];
            const double reached = static_cast<double>(j - i) + dq;
            for (std::size_t k = i; k < j; ++k) {
                const uint32_t w = stack[k];
                const uint32_t* p = pr + in_off[w];
                for (uint32_t q = 0, cnt = st[w].pred_count; q < cnt; ++q) {
                    const uint32_t e = p[q];
                    const uint32_t x = arc_source[e];
                    const uint32_t from = place_of(x);
                    if (from == here) continue;
                    const double c = st[x].sigma / sq * reached;
                    dl[from] += c;
                    eacc[e] += c;
                }
            }
            if (here != source_place)
                for (std::size_t k = i; k < j; ++k) node_acc[stack[k]] += dq;
            j = i;
        }

        for (const auto& [a, b] : sc.runs)
            for (std::size_t k = a; k < b; ++k) st[stack[k]].heap_pos = INVALID_ID;
    }

    // Rewrites stack[a, b) in path order, the nodes of each cycle of
    // predecessor arcs together, and marks the places of more than one node.
    // Tarjan's search over the predecessor arcs (the arcs reversed) closes a
    // place only after every place with a path into it, so places come out
    // in path order. Iterative: a run can be long. Meanwhile heap_pos holds
    // each node's position in the run.
    void order_run(const SharedIndex& idx, std::size_t a, std::size_t b) {
        RecountScratch& sc = recount_scratch;
        NodeState* st = state.data();
        const uint32_t* in_off = idx.in_offsets.data();
        const uint32_t* arc_source = idx.arc_source.data();
        const uint32_t* pr = pred.data();
        const double lo = st[stack[a]].dist, hi = st[stack[b - 1]].dist;
        for (std::size_t k = a; k < b; ++k) st[stack[k]].heap_pos = static_cast<uint32_t>(k - a);
        sc.visit.assign(b - a, UNSEEN);
        sc.low.resize(b - a);
        sc.emitted.clear();
        sc.emitted_place.clear();
        uint32_t seen = 0;
        auto open = [&](uint32_t v) {
            const uint32_t i = st[v].heap_pos;
            sc.visit[i] = sc.low[i] = seen++;
            sc.open.push_back(v);
            sc.frames.emplace_back(v, 0);
        };
        for (std::size_t r = a; r < b; ++r) {
            if (sc.visit[r - a] != UNSEEN) continue;
            open(stack[r]);
            while (!sc.frames.empty()) {
                const uint32_t v = sc.frames.back().first;
                const uint32_t iv = st[v].heap_pos;
                const uint32_t j = sc.frames.back().second;
                if (j < st[v].pred_count) {
                    ++sc.frames.back().second;
                    const uint32_t x = arc_source[pr[in_off[v] + j]];
                    // Settled nodes outside [lo, hi] lie outside the run.
                    if (st[x].dist < lo || st[x].dist > hi) continue;
                    const uint32_t ix = st[x].heap_pos;
                    if (sc.visit[ix] == UNSEEN)
                        open(x);
                    else if (sc.visit[ix] != CLOSED)
                        sc.low[iv] = std::min(sc.low[iv], sc.visit[ix]);
                    continue;
                }
                sc.frames.pop_back();
                if (!sc.frames.empty()) {
                    const uint32_t ip = st[sc.frames.back().first].heap_pos;
                    sc.low[ip] = std::min(sc.low[ip], sc.low[iv]);
                }
                if (sc.low[iv] != sc.visit[iv]) continue;
                const std::size_t start = sc.emitted.size();
                uint32_t y;
                do {
                    y = sc.open.back();
                    sc.open.pop_back();
                    sc.visit[st[y].heap_pos] = CLOSED;
                    sc.emitted.push_back(y);
                } while (y != v);
                const uint32_t place = sc.emitted.size() - start > 1 ? v : INVALID_ID;
                sc.emitted_place.resize(sc.emitted.size(), place);
            }
        }
        for (std::size_t k = a; k < b; ++k) {
            const uint32_t v = sc.emitted[k - a];
            stack[k] = v;
            st[v].heap_pos = sc.emitted_place[k - a];
        }
    }
};

// Adds the sums of the source blocks into the result in block order, whatever
// order the blocks finish in: a block that finishes before its predecessors
// waits here until they have been added.
class OrderedBlockSums {
public:
    OrderedBlockSums(std::size_t blocks, BetweennessResult& result) : result_(result), parked_(blocks) {}

    // Takes the sums of block b out of `ws` and leaves it zeroed accumulators
    // for its next block.
    void deliver(std::size_t b, Workspace& ws) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (b != next_) {
            parked_[b].emplace(Sums{std::move(ws.edge_acc), std::move(ws.node_acc)});
            if (spare_.empty()) {
                ws.edge_acc.assign(result_.edge_scores.size(), 0.0);
                ws.node_acc.assign(result_.node_scores.size(), 0.0);
            } else {
                ws.edge_acc = std::move(spare_.back().edge);
                ws.node_acc = std::move(spare_.back().node);
                spare_.pop_back();
            }
            return;
        }
        add_and_zero(ws.edge_acc, ws.node_acc);
        while (++next_ < parked_.size() && parked_[next_]) {
            Sums& s = *parked_[next_];
            add_and_zero(s.edge, s.node);
            spare_.push_back(std::move(s));
            parked_[next_].reset();
        }
    }

private:
    struct Sums {
        std::vector<double> edge, node;
    };
    void add_and_zero(std::vector<double>& edge, std::vector<double>& node) {
        for (std::size_t e = 0; e < edge.size(); ++e) result_.edge_scores[e] += edge[e];
        for (std::size_t v = 0; v < node.size(); ++v) result_.node_scores[v] += node[v];
        std::fill(edge.begin(), edge.end(), 0.0);
        std::fill(node.begin(), node.end(), 0.0);
    }

    BetweennessResult& result_;
    std::mutex mutex_;
    std::vector<std::optional<Sums>> parked_;
    std::vector<Sums> spare_;  // zeroed accumulators of blocks already added
    std::size_t next_ = 0;
};

}  // namespace

BetweennessResult edge_betweenness(const ArrayGraph& graph, BetweennessConfig config) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets().size();
    BetweennessResult result;
    result.edge_scores.assign(m, 0.0);
    result.node_scores.assign(n, 0.0);
    if (n == 0) return result;
    check_empty_or_per_edge(config.edge_capacity.size(), m, "edge_betweenness", "edge_capacity");

    const bool sampled = config.sample_sources > 0 && config.sample_sources < n;
    std::vector<uint32_t> sources(n);
    for (uint32_t i = 0; i < n; ++i) sources[i] = i;
    if (sampled) {
        Rng64 rng(config.seed);
        shuffle(sources, rng);
        sources.resize(config.sample_sources);
    }
    result.sources_used = static_cast<uint32_t>(sources.size());

    const SharedIndex idx(graph);
    const double range_limit = config.range_limit;
    // The sources are dealt into a fixed number of blocks (source i to block
    // i mod blocks); each block is summed from zero in source order and the
    // block sums are added in block order. Dealing rather than cutting gives
    // every block a like share of cheap and costly sources (neighbouring ids
    // cost alike), so blocks finish nearly in order and no thread is left
    // with a costly block at the end.
    // Which thread runs a block then changes no bit of a score, so rankings
    // built on the scores do not follow the thread count. `deterministic`
    // keeps one block: every source added in list order on the calling thread.
    const std::size_t blocks = config.deterministic ? 1 : std::min(SOURCE_BLOCKS, sources.size());
    const bool parallel = sources.size() > 4 && !config.deterministic;
    OrderedBlockSums sums(blocks, result);
    parallel_for(
        blocks, [&] { return std::make_unique<Workspace>(n, m); },
        [&](std::unique_ptr<Workspace>& ws, std::size_t b) {
            for (std::size_t i = b; i < sources.size(); i += blocks)
                ws->single_source(graph, idx, sources[i], range_limit);
            sums.deliver(b, *ws);
        },
        parallel);

    if (sampled) {
        const double scale = static_cast<double>(n) / static_cast<double>(config.sample_sources);
        for (double& x : result.edge_scores) x *= scale;
        for (double& x : result.node_scores) x *= scale;
    }
    if (!config.edge_capacity.empty()) {
        result.criticality.resize(m);
        for (std::size_t e = 0; e < m; ++e) {
            const double c = config.edge_capacity[e];
            result.criticality[e] = c > 0.0 ? result.edge_scores[e] / c : 0.0;  // NaN is not above 0
        }
    }
    return result;
}

std::vector<double> capacity_weighted_importance(const BetweennessResult& betweenness,
                                                 const std::vector<double>& capacity) {
    check_per_edge(capacity.size(), betweenness.edge_scores.size(), "capacity_weighted_importance", "capacity");
    std::vector<double> out(capacity.size());
    for (std::size_t i = 0; i < capacity.size(); ++i) out[i] = betweenness.edge_scores[i] * capacity[i];
    return out;
}

}  // namespace tovrin
