#pragma once
// The two deterministic strategies of progressive elimination: arcs ranked once
// by betweenness and removed from the top, and arcs chosen one at a time as
// the one whose removal makes the county index largest.

#include <vector>

#include "analysis/area/progressive_fragility.h"

namespace tovrin {

// Ranks the candidates by the betweenness of their credited subgraph arc
// (thread-independent scores; equal scores keep candidate order), removes
// them from the top, passing over those whose road an earlier level closed,
// and scores each level with the sampled-path degradation score.
ProgressiveFragilityResult greedy_betweenness_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                       const ShortcutIndex& shortcut_index,
                                                       const ProgressiveFragilityConfig& config,
                                                       const std::vector<NodePair>& candidates,
                                                       const SubgraphResult& subgraph, double baseline_composite);

// Level i holds the county composite with the i chosen arcs blocked; a
// candidate whose road an earlier level closed is not tried. Only the
// sampled-pairs term depends on the blocked list, so the area's structure is
// computed once and every candidate re-measures the pairs alone; the
// composites equal those of full county runs.
ProgressiveFragilityResult greedy_fragility_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                     const ShortcutIndex& shortcut_index,
                                                     const ProgressiveFragilityConfig& config,
                                                     const std::vector<NodePair>& candidates,
                                                     double baseline_composite);

}  // namespace tovrin
