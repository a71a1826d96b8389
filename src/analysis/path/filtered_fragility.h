#pragma once
// Route fragility with filter-then-verify: cheap screens decide the route
// edges they can prove something about, and only the rest pay for a blocked
// hierarchy query.

#include <cstdint>

#include "analysis/path/route_fragility.h"

namespace tovrin {

struct LandmarkData;

struct FilterConfig {
    // Level filter: edges whose two endpoints are at or above this percentile
    // of the hierarchy levels try the local-detour screen.
    double ch_level_percentile = 0.8;
    // An edge is screened as uncritical only when a detour is found that keeps
    // its ratio at or below this value.
    double skip_ratio_threshold = 1.05;
    bool use_ch_level_filter = true;
    // Landmark filter: every edge tries the local-detour screen, the search
    // steered and pruned by the landmark lower bounds.
    bool use_alt_filter = true;
};

struct FilteredFragilityResult : FragilityResult {
    uint32_t edges_screened = 0;  // decided without a blocked query
    uint32_t edges_computed = 0;  // verified with a blocked query
};

// For every edge (u, v) of the shortest route, one entry, decided by the first
// of:
//  - a bridge of the undirected view: replacement and ratio +inf (exact);
//  - the local-detour screen (when the level filter admits the edge or the
//    landmark filter is on): a way from u to v without the arcs u->v whose
//    length keeps prefix + detour + suffix within skip_ratio_threshold times
//    the primary distance proves the true ratio is in [1, threshold]; the
//    entry then records replacement = primary and ratio 1.0;
//  - otherwise the exact replacement distance, from a goal-directed search
//    of the graph without the arcs u->v guided by the hierarchy's exact
//    distances to the target (the value a blocked hierarchy query gives).
// A walk found for one edge also certifies the other route edges it avoids.
// The detour screen never runs on a route that repeats a node or has length
// 0, the bridge test never on one that repeats a node.
// A NaN ch_level_percentile takes the smallest level, as 0 does, and a NaN
// skip_ratio_threshold certifies no edge. Throws std::invalid_argument when
// the hierarchy, index, graph and landmark table do not belong together and
// std::out_of_range for ids outside the graph, both before any work.
FilteredFragilityResult filtered_route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                                 const ArrayGraph& graph, const LandmarkData& landmarks,
                                                 uint32_t source, uint32_t target, FilterConfig config);

}  // namespace tovrin
