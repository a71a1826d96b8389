/*
 * Keeps the nodes whose coordinate lies inside a polygon and numbers them densely in ascending
 * original order. It then copies every arc with both ends kept into a new CSR graph that carries
 * the kept nodes' coordinates.
 */
#include "core/subgraph.h"

#include <utility>

namespace tovrin {

SubgraphResult extract_subgraph(const ArrayGraph& graph, const Polygon& boundary) {
    SubgraphResult result;
    const uint32_t n = graph.node_count();
    // Reserves a quarter of n only as a capacity hint; more kept nodes still fit.
    if (n >= 4) result.new_to_original.reserve(n / 4);
    for (uint32_t u = 0; u < n; ++u) {
        const auto c = graph.node_coordinate(u);
        if (!c || !point_in_polygon(*c, boundary)) continue;
        // The new id is the number of nodes kept so far, so the third node kept gets id 2.
        result.original_to_new.emplace(u, static_cast<uint32_t>(result.new_to_original.size()));
        result.new_to_original.push_back(u);
    }

    const std::size_t k = result.new_to_original.size();
    // Rows are visited in new-id order, so arcs arrive grouped by tail already and
    // the counting sort degenerates to counting: each row keeps its CSR order.
    std::vector<uint32_t> offsets(k + 1, 0);
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<Coord> coords;
    coords.reserve(k);
    for (std::size_t v = 0; v < k; ++v) {
        const uint32_t u = result.new_to_original[v];
        const uint32_t begin = graph.offsets()[u];
        const uint32_t end = graph.offsets()[static_cast<std::size_t>(u) + 1];
        for (uint32_t e = begin; e < end; ++e) {
            const auto it = result.original_to_new.find(graph.targets()[e]);
            // Arcs that leave the polygon are dropped; weights stay index-parallel to targets.
            if (it == result.original_to_new.end()) continue;
            targets.push_back(it->second);
            weights.push_back(graph.weights()[e]);
        }
        // Stores the running total of kept arcs, so row v spans [offsets[v], offsets[v+1]).
        offsets[v + 1] = static_cast<uint32_t>(targets.size());
        coords.push_back(graph.coords()[u]);
    }
    result.graph = std::make_shared<ArrayGraph>(std::move(offsets), std::move(targets), std::move(weights),
                                                std::move(coords));
    return result;
}

}  // namespace tovrin
