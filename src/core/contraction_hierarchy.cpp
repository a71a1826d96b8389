// Sequential contraction-hierarchy build, the pieces it shares with the
// parallel build, and the structural check of a finished hierarchy.

#include "core/contraction_hierarchy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/ch_build_internals.h"
#include "core/constants.h"

namespace tovrin {
namespace ch_detail {

namespace {
}

void ArcLists::reset(const std::vector<uint32_t>& capacity) {
    slot_.resize(capacity.size());
    uint64_t total = 0;
    for (std::size_t v = 0; v < capacity.size(); ++v) {
        slot_[v] = {total, 0, capacity[v]};
        total += capacity[v];
    }
    pool_.assign(total, WorkArc{0, INVALID_ID, 0.0});
    live_capacity_ = total;
}

void ArcLists::grow(uint32_t v) {
    Slot& s = slot_[v];
    const uint32_t cap = std::max<uint32_t>(4, s.cap * 2);
    if (s.start + s.cap == pool_.size()) {  // last slot: extend in place
        pool_.resize(s.start + cap);
    } else {
        const uint64_t start = pool_.size();
        pool_.resize(start + cap);
        std::copy(pool_.begin() + s.start, pool_.begin() + s.start + s.size, pool_.begin() + start);
        s.start = start;
    }
    live_capacity_ += cap - s.cap;
    s.cap = cap;
}

void ArcLists::erase_node(uint32_t v, uint32_t node) {
    Slot& s = slot_[v];
    WorkArc* first = pool_.data() + s.start;
    WorkArc* last = std::remove_if(first, first + s.size, [node](const WorkArc& a) { return a.node == node; });
    s.size = static_cast<uint32_t>(last - first);
}

void ArcLists::compact_if_sparse() {
    if (pool_.size() <= 2 * live_capacity_ + 1024) return;
    std::vector<WorkArc> pool;
    pool.reserve(live_capacity_);
    for (Slot& s : slot_) {
        const uint64_t start = pool.size();
        pool.insert(pool.end(), pool_.begin() + s.start, pool_.begin() + s.start + s.size);
        pool.resize(start + s.cap);
        s.start = start;
    }
    pool_.swap(pool);
}

ContractionGraph::ContractionGraph(const ArrayGraph& graph) : node_count(graph.node_count()), contracted(node_count, 0) {
    // Initial slots are exact: most lists never grow, and those are laid out in
    // node order like the input graph.
    std::vector<uint32_t> out_degree(node_count), in_degree(node_count, 0);
    for (uint32_t t : graph.targets()) ++in_degree[t];
    for (uint32_t u = 0; u < node_count; ++u) out_degree[u] = graph.offsets()[u + 1] - graph.offsets()[u];
    out.reset(out_degree);
    in.reset(in_degree);
    for (uint32_t u = 0; u < node_count; ++u) {
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) {
            const uint32_t v = graph.targets()[e];
            const double w = graph.weights()[e];
            out.push_back(u, {v, INVALID_ID, w});
            in.push_back(v, {u, INVALID_ID, w});
        }
    }
}

WitnessWorkspace::WitnessWorkspace(uint32_t n) : dist(n, INF), is_target(n, 0) {
    touched.reserve(256);
    heap.reserve(256);
    many_heap.reserve(256);
}

namespace {

// The node test of a search's relaxation, resolved at compile time: flags of
// contracted nodes, and ranks of batch nodes contracted earlier.
template <bool Detached, bool Ranked>
struct Closed {
    const uint8_t* contracted;
    const uint32_t* rank;
    uint32_t below;
    uint32_t avoid;
    Closed(const ContractionGraph& g, uint32_t avoid_node, const WitnessScope& scope)
        : contracted(g.contracted.data()), rank(scope.rank), below(scope.below), avoid(avoid_node) {}
    bool operator()(uint32_t y) const {
        if (y == avoid) return true;
        if (!Detached && contracted[y]) return true;
        return Ranked && rank[y] < below;
    }
};

template <bool Detached, bool Ranked>
bool witness_search(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, uint32_t target,
                    double max_length, uint32_t avoid, uint32_t settle_limit, const WitnessScope& scope) {
    double* const dist = ws.dist.data();
    const Closed<Detached, Ranked> closed(g, avoid, scope);
    BinaryHeap& heap = ws.heap;
    heap.clear();
    heap.push(source, 0.0);
    dist[source] = 0.0;
    ws.touched.push_back(source);
    bool found = false;
    uint32_t expanded = 0;
    while (!heap.empty()) {
        if (expanded >= settle_limit) break;
        const BinaryHeap::Entry e = heap.pop();
        const double d = e.key;
        const uint32_t x = e.node;
        if (d > dist[x]) continue;  // stale entry: not an expansion
        if (d > max_length) break;
        if (x == target) {
            found = true;
            break;
        }
        for (const WorkArc& arc : g.out[x]) {
            const uint32_t y = arc.node;
            if (closed(y)) continue;
            const double nd = d + arc.weight;
            if (nd <= max_length && nd < dist[y]) {  // bound first: no load for far arcs
                if (dist[y] == INF) ws.touched.push_back(y);
                dist[y] = nd;
                heap.push(y, nd);
            }
        }
        ++expanded;
    }
    heap.clear();
    for (uint32_t t : ws.touched) dist[t] = INF;
    ws.touched.clear();
    return found;
}

template <bool Detached, bool Ranked>
void many_search(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, WitnessQuery* queries,
                 std::size_t count, uint32_t avoid, uint32_t settle_limit, const WitnessScope& scope) {
    double* const dist = ws.dist.data();
    uint8_t* const is_target = ws.is_target.data();
    const Closed<Detached, Ranked> closed(g, avoid, scope);
    double bound = -INF;
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < count; ++i) {
        queries[i].found = false;
        bound = std::max(bound, queries[i].max_length);
        if (!is_target[queries[i].target]) {
            is_target[queries[i].target] = 1;
            ++distinct;
        }
    }
    ws.unsure.clear();
    ws.group_targets.clear();

