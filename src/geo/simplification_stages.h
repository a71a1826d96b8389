#pragma once
// Two stages of graph simplification that cut a graph down to a subgraph and
// renumber it: keep the arcs an edge predicate accepts, or keep the nodes at
// the top levels of a contraction hierarchy.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/array_graph.h"
#include "core/bridges.h"
#include "geo/simplification_result.h"

namespace tovrin {

// Keeps every arc whose CSR index the predicate accepts (called once per arc,
// in CSR order) and the endpoints of those arcs, renumbered in ascending id.
// The new graph has one coordinate per node ((0, 0) where the input has none).
SimplificationResult filter_edge_categories(const ArrayGraph& graph, const EdgeFilter& edge_filter);

// Keeps the nodes whose hierarchy level is at least the threshold that leaves
// `keep_fraction` of the levels above it, plus the protected nodes, and the
// arcs among them. A fraction of 1.0 or more returns a copy with identity maps;
// 0, negative and -inf keep the top level only. `level` holds the hierarchy
// level of each node of `graph`, one entry per node (std::invalid_argument
// otherwise).
SimplificationResult prune_by_ch_level(const ArrayGraph& graph, const std::vector<uint32_t>& level,
                                       double keep_fraction, const std::unordered_set<uint32_t>& protected_nodes);

// A copy of the graph with identity maps and unchanged counts.
SimplificationResult identity_simplification(const ArrayGraph& graph);

}  // namespace tovrin
