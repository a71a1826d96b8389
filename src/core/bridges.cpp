/*
 * Finds bridges in the undirected view of a directed graph. build_pair_view merges the arcs
 * between two nodes into one unordered pair, drops self-loops and gives each pair one adjacency
 * entry at each end. low_link_search then runs an iterative depth-first low-link search over those
 * entries and reports each bridge pair with the size of the subtree below it. find_bridges returns
 * sorted (lo, hi) pairs, bridge_edge_info marks every arc of a bridge pair with the size of the
 * smaller side, and classify_bridges compares the bridges of an arc-filtered copy against those of
 * the full graph.
 */
#include "core/bridges.h"
#include "core/constants.h"

#include <algorithm>
#include <unordered_set>

namespace tovrin {

namespace {

// The undirected view: arcs grouped by pair, pairs numbered in ascending
// (min, max) order, and one adjacency entry per pair at each of its ends.
struct PairView {
    // Positions of arcs in the CSR arrays, sorted by (min end, max end).
    std::vector<uint32_t> order;       // non-loop arcs, grouped by pair
    // Holds one entry per pair plus a final sentinel.
    std::vector<uint32_t> pair_start;  // pair p owns order[pair_start[p] .. pair_start[p+1])
    std::vector<uint32_t> pair_lo, pair_hi;
    std::vector<uint32_t> adj_start;   // node count + 1
    // For adjacency entry i, adj_node[i] is the other end and adj_pair[i] is the pair id.
    std::vector<uint32_t> adj_node, adj_pair;

    uint32_t multiplicity(uint32_t p) const { return pair_start[p + 1] - pair_start[p]; }
};

// Two stable counting passes (by larger end, then by smaller end) sort the
// arcs by pair key in linear time, which a comparison sort or a hash map of
// pair keys cannot match on country-sized graphs.
PairView build_pair_view(const ArrayGraph& g) {
    const uint32_t n = g.node_count();
    const std::size_t m = g.targets().size();
    PairView v;
    // The source node of each arc, recovered from the offsets, since CSR stores only targets.
    std::vector<uint32_t> src(m);
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t k = g.offsets()[u]; k < g.offsets()[u + 1]; ++k) src[k] = u;

    // Arcs are counted by their larger end; self-loops are skipped and so belong to no pair.
    std::vector<uint32_t> pos(static_cast<std::size_t>(n) + 1, 0);
    std::size_t non_loops = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const uint32_t a = src[k], b = g.targets()[k];
        if (a == b) continue;
        ++pos[std::max(a, b)];
        ++non_loops;
    }
    uint32_t run = 0;
    // An exclusive prefix sum turns counts into start positions: {2, 0, 1} becomes {0, 2, 2}.
    for (auto& c : pos) { const uint32_t t = c; c = run; run += t; }
    std::vector<uint32_t> by_hi(non_loops);
    for (std::size_t k = 0; k < m; ++k) {
        const uint32_t a = src[k], b = g.targets()[k];
        if (a == b) continue;
        // Stable placement keeps the CSR order among arcs that share a larger end.
        by_hi[pos[std::max(a, b)]++] = static_cast<uint32_t>(k);
    }

    std::fill(pos.begin(), pos.end(), 0);
    for (uint32_t k : by_hi) ++pos[std::min(src[k], g.targets()[k])];
    run = 0;
    for (auto& c : pos) { const uint32_t t = c; c = run; run += t; }
    v.order.resize(non_loops);
    // Arcs are placed by smaller end in by_hi order. Because this pass is stable, arcs with the
    // same smaller end stay sorted by larger end, so order is sorted by (lo, hi).
    for (uint32_t k : by_hi) v.order[pos[std::min(src[k], g.targets()[k])]++] = k;
    // Swapping with an empty vector frees by_hi's memory, not just its contents.
    std::vector<uint32_t>().swap(by_hi);

