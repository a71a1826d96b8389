/*
 * Cuts a graph down to a renumbered subgraph for two simplification stages. filter_edge_categories
 * picks arcs by their CSR index, and prune_by_ch_level picks nodes by hierarchy level. Each builds
 * a list of kept nodes in ascending original id plus the kept arcs in original ids, then hands
 * both to renumbered_subgraph. That helper maps the ids, lays out the CSR arrays, copies
 * coordinates and fills both id maps and the counts. identity_simplification builds an unchanged
 * graph with identity maps, and pruning returns it when nothing would be dropped; every call
 * builds a fresh result and no state is shared.
 */
#include "geo/simplification_stages.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/csr_builder.h"

namespace tovrin {

namespace {

// The subgraph of `graph` on the kept nodes (ascending ids) with the listed
// arcs (original ids, in the order given): new ids, both maps, CSR by a
// stable counting sort, one coordinate per node.
SimplificationResult renumbered_subgraph(const ArrayGraph& graph, std::vector<uint32_t> kept_nodes,
                                         std::vector<uint32_t> sources, std::vector<uint32_t> targets,
                                         std::vector<double> weights, const char* who) {
    const uint32_t n = graph.node_count();
    SimplificationResult result;
    result.original_nodes = n;
    result.original_edges = static_cast<uint32_t>(graph.edge_count());
    // Dropped nodes map to INVALID_ID, so every listed arc must join two kept nodes; both callers
    // keep that rule, since filtering marks both endpoints of each accepted arc and pruning lists
    // only arcs whose target is also kept.
    std::vector<uint32_t> to_new(n, INVALID_ID);
    // New ids follow the ascending order of kept_nodes: kept {2, 5, 9} become 0, 1 and 2.
    for (std::size_t i = 0; i < kept_nodes.size(); ++i) to_new[kept_nodes[i]] = static_cast<uint32_t>(i);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i] = to_new[sources[i]];
        targets[i] = to_new[targets[i]];
    }
    const uint32_t new_n = static_cast<uint32_t>(kept_nodes.size());
    // The layout comes from the renumbered sources alone; targets and weights are then placed by
    // it, so the arcs leaving one node keep the order in which they were listed.
    CsrLayout layout = csr_layout(new_n, sources, who);
    // The sources are no longer needed once the layout exists; swapping with an empty vector
    // releases their memory before the other arrays are scattered.
    std::vector<uint32_t>().swap(sources);
    targets = scatter_to_csr(layout, std::move(targets));
    weights = scatter_to_csr(layout, std::move(weights));
    std::vector<Coord> coords(new_n);
    // A kept node with no coordinate in the input gets a default Coord, so the new graph always
    // has exactly new_n coordinates.
    for (uint32_t v = 0; v < new_n; ++v) coords[v] = graph.node_coordinate(kept_nodes[v]).value_or(Coord{});
    result.graph = std::make_shared<ArrayGraph>(std::move(layout.offsets), std::move(targets), std::move(weights),
                                                std::move(coords));
    result.original_to_new.reserve(new_n);
    // Only surviving original ids appear in this map; a dropped id has no entry at all, not an
    // INVALID_ID entry.
    for (uint32_t v = 0; v < new_n; ++v) result.original_to_new.emplace(kept_nodes[v], v);
    result.new_to_original = std::move(kept_nodes);
    result.simplified_nodes = new_n;
    result.simplified_edges = static_cast<uint32_t>(result.graph->edge_count());
    return result;
}

}  // namespace

SimplificationResult identity_simplification(const ArrayGraph& graph) {
    SimplificationResult result;
    const uint32_t n = graph.node_count();
    // A new ArrayGraph over the input's offsets, targets, weights and coordinates, so node and arc
    // order are unchanged and the identity maps stay valid.
    result.graph = std::make_shared<ArrayGraph>(graph.offsets(), graph.targets(), graph.weights(), graph.coords());
    result.new_to_original.resize(n);
    result.original_to_new.reserve(n);
    for (uint32_t v = 0; v < n; ++v) {
        result.new_to_original[v] = v;
        result.original_to_new.emplace(v, v);
    }
    result.original_nodes = result.simplified_nodes = n;
    result.original_edges = result.simplified_edges = static_cast<uint32_t>(graph.edge_count());
    return result;
}

