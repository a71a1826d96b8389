#pragma once
// What every non-road loader hands back: the graph, owned by the caller alone,
// and one capacity per arc in CSR order (empty when the source has none).

#include <cstdint>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

using LoadedNetwork = std::pair<std::unique_ptr<ArrayGraph>, std::vector<double>>;

// Arcs collected in production order, as parallel arrays; `capacities` is
// either empty or one per arc.
struct ArcList {
    std::vector<uint32_t> sources;
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<double> capacities;
};

// The stable counting sort shared by the loaders: a node's arcs keep the order
// in which the loader produced them, and the capacities follow their arcs.
// More arcs than 32-bit offsets hold fail with std::runtime_error.
LoadedNetwork build_loaded_network(uint32_t num_nodes, ArcList arcs, std::vector<Coord> coords, const char* who);

}  // namespace tovrin