    uint32_t prev_lo = INVALID_ID, prev_hi = INVALID_ID;
    for (std::size_t i = 0; i < non_loops; ++i) {
        const uint32_t k = v.order[i];
        const uint32_t lo = std::min(src[k], g.targets()[k]), hi = std::max(src[k], g.targets()[k]);
        // A new pair starts wherever (lo, hi) changes; INVALID_ID as the first previous value
        // makes the first arc start one.
        if (lo != prev_lo || hi != prev_hi) {
            v.pair_start.push_back(static_cast<uint32_t>(i));
            v.pair_lo.push_back(lo);
            v.pair_hi.push_back(hi);
            prev_lo = lo;
            prev_hi = hi;
        }
    }
    // The sentinel lets multiplicity() work for the last pair too.
    v.pair_start.push_back(static_cast<uint32_t>(non_loops));
    const uint32_t pairs = static_cast<uint32_t>(v.pair_lo.size());

    v.adj_start.assign(static_cast<std::size_t>(n) + 1, 0);
    for (uint32_t p = 0; p < pairs; ++p) {
        // Degrees are counted one slot ahead, so the prefix sum below turns them into start
        // positions directly.
        ++v.adj_start[v.pair_lo[p] + 1];
        ++v.adj_start[v.pair_hi[p] + 1];
    }
    for (std::size_t i = 1; i < v.adj_start.size(); ++i) v.adj_start[i] += v.adj_start[i - 1];
    v.adj_node.resize(2 * static_cast<std::size_t>(pairs));
    v.adj_pair.resize(2 * static_cast<std::size_t>(pairs));
    // One write cursor per node, starting at that node's first adjacency slot.
    std::vector<uint32_t> cursor(v.adj_start.begin(), v.adj_start.end() - 1);
    for (uint32_t p = 0; p < pairs; ++p) {
        const uint32_t a = cursor[v.pair_lo[p]]++;
        v.adj_node[a] = v.pair_hi[p];
        v.adj_pair[a] = p;
        const uint32_t b = cursor[v.pair_hi[p]]++;
        v.adj_node[b] = v.pair_lo[p];
        v.adj_pair[b] = p;
    }
    return v;
}

// Iterative low-link search with an explicit stack, so path-like graphs of
// millions of nodes cannot exhaust the call stack. on_bridge(pair, child
// subtree size) fires for every bridge; on_component(size) when a root's
// search ends.
template <typename OnBridge, typename OnComponent>
void low_link_search(const PairView& v, uint32_t n, OnBridge on_bridge, OnComponent on_component) {
    // arrival is the pair used to reach the node (INVALID_ID at a root), and next is the adjacency
    // entry to look at next.
    struct Frame {
        uint32_t node;
        uint32_t arrival;
        uint32_t next;
    };
    // disc holds the discovery number, low the smallest discovery number reachable from the
    // subtree, and size the subtree's node count.
    std::vector<uint32_t> disc(n, INVALID_ID), low(n, INVALID_ID), size(n, 0);
    std::vector<Frame> stack;
    uint32_t counter = 0;
    for (uint32_t r = 0; r < n; ++r) {
        if (disc[r] != INVALID_ID) continue;
        disc[r] = low[r] = counter++;
        size[r] = 1;
        stack.push_back({r, INVALID_ID, v.adj_start[r]});
        while (!stack.empty()) {
            Frame& f = stack.back();
            const uint32_t x = f.node;
            if (f.next < v.adj_start[x + 1]) {
                const uint32_t e = f.next++;
                const uint32_t p = v.adj_pair[e];
                // Only the arrival pair is skipped. A pair has one adjacency entry, so its other
                // arcs, such as the reverse of a two-way road, never count as a back edge.
                if (p == f.arrival) continue;
                const uint32_t w = v.adj_node[e];
                if (disc[w] == INVALID_ID) {
                    disc[w] = low[w] = counter++;
                    size[w] = 1;
                    // After the push, the loop re-reads stack.back(), which is why x was copied
                    // out of f beforehand.
                    stack.push_back({w, p, v.adj_start[w]});  // invalidates f
                } else {
                    // An already discovered node is a back edge, which can lower x's low value.
                    low[x] = std::min(low[x], disc[w]);
                }
                continue;
            }
            // arrival has to be read before pop_back destroys the frame that f refers to.
            const uint32_t arrival = f.arrival;
            stack.pop_back();
            // The root has no parent pair to test.
            if (stack.empty()) break;
            const uint32_t parent = stack.back().node;
            low[parent] = std::min(low[parent], low[x]);
            size[parent] += size[x];
            // low[x] > disc[parent] means nothing in x's subtree reaches back to the parent or
            // above it. Pairs carried by more than two arcs are never reported.
            if (low[x] > disc[parent] && v.multiplicity(arrival) <= 2) on_bridge(arrival, size[x]);
        }
        // At this point size[r] counts every node of r's connected component.
        on_component(size[r]);
    }
}

}  // namespace