    // Nodes pop in groups of equal distance. A per-target search expands every
    // node strictly closer than its target (`before`), and some of the target's
    // group, before it pops the target: it finds the target within the limit
    // for sure when the whole rest of the group fits, and never when `before`
    // alone reaches the limit.
    uint64_t before = 0;
    uint64_t group_size = 0;
    double group_key = -INF;
    std::size_t resolved = 0;
    auto close_group = [&]() {
        const bool any = !ws.group_targets.empty();
        for (uint32_t x : ws.group_targets) {
            ++resolved;
            is_target[x] = 2;  // answered
            for (std::size_t i = 0; i < count; ++i) {
                if (queries[i].target != x || !(group_key <= queries[i].max_length)) continue;
                if (before + group_size - 1 < settle_limit)
                    queries[i].found = true;
                else if (before < settle_limit)
                    ws.unsure.push_back(static_cast<uint32_t>(i));
            }
        }
        ws.group_targets.clear();
        before += group_size;
        group_size = 0;
        if (any) {
            // Only the targets still unanswered bound the search from here on:
            // a target farther than its own bound has no witness.
            bound = -INF;
            for (std::size_t i = 0; i < count; ++i)
                if (is_target[queries[i].target] == 1) bound = std::max(bound, queries[i].max_length);
        }
    };

