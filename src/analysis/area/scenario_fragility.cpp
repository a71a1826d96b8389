/*
 * Compares an area's county index before and after a set of closures. The closures come from the
 * configuration's blocked edges or, when that list is empty, from the arcs inside the hazard
 * polygon. The structural terms are computed once and copied into both results, so only the
 * sampled pairs and the composites differ between them.
 */
#include "analysis/area/scenario_fragility.h"

#include <algorithm>
#include <unordered_set>

#include "analysis/path/hazard.h"
#include "core/array_graph.h"
#include "core/bridges.h"
#include "core/incremental_sssp.h"

namespace tovrin {

ScenarioResult scenario_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                  const ShortcutIndex& shortcut_index, const ScenarioConfig& config) {
    check_weights(config.baseline.weights, "scenario_fragility", "baseline.weights");
    const CountyArea area =
        prepare_county_area(graph, ch, shortcut_index, config.baseline, nullptr, "scenario_fragility");

    std::vector<std::pair<uint32_t, uint32_t>> closed = config.blocked_edges;
    if (closed.empty() && !config.hazard_footprint.vertices.empty())
        closed = edges_in_polygon(graph, config.hazard_footprint);

    ScenarioResult s;
    s.edges_blocked = static_cast<uint32_t>(std::min<std::size_t>(closed.size(), UINT32_MAX));
    if (!closed.empty()) {
        std::unordered_set<uint64_t> bridge_keys;
        for (const auto& [a, b] : find_bridges(graph).bridges) bridge_keys.insert(road_key(a, b));
        uint64_t entries = 0;
        for (const auto& [a, b] : closed)
            if (bridge_keys.count(road_key(a, b))) ++entries;
        // Example: closing both arcs of one bridge gives 2 entries and counts 1; closing one
        // direction only gives 1 entry and counts 0.
        s.bridges_blocked = static_cast<uint32_t>(entries / 2);
    }

    if (!area.empty()) {
        s.baseline = county_structure(graph, ch, shortcut_index, config.baseline, area);
        s.scenario = s.baseline;
        if (config.baseline.blocked_edges.empty()) {
            // Nothing closed in the baseline: its pairs are the intact
            // distances of the scenario's own searches.
            measure_sampled_pairs(area, config.baseline, closed, s.scenario, &s.baseline);
        } else {
            // The baseline carries closures of its own here, so its pairs and the scenario's are
            // measured separately.
            measure_sampled_pairs(area, config.baseline, config.baseline.blocked_edges, s.baseline);
            measure_sampled_pairs(area, config.baseline, closed, s.scenario);
        }
        s.baseline.composite_index = combine_terms(composite_terms(s.baseline), config.baseline.weights);
        s.scenario.composite_index = combine_terms(composite_terms(s.scenario), config.baseline.weights);
    }
    // With an empty area both results keep their defaults, so the change is taken from their
    // default composites.
    s.delta_composite = s.scenario.composite_index - s.baseline.composite_index;
    if (s.baseline.composite_index > 0.0) s.relative_change = s.delta_composite / s.baseline.composite_index;
    return s;
}

}  // namespace tovrin