BridgeResult find_bridges(const ArrayGraph& graph) {
    BridgeResult result;
    const uint32_t n = graph.node_count();
    if (n == 0) return result;
    const PairView v = build_pair_view(graph);
    low_link_search(
        v, n,
        [&](uint32_t p, uint32_t) { result.bridges.emplace_back(v.pair_lo[p], v.pair_hi[p]); },
        [](uint32_t) {});
    // Bridges come out in the order their searches finish; sorting gives ascending (lo, hi).
    std::sort(result.bridges.begin(), result.bridges.end());
    return result;
}

EdgeBridgeInfo bridge_edge_info(const ArrayGraph& graph) {
    EdgeBridgeInfo info;
    const std::size_t m = graph.targets().size();
    info.is_bridge.assign(m, 0);
    info.cut_size.assign(m, 0);
    const uint32_t n = graph.node_count();
    // With no arcs, the all-zero arrays are the answer.
    if (n == 0 || m == 0) return info;
    const PairView v = build_pair_view(graph);
    // Cut sizes need the component's total, known only when its search ends.
    std::vector<std::pair<uint32_t, uint32_t>> pending;
    low_link_search(
        v, n, [&](uint32_t p, uint32_t s) { pending.emplace_back(p, s); },
        [&](uint32_t total) {
            for (const auto& [p, s] : pending) {
                // The cut is the smaller side. In a 10-node component, a subtree of 3 gives 3, and
                // a subtree of 8 gives 10 - 8 = 2.
                const uint32_t cut = std::min(s, total - s);
                // Every arc of the pair, in both directions, is marked.
                for (uint32_t i = v.pair_start[p]; i < v.pair_start[p + 1]; ++i) {
                    info.is_bridge[v.order[i]] = 1;
                    info.cut_size[v.order[i]] = cut;
                }
            }
            // The pending list is cleared so each component's bridges are sized against that
            // component's own total.
            pending.clear();
        });
    return info;
}

BridgeClassification classify_bridges(const ArrayGraph& graph, const EdgeFilter& edge_filter) {
    const BridgeResult full = find_bridges(graph);
    std::unordered_set<uint64_t> full_keys;
    full_keys.reserve(full.bridges.size() * 2);
    // The key puts lo in the high 32 bits and hi in the low 32 bits, matching the (lo, hi) order
    // of the results.
    for (const auto& [a, b] : full.bridges) full_keys.insert((static_cast<uint64_t>(a) << 32) | b);

    const uint32_t n = graph.node_count();
    std::vector<EdgeRecord> kept;
    // e is the arc's CSR position, and it is the index given to edge_filter.
    uint32_t e = 0;
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k, ++e) {
            if (!edge_filter(e)) continue;
            EdgeRecord r;
            r.source = u;
            r.target = graph.targets()[k];
            r.weight = graph.weights()[k];
            kept.push_back(std::move(r));
        }
    }
    // The filtered copy keeps all n nodes, so pair ids mean the same in both graphs.
    const ArrayGraph filtered(n, std::move(kept));
    BridgeClassification out;
    out.bridges = find_bridges(filtered).bridges;
    out.types.reserve(out.bridges.size());
    for (const auto& [a, b] : out.bridges) {
        // A bridge that is also a bridge of the full graph is STRUCTURAL. Otherwise it became a
        // bridge only because the filter removed arcs.
        if (full_keys.count((static_cast<uint64_t>(a) << 32) | b)) {
            out.types.push_back(BridgeType::STRUCTURAL);
            ++out.structural_count;
        } else {
            out.types.push_back(BridgeType::FILTER_INDUCED);
            ++out.filter_induced_count;
        }
    }
    return out;
}

}  // namespace tovrin