    QuaternaryHeap& heap = ws.many_heap;
    heap.clear();
    heap.push(source, 0.0);
    dist[source] = 0.0;
    ws.touched.push_back(source);
    while (!heap.empty()) {
        const QuaternaryHeap::Entry e = heap.pop();
        const double d = e.key;
        const uint32_t x = e.node;
        if (d > dist[x]) continue;
        if (d != group_key) {
            if (group_size != 0) close_group();
            if (resolved == distinct || before >= settle_limit || d > bound) break;
            group_key = d;
        }
        ++group_size;
        if (is_target[x]) ws.group_targets.push_back(x);
        for (const WorkArc& arc : g.out[x]) {
            const uint32_t y = arc.node;
            if (closed(y)) continue;
            const double nd = d + arc.weight;
            if (nd <= bound && nd < dist[y]) {
                if (dist[y] == INF) ws.touched.push_back(y);
                dist[y] = nd;
                heap.push(y, nd);
                g.out.prefetch_slot(y);
            }
        }
        if (!heap.empty()) g.out.prefetch(heap.top_node());
    }
    if (group_size != 0) close_group();
    heap.clear();
    for (uint32_t t : ws.touched) dist[t] = INF;
    ws.touched.clear();
    for (std::size_t i = 0; i < count; ++i) is_target[queries[i].target] = 0;
    for (uint32_t i : ws.unsure)
        queries[i].found = witness_search<Detached, Ranked>(g, ws, source, queries[i].target, queries[i].max_length,
                                                            avoid, settle_limit, scope);
}

}  // namespace

void witness_many(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, WitnessQuery* queries,
                  std::size_t count, uint32_t avoid, uint32_t settle_limit, WitnessScope scope) {
    if (count == 0) return;
    if (scope.rank != nullptr) {
        if (scope.detached)
            many_search<true, true>(g, ws, source, queries, count, avoid, settle_limit, scope);
        else
            many_search<false, true>(g, ws, source, queries, count, avoid, settle_limit, scope);
    } else if (scope.detached) {
        many_search<true, false>(g, ws, source, queries, count, avoid, settle_limit, scope);
    } else {
        many_search<false, false>(g, ws, source, queries, count, avoid, settle_limit, scope);
    }
}

bool has_witness(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, uint32_t target,
                 double max_length, uint32_t avoid, uint32_t settle_limit, WitnessScope scope) {
    if (scope.rank != nullptr)
        return scope.detached
                   ? witness_search<true, true>(g, ws, source, target, max_length, avoid, settle_limit, scope)
                   : witness_search<false, true>(g, ws, source, target, max_length, avoid, settle_limit, scope);
    return scope.detached
               ? witness_search<true, false>(g, ws, source, target, max_length, avoid, settle_limit, scope)
               : witness_search<false, false>(g, ws, source, target, max_length, avoid, settle_limit, scope);
}

double priority_value(int32_t shortcuts, int32_t removed, int32_t contracted_neighbors, uint32_t level,
                      const CHBuildConfig& config) {
    const double edge_difference = static_cast<double>(shortcuts - removed);
    return (edge_difference * config.edge_difference_weight +
            static_cast<double>(contracted_neighbors) * config.contracted_neighbors_weight) +
           static_cast<double>(level) * config.level_weight;
}

int32_t uncontracted_arcs(const ContractionGraph& g, uint32_t v) {
    const uint8_t* const contracted = g.contracted.data();
    int32_t count = 0;
    for (const WorkArc& a : g.out[v]) count += contracted[a.node] ? 0 : 1;
    for (const WorkArc& a : g.in[v]) count += contracted[a.node] ? 0 : 1;
    return count;
}

void witness_pairs_of_in_entry(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v, std::size_t in_index,
                               uint32_t settle_limit, WitnessScope scope) {
    const uint8_t* const contracted = g.contracted.data();
    std::vector<WitnessQuery>& queries = ws.queries;
    queries.clear();
    const WorkArc& in_arc = g.in[v][in_index];
    const uint32_t u = in_arc.node;
    if (contracted[u]) return;
    for (const WorkArc& out_arc : g.out[v]) {
        const uint32_t w = out_arc.node;
        if (contracted[w] || w == u) continue;
        queries.push_back({w, in_arc.weight + out_arc.weight, false});
    }
    witness_many(g, ws, u, queries.data(), queries.size(), v, settle_limit, scope);
}

