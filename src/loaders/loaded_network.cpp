/*
 * Turns arcs collected by a loader into a CSR graph, placing targets, weights and capacities by
 * one shared layout and handing the coordinates to the graph.
 */
#include "loaders/loaded_network.h"

#include <stdexcept>

#include "core/csr_builder.h"

namespace tovrin {

LoadedNetwork build_loaded_network(uint32_t num_nodes, ArcList arcs, std::vector<Coord> coords, const char* who) {
    // Only the sources decide the layout, so each array scattered with it lands in the same arc
    // order.
    const CsrLayout layout = csr_layout(num_nodes, arcs.sources, who);
    std::vector<uint32_t> targets = scatter_to_csr(layout, std::move(arcs.targets));
    std::vector<double> weights = scatter_to_csr(layout, std::move(arcs.weights));
    std::vector<double> capacities = scatter_to_csr(layout, std::move(arcs.capacities));
    auto graph = std::make_unique<ArrayGraph>(layout.offsets, std::move(targets), std::move(weights), std::move(coords));
    return {std::move(graph), std::move(capacities)};
}

}  // namespace tovrin
