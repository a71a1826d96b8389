#pragma once
// Graph simplification for area analyses: drop arcs by category, merge
// degree-2 chains, keep the top hierarchy levels, then estimate what routing
// lost.

#include <cstdint>

#include "core/array_graph.h"
#include "core/bridges.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"
#include "geo/simplification_result.h"

namespace tovrin {

struct SimplificationConfig {
    bool contract_degree2 = true;
    EdgeFilter edge_filter;               // when set, drop the arcs it rejects first
    double ch_level_keep_fraction = 1.0;  // below 1.0 (and a hierarchy given): prune levels
    bool preserve_bridges = true;         // never contract or prune bridge endpoints of the input
    bool estimate_degradation = true;     // needs the hierarchy
    uint32_t degradation_samples = 1000;
    uint64_t seed = 42;
    bool emit_geometry = true;  // polylines from the contraction stage
};

// `ch`, when given, must be the hierarchy of `graph` (std::invalid_argument
// when its node count differs); `shortcut_index` is accepted and not used. A
// ch_level_keep_fraction that is no number prunes nothing, as 1.0.
SimplificationResult simplify_graph(const ArrayGraph& graph, const ContractionResult* ch,
                                    const ShortcutIndex* shortcut_index, SimplificationConfig config);

}  // namespace tovrin