namespace {

// Uncontracted arcs of v, and the in/out pairs a contraction would examine.
void count_arcs_and_pairs(const ContractionGraph& g, uint32_t v, int32_t& removed, int32_t& pairs) {
    const uint8_t* const contracted = g.contracted.data();
    int32_t outs = 0;
    for (const WorkArc& a : g.out[v]) outs += contracted[a.node] ? 0 : 1;
    removed = outs;
    pairs = 0;
    for (const WorkArc& in_arc : g.in[v]) {
        const uint32_t u = in_arc.node;
        if (contracted[u]) continue;
        ++removed;
        int32_t same = 0;  // out entries pointing back to u are not pairs
        for (const WorkArc& out_arc : g.out[v]) same += out_arc.node == u ? 1 : 0;
        pairs += outs - same;
    }
}

}  // namespace

double contraction_priority(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                            int32_t contracted_neighbors, uint32_t level, const CHBuildConfig& config,
                            WitnessScope scope) {
    int32_t shortcuts = 0;
    for (std::size_t i = 0; i < g.in[v].size(); ++i) {
        witness_pairs_of_in_entry(g, ws, v, i, config.priority_settle_limit, scope);
        for (const WitnessQuery& q : ws.queries) shortcuts += q.found ? 0 : 1;
    }
    return priority_value(shortcuts, uncontracted_arcs(g, v), contracted_neighbors, level, config);
}

bool apply_shortcut(ContractionGraph& g, uint32_t u, uint32_t w, double len, uint32_t middle) {
    // The first u->w entry of u's outgoing list and the first u entry of w's
    // incoming list are the two copies of one arc: both lists receive their
    // entries in the same order.
    for (WorkArc& a : g.out[u]) {
        if (a.node != w) continue;
        if (len < a.weight) {
            a.weight = len;
            a.middle = middle;
            for (WorkArc& b : g.in[w]) {
                if (b.node == u) {
                    b.weight = len;
                    b.middle = middle;
                    break;
                }
            }
            return true;
        }
        return false;
    }
    g.out.push_back(u, {w, middle, len});
    g.in.push_back(w, {u, middle, len});
    return true;
}

void update_neighbor_counters(const ContractionGraph& g, uint32_t v, uint32_t k,
                              std::vector<int32_t>& contracted_neighbors, std::vector<uint32_t>& level) {
    const uint8_t* const contracted = g.contracted.data();
    for (const ArcLists::View list : {g.out[v], g.in[v]}) {
        for (const WorkArc& a : list) {
            const uint32_t x = a.node;
            if (contracted[x]) continue;
            ++contracted_neighbors[x];
            level[x] = std::max(level[x], k + 1);
        }
    }
}

void detach_contracted(ContractionGraph& g, uint32_t v) {
    const uint8_t* const contracted = g.contracted.data();
    // Erasing never moves a list, so the views of v's lists stay valid.
    for (const WorkArc& a : g.out[v])
        if (!contracted[a.node]) g.in.erase_node(a.node, v);
    for (const WorkArc& a : g.in[v])
        if (!contracted[a.node]) g.out.erase_node(a.node, v);
}

