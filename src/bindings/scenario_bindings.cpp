// Scenario fragility and hazard footprints: the scenario records, the
// comparison itself, the arcs inside a polygon and per-arc hazard
// probabilities.

#include <utility>
#include <vector>

#include "analysis/area/scenario_fragility.h"
#include "analysis/path/hazard.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

void register_scenarios(py::module_& m) {
    py::class_<ScenarioConfig> scenario_config(m, "ScenarioConfig");
    scenario_config.def(py::init<>());
    def_record(scenario_config, "baseline", &ScenarioConfig::baseline);
    def_id_list(scenario_config, "blocked_edges", &ScenarioConfig::blocked_edges);
    def_record(scenario_config, "hazard_footprint", &ScenarioConfig::hazard_footprint);

    py::class_<ScenarioResult>(m, "ScenarioResult")
        .def_readonly("baseline", &ScenarioResult::baseline)
        .def_readonly("scenario", &ScenarioResult::scenario)
        .def_readonly("delta_composite", &ScenarioResult::delta_composite)
        .def_readonly("relative_change", &ScenarioResult::relative_change)
        .def_readonly("edges_blocked", &ScenarioResult::edges_blocked)
        .def_readonly("bridges_blocked", &ScenarioResult::bridges_blocked);

    m.def(
        "scenario_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const ScenarioConfig* config) {
            return without_lock(
                "scenario_fragility", [](const auto&... objects) { return scenario_fragility(objects...); },
                in_place(graph, "graph"), in_place(ch, "ch"), in_place(shortcut_index, "shortcut_index"),
                copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Compare baseline vs scenario fragility with blocked edges");

    m.def(
        "edges_in_polygon",
        [](const ArrayGraph* graph, const Polygon* polygon) {
            return edges_in_polygon(not_none(graph, "edges_in_polygon", "graph", "Graph"),
                                    not_none(polygon, "edges_in_polygon", "polygon", "Polygon"));
        },
        py::arg("graph"), py::arg("polygon"), "Find graph edges within a polygon (for hazard footprint conversion)");

    m.def(
        "hazard_edge_probabilities",
        [](const ArrayGraph* graph, const std::vector<std::pair<const Polygon*, double>>& zones, double baseline) {
            const ArrayGraph& g = not_none(graph, "hazard_edge_probabilities", "graph", "Graph");
            std::vector<HazardZone> copied;
            copied.reserve(zones.size());
            for (const auto& [polygon, p] : zones)
                copied.emplace_back(not_none(polygon, "hazard_edge_probabilities", "zone polygon", "Polygon"), p);
            return numpy_copy(hazard_edge_probabilities(g, copied, baseline));
        },
        py::arg("graph"), py::arg("zones"), py::arg("baseline") = 0.0,
        "Per-edge failure probability (CSR order) from (polygon, prob) zones; both endpoints inside, max wins, "
        "bbox-prefiltered.");
}

}  // namespace tovrin::bindings
