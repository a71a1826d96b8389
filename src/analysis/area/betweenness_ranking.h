#pragma once
// Arc rankings by edge betweenness that do not depend on the thread count.
// The betweenness function adds its threads' sums in completion order, so the
// last bits of a score (and with them the order of near-equal arcs) follow the
// schedule; here the sources are split into a fixed number of blocks whose
// sums are added in block order.

#include <cstdint>
#include <vector>

#include "analysis/path/betweenness.h"
#include "core/array_graph.h"

namespace tovrin {

// Edge betweenness (one score per CSR arc) from the same sources as
// edge_betweenness with this configuration (sampled with its seed, scaled the
// same way), summed in a fixed order. Capacities and `deterministic` are not
// read. Equal for every thread count.
std::vector<double> stable_edge_betweenness(const ArrayGraph& graph, const BetweennessConfig& config);

// The arc u -> v that received the betweenness of the paths through u -> v:
// among parallel arcs the one with the highest score, the first in u's CSR
// row on equal scores (a dearer parallel arc on no shortest path scores 0).
// INVALID_ID when u has no arc to v.
uint32_t credited_arc(const ArrayGraph& graph, const std::vector<double>& arc_scores, uint32_t u, uint32_t v);

// The score of credited_arc, 0 when there is no arc u -> v.
double credited_arc_score(const ArrayGraph& graph, const std::vector<double>& arc_scores, uint32_t u, uint32_t v);

// Positions 0 .. scores.size()-1 ordered by score, highest first; equal scores
// keep their positions' order.
std::vector<uint32_t> rank_by_score(const std::vector<double>& scores);

}  // namespace tovrin