ContractionResult assemble_contraction_result(const ContractionGraph& g, uint32_t n,
                                              const std::vector<uint32_t>& level,
                                              const std::vector<uint32_t>& order) {
    ContractionResult r;
    r.num_nodes_ = n;
    r.level_ = level;
    r.order_ = order;

    // Rows are walked in id order, so the records come out already grouped by
    // their first node and each row keeps list order.
    std::size_t up_count = 0, down_count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (const WorkArc& a : g.out[i]) up_count += level[i] < level[a.node];
        for (const WorkArc& a : g.in[i]) down_count += level[i] < level[a.node];
    }
    r.up_offsets_.resize(static_cast<std::size_t>(n) + 1);
    r.down_offsets_.resize(static_cast<std::size_t>(n) + 1);
    r.up_targets_.reserve(up_count);
    r.up_weights_.reserve(up_count);
    r.up_middle_.reserve(up_count);
    r.down_targets_.reserve(down_count);
    r.down_weights_.reserve(down_count);
    r.down_middle_.reserve(down_count);
    for (uint32_t i = 0; i < n; ++i) {
        r.up_offsets_[i] = static_cast<uint32_t>(r.up_targets_.size());
        for (const WorkArc& a : g.out[i]) {
            if (level[i] < level[a.node]) {
                r.up_targets_.push_back(a.node);
                r.up_weights_.push_back(a.weight);
                r.up_middle_.push_back(a.middle);
            }
        }
        r.down_offsets_[i] = static_cast<uint32_t>(r.down_targets_.size());
        for (const WorkArc& a : g.in[i]) {
            if (level[i] < level[a.node]) {
                r.down_targets_.push_back(a.node);
                r.down_weights_.push_back(a.weight);
                r.down_middle_.push_back(a.middle);
            }
        }
    }
    r.up_offsets_[n] = static_cast<uint32_t>(r.up_targets_.size());
    r.down_offsets_[n] = static_cast<uint32_t>(r.down_targets_.size());

    // Every arc now sits only in the frozen lists of its lower end (a self-loop
    // in its node's own lists), parallel arcs in their original relative
    // order: the arcs of key (i, x) are i's outgoing entries for x when x is
    // above i or x == i, and x's incoming entries for i when i is above x. The
    // cheapest (first on ties) is found per list with a slot per node.
    r.shortcut_map_.reserve(up_count + down_count);
    // pending[x]: best[x] holds the cheapest entry so far of the current list
    // for x, not yet emitted. Emitting clears it, so the flags are all clear
    // again after every list.
    std::vector<uint8_t> pending(n, 0);
    std::vector<uint32_t> best(n, 0);
    auto add_cheapest = [&](uint32_t i, const ArcLists::View list, bool outgoing) {
        for (uint32_t k = 0; k < list.size(); ++k) {
            const uint32_t x = list[k].node;
            if (outgoing ? level[x] < level[i] : level[x] <= level[i]) continue;
            if (!pending[x]) {
                pending[x] = 1;
                best[x] = k;
            } else if (list[best[x]].weight > list[k].weight) {
                best[x] = k;
            }
        }
        for (uint32_t k = 0; k < list.size(); ++k) {
            const uint32_t x = list[k].node;
            if (pending[x] && best[x] == k) {
                r.shortcut_map_.emplace(outgoing ? arc_key(i, x) : arc_key(x, i), list[k].middle);
                pending[x] = 0;  // one entry per key
            }
        }
    };
    for (uint32_t i = 0; i < n; ++i) {
        add_cheapest(i, g.out[i], true);
        add_cheapest(i, g.in[i], false);
    }
    return r;
}

}  // namespace ch_detail

