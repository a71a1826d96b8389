#pragma once
// How the county index of an area changes when a set of edges is closed (a
// flood, a landslide): the index without and with the closures, their
// difference, and how many closed edges are bridges of the whole network.

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/area/county_fragility.h"
#include "core/geodesy.h"

namespace tovrin {

struct ScenarioConfig {
    CountyFragilityConfig baseline;
    std::vector<std::pair<uint32_t, uint32_t>> blocked_edges;  // full-graph node pairs
    Polygon hazard_footprint;  // its inner arcs close when blocked_edges is empty
};

struct ScenarioResult {
    CountyFragilityResult baseline;
    CountyFragilityResult scenario;
    double delta_composite = 0.0;
    double relative_change = 0.0;  // 0 when the baseline composite is not above 0
    uint32_t edges_blocked = 0;
    uint32_t bridges_blocked = 0;  // bridge entries / 2: a bridge closed both ways counts once
};

// Both results share the area's bridges, betweenness, spectral values and
// entry points (computed once): closures enter only through the sampled
// pairs, which both measure from the same searches. Refuses what the county
// index refuses without a context (std::invalid_argument).
ScenarioResult scenario_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                  const ShortcutIndex& shortcut_index, const ScenarioConfig& config);

}  // namespace tovrin
