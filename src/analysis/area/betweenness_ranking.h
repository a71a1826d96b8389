#pragma once
// Arcs ranked by their edge betweenness scores: which of a pair's parallel
// arcs stands for the pair, and a ranking that keeps ties in their order.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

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