namespace {

using namespace ch_detail;

ContractionResult build_ch_sequential(const ArrayGraph& graph, const CHBuildConfig& config,
                                      const CHProgress& progress) {
    const uint32_t n = graph.node_count();
    ContractionGraph g(graph);
    WitnessWorkspace ws(n);
    std::vector<int32_t> contracted_neighbors(n, 0);
    std::vector<uint32_t> level(n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);

    BinaryHeap heap;
    heap.reserve(n);
    // Contracted nodes are detached from the live lists right after their
    // contraction, so searches need not test flags.
    WitnessScope detached;
    detached.detached = true;
    for (uint32_t v = 0; v < n; ++v) heap.push(v, contraction_priority(g, ws, v, 0, 0, config, detached));

    // A witness found within the priority limit is found within the (larger)
    // contraction limit too: a search expands nodes in the same order whatever
    // its limit. So when v is contracted right after its exact priority was
    // computed, the pairs that found a witness then need no search now, as
    // long as no shortcut of v has changed the workspace yet.
    // known[i * outs + j] is 1 when in-entry i and out-entry j of `known_for`
    // had a witness.
    std::vector<uint8_t> known;
    uint32_t known_for = INVALID_ID;
    const bool reuse_ok = config.priority_settle_limit <= config.contraction_settle_limit;
    auto exact_priority = [&](uint32_t v) {
        const ArcLists::View outs = g.out[v];
        const uint32_t in_count = g.in[v].size();
        // A hub of huge degree keeps no answers rather than a huge table.
        const std::size_t cells = static_cast<std::size_t>(in_count) * outs.size();
        const bool keep = cells <= (std::size_t{1} << 24);
        known.assign(keep ? cells : 0, 0);
        int32_t shortcuts = 0;
        for (uint32_t i = 0; i < in_count; ++i) {
            witness_pairs_of_in_entry(g, ws, v, i, config.priority_settle_limit, detached);
            const uint32_t u = g.in[v][i].node;
            if (g.contracted[u]) continue;
            if (!keep) {
                for (const WitnessQuery& q : ws.queries) shortcuts += q.found ? 0 : 1;
                continue;
            }
            std::size_t q = 0;
            uint8_t* const row = known.data() + static_cast<std::size_t>(i) * outs.size();
            for (uint32_t j = 0; j < outs.size(); ++j) {
                const uint32_t w = outs[j].node;
                if (g.contracted[w] || w == u) continue;
                if (ws.queries[q++].found)
                    row[j] = 1;
                else
                    ++shortcuts;
            }
        }
        known_for = keep ? v : INVALID_ID;
        return priority_value(shortcuts, uncontracted_arcs(g, v), contracted_neighbors[v], level[v], config);
    };
    std::vector<WitnessQuery> queries, unknown;
    std::vector<uint32_t> unknown_index;

    const uint32_t step = std::max<uint32_t>(1, n / 100);
    uint32_t done = 0;
    while (!heap.empty()) {
        const uint32_t v = heap.pop().node;
        if (g.contracted[v]) continue;
        if (!heap.empty()) {
            // The recomputed priority only matters when it exceeds the top's.
            // Its largest possible value (every pair needing a shortcut) is
            // cheap; when even that does not exceed the top, v is contracted
            // without the witness searches of the exact value.
            bool may_exceed = true;
            if (config.edge_difference_weight >= 0.0) {
                int32_t removed = 0, pairs = 0;
                count_arcs_and_pairs(g, v, removed, pairs);
                may_exceed = priority_value(pairs, removed, contracted_neighbors[v], level[v], config) >
                             heap.top_key();
            }
            if (may_exceed) {
                const double p = exact_priority(v);
                if (p > heap.top_key()) {
                    heap.push(v, p);  // lazy update: retry when it surfaces again
                    continue;
                }
            }
        }
        const uint32_t k = done;
        g.contracted[v] = 1;
        level[v] = k;
        order.push_back(v);
        // Indices, not iterators: a shortcut may grow other nodes' lists, and a
        // shortcut applied here can already witness a later pair of v.
        // Pairs of one in-neighbour are answered together; once a shortcut
        // changes the workspace, the remaining pairs are asked again.
        // Entries are read by index: a shortcut may move other lists in the pool.
        const uint32_t limit = config.contraction_settle_limit;
        bool reuse = reuse_ok && known_for == v;
        const std::size_t out_count = g.out[v].size();
        for (uint32_t i = 0; i < g.in[v].size(); ++i) {
            const WorkArc in_arc = g.in[v][i];
            const uint32_t u = in_arc.node;
            if (g.contracted[u]) continue;
            queries.clear();
            unknown.clear();
            unknown_index.clear();
            const uint8_t* const row = reuse ? known.data() + i * out_count : nullptr;
            for (std::size_t j = 0; j < out_count; ++j) {
                const WorkArc out_arc = g.out[v][j];
                const uint32_t w = out_arc.node;
                if (g.contracted[w] || w == u) continue;
                const bool have = row != nullptr && row[j] != 0;
                if (!have) {
                    unknown_index.push_back(static_cast<uint32_t>(queries.size()));
                    unknown.push_back({w, in_arc.weight + out_arc.weight, false});
                }
                queries.push_back({w, in_arc.weight + out_arc.weight, have});
            }
            witness_many(g, ws, u, unknown.data(), unknown.size(), v, limit, detached);
            for (std::size_t q = 0; q < unknown.size(); ++q) queries[unknown_index[q]].found = unknown[q].found;
            for (std::size_t q = 0; q < queries.size(); ++q) {
                if (queries[q].found) continue;
                if (apply_shortcut(g, u, queries[q].target, queries[q].max_length, v)) {
                    reuse = false;
                    if (q + 1 < queries.size())
                        witness_many(g, ws, u, queries.data() + q + 1, queries.size() - q - 1, v, limit, detached);
                }
            }
        }
        known_for = INVALID_ID;
        update_neighbor_counters(g, v, k, contracted_neighbors, level);
        detach_contracted(g, v);
        g.out.compact_if_sparse();
        g.in.compact_if_sparse();
        ++done;
        if (progress && done % step == 0)
            progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / n));
    }
    return assemble_contraction_result(g, n, level, order);
}

}  // namespace