SimplificationResult filter_edge_categories(const ArrayGraph& graph, const EdgeFilter& edge_filter) {
    const uint32_t n = graph.node_count();
    std::vector<uint32_t> sources, targets;
    std::vector<double> weights;
    std::vector<uint8_t> kept(n, 0);
    // The running counter equals the CSR index because nodes are visited in ascending order and
    // each node's arcs in stored order; the predicate sees that global index, not (u, i).
    uint32_t edge = 0;
    for (uint32_t u = 0; u < n; ++u) {
        const Span<uint32_t> ts = graph.outgoing_targets(u);
        const Span<double> ws = graph.outgoing_weights(u);
        for (std::size_t i = 0; i < ts.size(); ++i, ++edge) {
            if (!edge_filter(edge)) continue;
            sources.push_back(u);
            targets.push_back(ts[i]);
            weights.push_back(ws[i]);
            // Only arc endpoints are kept, so a node with no accepted arc in either direction
            // disappears, even if it had arcs before.
            kept[u] = kept[ts[i]] = 1;
        }
    }
    std::vector<uint32_t> kept_nodes;
    for (uint32_t v = 0; v < n; ++v)
        if (kept[v]) kept_nodes.push_back(v);
    return renumbered_subgraph(graph, std::move(kept_nodes), std::move(sources), std::move(targets),
                               std::move(weights), "filter_edge_categories");
}

SimplificationResult prune_by_ch_level(const ArrayGraph& graph, const std::vector<uint32_t>& level,
                                       double keep_fraction, const std::unordered_set<uint32_t>& protected_nodes) {
    const uint32_t n = graph.node_count();
    // This test comes before the size check, so a level array of the wrong size is not reported
    // when nothing is pruned; a NaN fraction fails the test and continues to the clamping below.
    if (keep_fraction >= 1.0) return identity_simplification(graph);
    if (level.size() != n)
        throw std::invalid_argument("prune_by_ch_level: the hierarchy has " + std::to_string(level.size()) +
                                    " levels for a graph of " + std::to_string(n) + " nodes");
    // With no nodes, sorted[m - 1] below would read before the start of an empty array, so the
    // empty case returns here.
    if (n == 0) {
        // No level to take a threshold from: nothing to keep.
        return renumbered_subgraph(graph, {}, {}, {}, {}, "prune_by_ch_level");
    }
    const std::size_t m = level.size();
    std::vector<uint32_t> sorted(level);
    std::sort(sorted.begin(), sorted.end());
    // Clamped before the conversion: a negative, infinite or NaN product has no
    // unsigned value, and every such fraction means "the top level only".
    double x = static_cast<double>(m) * (1.0 - keep_fraction);
    // Example: m = 10 and keep_fraction 0.3 give x = 7. A fraction of 0 gives x = 10, and -0.5
    // gives 15, which is clamped to 10.
    if (std::isnan(x) || x > static_cast<double>(m)) x = static_cast<double>(m);
    if (x < 0.0) x = 0.0;
    const uint64_t c = static_cast<uint64_t>(x);
    // c = 7 selects sorted[7], keeping at least the three highest levels; c = 10 is clamped to
    // index 9, the top level. Every node tied at the threshold level is kept, so more than
    // keep_fraction of the nodes may survive.
    const uint32_t threshold = sorted[std::min<uint64_t>(m - 1, c)];
    std::vector<uint32_t>().swap(sorted);

    std::vector<uint8_t> kept(n, 0);
    std::vector<uint32_t> kept_nodes;
    for (uint32_t v = 0; v < n; ++v)
        if (level[v] >= threshold || protected_nodes.count(v) != 0) {
            kept[v] = 1;
            kept_nodes.push_back(v);
        }
    std::vector<uint32_t> sources, targets;
    std::vector<double> weights;
    // Sources come out in ascending order because kept_nodes is ascending, and only arcs whose
    // target also survived are listed.
    for (const uint32_t u : kept_nodes) {
        const Span<uint32_t> ts = graph.outgoing_targets(u);
        const Span<double> ws = graph.outgoing_weights(u);
        for (std::size_t i = 0; i < ts.size(); ++i) {
            if (!kept[ts[i]]) continue;
            sources.push_back(u);
            targets.push_back(ts[i]);
            weights.push_back(ws[i]);
        }
    }
    return renumbered_subgraph(graph, std::move(kept_nodes), std::move(sources), std::move(targets),
                               std::move(weights), "prune_by_ch_level");
}

}  // namespace tovrin
