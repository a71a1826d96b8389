#pragma once
// A graph from per-edge endpoint coordinates: ends that fall on one point of a
// decimal grid become one node.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

// One edge per index of the three arrays (all of one length). Nodes are numbered
// in order of first appearance and keep the coordinate of that first endpoint;
// each row keeps the order in which its arcs were generated. Undirected input
// adds the reverse arc right after each edge.
// Throws std::invalid_argument for arrays of unequal length, non-finite
// coordinates, a precision whose grid cannot hold a coordinate in 64 bits, and
// NaN or negative weights; std::overflow_error when ids would not fit 32 bits.
std::shared_ptr<ArrayGraph> graph_from_endpoints(const std::vector<Coord>& src_coords,
                                                 const std::vector<Coord>& tgt_coords,
                                                 const std::vector<double>& weights,
                                                 int32_t precision, bool directed);

}  // namespace tovrin