ContractionResult build_ch(const ArrayGraph& graph, const CHBuildConfig& config, const CHProgress& progress) {
    if (config.parallel) return build_ch_parallel(graph, config, progress);
    return build_ch_sequential(graph, config, progress);
}

void check_contraction_result(const ContractionResult& ch, const std::string& who) {
    const uint64_t n = ch.num_nodes();
    auto fail = [&](const std::string& what) { throw std::runtime_error(who + ": " + what); };

    if (ch.level().size() != n) fail("level has " + std::to_string(ch.level().size()) + " entries for " +
                                   std::to_string(n) + " nodes");
    if (ch.order().size() != n) fail("order has " + std::to_string(ch.order().size()) + " entries for " +
                                   std::to_string(n) + " nodes");
    for (uint64_t v = 0; v < n; ++v) {
        const uint32_t l = ch.level()[v];
        if (l >= n || ch.order()[l] != v) fail("level and order are not inverse permutations");
    }
    auto check_side = [&](const char* side, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                          const std::vector<double>& weights, const std::vector<uint32_t>& middle) {
        const std::string s(side);
        // A default-constructed hierarchy (no nodes, empty offsets) is valid too.
        if (n == 0 && offsets.empty() && targets.empty() && weights.empty() && middle.empty()) return;
        if (offsets.size() != n + 1) fail(s + "_offsets has " + std::to_string(offsets.size()) + " entries, expected " +
                                          std::to_string(n + 1));
        if (weights.size() != targets.size() || middle.size() != targets.size())
            fail(s + " arc arrays differ in length");
        if (offsets[0] != 0 || offsets[n] != targets.size()) fail(s + "_offsets do not span the arcs");
        for (uint64_t v = 0; v < n; ++v)
            if (offsets[v] > offsets[v + 1]) fail(s + "_offsets decrease");
        for (uint64_t v = 0; v < n; ++v) {
            for (uint32_t e = offsets[v]; e < offsets[v + 1]; ++e) {
                const uint32_t t = targets[e];
                if (t >= n) fail(s + " arc target " + std::to_string(t) + " out of range");
                if (!(weights[e] >= 0.0)) fail(s + " arc weight is negative or NaN");
                // Both graphs climb: a row's targets lie above the row node.
                if (ch.level()[v] >= ch.level()[t]) fail(s + " arc does not climb in level");
                const uint32_t m = middle[e];
                if (m != INVALID_ID && (m >= n || ch.level()[m] >= ch.level()[v]))
                    fail(s + " arc middle node not below both ends");
            }
        }
    };
    check_side("up", ch.up_offsets(), ch.up_targets(), ch.up_weights(), ch.up_middle());
    check_side("down", ch.down_offsets(), ch.down_targets(), ch.down_weights(), ch.down_middle());
    for (const auto& [key, m] : ch.shortcut_map()) {
        const uint32_t a = arc_key_source(key), b = arc_key_target(key);
        if (a >= n || b >= n) fail("shortcut map node id out of range");
        if (m != INVALID_ID && (m >= n || ch.level()[m] >= ch.level()[a] || ch.level()[m] >= ch.level()[b]))
            fail("shortcut map middle node not below both ends");
    }
}

}  // namespace tovrin
