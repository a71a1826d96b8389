/*
 * Builds a graph with one node per region, where region i becomes coarse node i. The assignment
 * and the border-pair summaries are validated against the graph first. Directed arcs with both
 * ends in one region are counted. Each border pair with enough crossing arcs becomes two opposite
 * coarse arcs of equal weight, which are sorted and laid out in CSR form. When centroids are on,
 * each coarse node sits at the plain mean of its region's node coordinates.
 */
#include "geo/coarsening.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/csr_builder.h"

namespace tovrin {

CoarseningResult coarsen_graph(const ArrayGraph& graph, const RegionAssignment& assignment,
                               const BorderEdgeResult& border_edges, const CoarseningConfig& config) {
    const char* who = "coarsen_graph";
    check_assignment_matches(assignment, graph, who);
    const std::size_t R = assignment.regions.size();
    CoarseningResult out;
    // With no regions, every vector stays empty and graph stays null.
    if (R == 0) return out;
    check_region_indices(assignment.region_index, R, who);
    if (assignment.region_node_counts.size() != R)
        throw std::invalid_argument("coarsen_graph: region_node_counts has " +
                                    std::to_string(assignment.region_node_counts.size()) + " entries for " +
                                    std::to_string(R) + " regions");
    // A summary of another assignment would name coarse nodes that do not exist.
    for (const auto& entry : border_edges.pair_summaries) {
        const RegionPair& p = entry.first;
        // Rejects negative indices, indices at or past R, and a pair that names one region twice.
        if (p.region_a < 0 || p.region_b < 0 || static_cast<std::size_t>(p.region_a) >= R ||
            static_cast<std::size_t>(p.region_b) >= R || p.region_a == p.region_b)
            throw std::invalid_argument("coarsen_graph: border_edges names the region pair (" +
                                        std::to_string(p.region_a) + ", " + std::to_string(p.region_b) +
                                        ") but the assignment has " + std::to_string(R) + " regions");
    }

    out.region_coarse_node.resize(R);
    out.region_labels.resize(R);
    out.region_ids.resize(R);
    out.node_counts = assignment.region_node_counts;
    out.internal_edge_counts.assign(R, 0);
    // Coarse ids equal region indices, so region_coarse_node is the identity.
    for (std::size_t i = 0; i < R; ++i) {
        out.region_coarse_node[i] = static_cast<uint32_t>(i);
        out.region_labels[i] = assignment.regions[i].label;
        out.region_ids[i] = assignment.regions[i].region_id;
    }

    const auto& idx = assignment.region_index;
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t r = idx[u];
        // Nodes with a negative region index belong to no region and add no internal arcs.
        if (r < 0) continue;
        // Arcs are directed, so a two-way road inside a region counts twice.
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k)
            if (idx[graph.targets()[k]] == r) ++out.internal_edge_counts[static_cast<std::size_t>(r)];
    }

    std::vector<std::tuple<uint32_t, uint32_t, double>> arcs;
    for (const auto& entry : border_edges.pair_summaries) {
        const BorderEdgeSummary& s = entry.second;
        if (s.edge_count < config.min_border_edges) continue;
        // Mode 1 falls back to min_weight when alternate_weight is zero or negative; any other
        // mode always uses min_weight.
        const double w = (config.weight_mode == 1 && s.alternate_weight > 0.0) ? s.alternate_weight : s.min_weight;
        const auto a = static_cast<uint32_t>(entry.first.region_a);
        const auto b = static_cast<uint32_t>(entry.first.region_b);
        arcs.emplace_back(a, b, w);
        // Both directions get the same weight, so the coarse graph is symmetric.
        arcs.emplace_back(b, a, w);
    }
    // Map order is not fixed; sorting makes the rows the same on every platform.
    std::sort(arcs.begin(), arcs.end());
    std::vector<uint32_t> sources(arcs.size()), targets(arcs.size());
    std::vector<double> weights(arcs.size());
    for (std::size_t i = 0; i < arcs.size(); ++i) std::tie(sources[i], targets[i], weights[i]) = arcs[i];
    const CsrLayout layout = csr_layout(static_cast<uint32_t>(R), sources, who);

    std::vector<Coord> coords;
    if (config.compute_centroids) {
        std::vector<double> lat(R, 0.0), lon(R, 0.0);
        std::vector<uint64_t> count(R, 0);
        for (uint32_t u = 0; u < n; ++u) {
            const int32_t r = idx[u];
            if (r < 0) continue;
            const auto c = graph.node_coordinate(u);
            // Nodes without a coordinate are left out of both the sum and the count.
            if (!c) continue;
            lat[static_cast<std::size_t>(r)] += c->lat;
            lon[static_cast<std::size_t>(r)] += c->lon;
            ++count[static_cast<std::size_t>(r)];
        }
        coords.resize(R);
        // A region with no coordinated nodes keeps a default-constructed Coord; for example, lats
        // 10 and 12 give 11.
        for (std::size_t i = 0; i < R; ++i)
            if (count[i] > 0)
                coords[i] = Coord(lat[i] / static_cast<double>(count[i]), lon[i] / static_cast<double>(count[i]));
    }
    // Without centroids, coords is empty.
    out.graph = std::make_unique<ArrayGraph>(layout.offsets, scatter_to_csr(layout, std::move(targets)),
                                             scatter_to_csr(layout, std::move(weights)), std::move(coords));
    return out;
}

}  // namespace tovrin
