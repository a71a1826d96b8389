/*
 * Walks every CSR arc together with its endpoints' region indices. summarize_border_edges groups
 * arcs between two assigned regions by unordered pair, tallying count and weights, and counts the
 * arcs that touch an unassigned node. boundary_nodes collects the nodes on either side of such
 * crossings. Both functions first check that the assignment was made for this graph.
 */
#include "geo/border_edges.h"

#include <algorithm>

namespace tovrin {

BorderEdgeResult summarize_border_edges(const ArrayGraph& graph, const RegionAssignment& assignment) {
    check_assignment_matches(assignment, graph, "summarize_border_edges");
    BorderEdgeResult out;
    const auto& idx = assignment.region_index;
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t ru = idx[u];
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) {
            const int32_t rv = idx[graph.targets()[k]];
            // Arcs whose ends share an index are skipped, including two unassigned ends with the
            // same negative index.
            if (ru == rv) continue;
            if (ru < 0 || rv < 0) {
                ++out.unassigned_edges;
                continue;
            }
            const double w = graph.weights()[k];
            // Ordering the key sends both 3->1 and 1->3 to the same summary.
            const RegionPair key{std::min(ru, rv), std::max(ru, rv)};
            auto [it, inserted] = out.pair_summaries.try_emplace(key);
            BorderEdgeSummary& s = it->second;
            // The first arc seeds min and max with its own weight, so no sentinel value is needed.
            if (inserted) {
                s.regions = key;
                s.edge_count = 1;
                s.total_weight = s.min_weight = s.max_weight = w;
            } else {
                ++s.edge_count;
                s.total_weight += w;
                s.min_weight = std::min(s.min_weight, w);
                s.max_weight = std::max(s.max_weight, w);
            }
        }
    }
    out.connected_pairs = static_cast<uint32_t>(out.pair_summaries.size());
    // Sums only the per-pair counts, so unassigned_edges is not included.
    for (const auto& entry : out.pair_summaries) out.total_border_edges += entry.second.edge_count;
    return out;
}

std::unordered_set<uint32_t> boundary_nodes(const ArrayGraph& graph, const RegionAssignment& assignment) {
    check_assignment_matches(assignment, graph, "boundary_nodes");
    std::unordered_set<uint32_t> out;
    const auto& idx = assignment.region_index;
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t ru = idx[u];
        if (ru < 0) {
            out.insert(u);
            continue;
        }
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) {
            const uint32_t v = graph.targets()[k];
            if (idx[v] != ru) {
                out.insert(u);
                out.insert(v);
                break;
            }
        }
    }
    return out;
}

}  // namespace tovrin
