#pragma once
// Plain shortest-path searches over the graph interface.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/array_graph.h"
#include "core/constants.h"

namespace tovrin {

struct ShortestPathTree {
    std::vector<double> distances;       // +inf when unreached
    std::vector<uint32_t> predecessors;  // INVALID_ID for the source and unreached nodes
};

// Throws std::out_of_range (IndexError) for a source that is not a node.
ShortestPathTree dijkstra(const TovrinGraph& graph, uint32_t source);

// +inf when the target is unreachable or not a node of the graph; throws
// std::out_of_range for a source that is not a node.
double dijkstra_pair(const TovrinGraph& graph, uint32_t source, uint32_t target);

// Distances from `source` over the CSR arrays of an n-node graph (or a search
// graph of a hierarchy) into `dist`, resized to n with +inf where unreached.
// Ids are not checked: the caller checks the source at its own boundary.
void dijkstra_distances(const uint32_t* offsets, const uint32_t* targets, const double* weights, uint32_t n,
                        uint32_t source, std::vector<double>& dist);
void dijkstra_distances(const ArrayGraph& graph, uint32_t source, std::vector<double>& dist);

// The first node a search from `source` settles for which wanted(node) holds,
// with its distance; (INVALID_ID, +inf) when none lies closer than `radius`.
// Only the nodes reached within the radius are stored, so the cost follows the
// radius, not the graph. Of several nodes at one distance the first settled is
// the one a binary heap keyed on distance alone pops first. The source is not
// checked.
std::pair<uint32_t, double> first_settled_within(const ArrayGraph& graph, uint32_t source, double radius,
                                                 const std::function<bool(uint32_t)>& wanted);

// Node path from the tree's root to target; empty when target is unreached.
std::vector<uint32_t> extract_path(const ShortestPathTree& tree, uint32_t target);

}  // namespace tovrin
