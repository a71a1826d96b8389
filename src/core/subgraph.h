#pragma once
// The part of a graph inside a boundary polygon, renumbered densely.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/array_graph.h"
#include "core/geodesy.h"

namespace tovrin {

struct SubgraphResult {
    std::shared_ptr<ArrayGraph> graph;                   // induced subgraph, with coordinates
    std::vector<uint32_t> new_to_original;               // ascending original ids
    std::unordered_map<uint32_t, uint32_t> original_to_new;  // inverse of new_to_original
};

// Nodes whose coordinate lies inside `boundary`, with every arc between two of
// them in original row order. Nodes without a coordinate are never inside.
SubgraphResult extract_subgraph(const ArrayGraph& graph, const Polygon& boundary);

}  // namespace tovrin
