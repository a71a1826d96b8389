#pragma once
// Degree-2 chain contraction: every node that only bends a road (exactly two
// distinct neighbours, either direction) and is not protected disappears, and
// each maximal chain of such nodes becomes one arc per complete direction
// between the chain's end nodes, optionally with the chain's polyline.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/array_graph.h"
#include "geo/simplification_result.h"

namespace tovrin {

// Nodes in protected_a or protected_b are never contracted (ids not in the
// graph are ignored). Polylines are produced when emit_geometry is set and the
// graph has coordinates. Sets graph, both id maps, the four counts and
// edge_geometry of the result; the degradation report keeps its defaults.
SimplificationResult contract_degree2(const ArrayGraph& graph, const std::unordered_set<uint32_t>& protected_a,
                                      const std::unordered_set<uint32_t>& protected_b, bool emit_geometry);

// The coordinate of v, or (0, 0) when the graph has none for it.
Coord chain_node_coord(const ArrayGraph& graph, uint32_t v);

// The weight of the first arc u -> v in u's CSR order (not the cheapest of
// parallel arcs), or nothing when there is none.
std::optional<double> find_arc_weight(const ArrayGraph& graph, uint32_t u, uint32_t v);

}  // namespace tovrin
