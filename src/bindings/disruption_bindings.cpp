// Staged disruption and failure rounds (the end of the network-metrics block),
// and hazard footprints (the scenario block, and the second edges_in_polygon
// of the blocked-query block).

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/area/scenario_fragility.h"
#include "analysis/path/disruption.h"
#include "analysis/path/hazard.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

namespace {

// Anything NumPy can turn into an array, read flattened in C order.
using F64Input = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Because F64Input forces a C-contiguous double array, data() to data()+size() covers every
// element. For example, a (2, 3) array becomes six values, row by row, and the vector owns them
// apart from the Python buffer.
std::vector<double> flat_copy(const F64Input& a) {
    return std::vector<double>(a.data(), a.data() + a.size());
}

// Shared by both edges_in_polygon registrations so that their signatures match exactly. None for
// either argument is rejected with the named type.
std::vector<std::pair<uint32_t, uint32_t>> edges_in_polygon_call(const ArrayGraph* graph, const Polygon* polygon) {
    return edges_in_polygon(not_none(graph, "edges_in_polygon", "graph", "Graph"),
                            not_none(polygon, "edges_in_polygon", "polygon", "Polygon"));
}

}  // namespace

void register_disruption_functions(py::module_& m) {
    // stranded_round goes through numpy_copy on each access, so a returned array can be edited
    // without touching the result.
    py::class_<NetworkDisruption>(m, "NetworkDisruption")
        .def_property_readonly("severed_fraction", [](const NetworkDisruption& r) { return r.severed_fraction; })
        .def_property_readonly("stranded_round",
                               [](const NetworkDisruption& r) { return numpy_copy(r.stranded_round); });

    m.def(
        "network_disruption",
        [](const ArrayGraph* graph, const F64Input& failure_round) {
            // The failure rounds are copied into a vector before the call, so any array-like input
            // with one value per edge in CSR order works.
            return network_disruption(not_none(graph, "network_disruption", "graph", "Graph"),
                                      flat_copy(failure_round));
        },
        py::arg("graph"), py::arg("failure_round"),
        "Per-stage connectivity-loss curve + per-edge stranded round from a per-edge failure_round array "
        "(CSR order; NaN = never removed).");

    m.def(
        "edge_failure_round",
        [](const ArrayGraph* graph, NodePairList removal_sequence) {
            // take moves the pairs out of the converted list, labelling any conversion fault with
            // the function and argument names.
            const auto sequence = std::move(removal_sequence).take("edge_failure_round", "removal_sequence");
            return numpy_copy(edge_failure_round(not_none(graph, "edge_failure_round", "graph", "Graph"), sequence));
        },
        py::arg("graph"), py::arg("removal_sequence"),
        "Per-edge removal stage (CSR order; NaN = survived) from a greedy removal_sequence.");

    m.def(
        "failure_sequence_from_probabilities",
        [](const F64Input& edge_probabilities, int32_t limit, int32_t stages, uint64_t seed, bool exposure_order) {
            // The probabilities are flattened the same way, and seed is passed straight through.
            // The result comes back as a NumPy copy, like edge_failure_round's, so it can feed
            // network_disruption directly.
            return numpy_copy(failure_sequence_from_probabilities(flat_copy(edge_probabilities), limit, stages,
                                                                  seed, exposure_order));
        },
        py::arg("edge_probabilities"), py::arg("limit"), py::arg("stages"), py::arg("seed"),
        py::arg("exposure_order"),
        "Per-edge failure_round from per-edge probabilities (stochastic realization or exposure order; CSR edge "
        "order).");
}

void register_scenarios(py::module_& m) {
    py::class_<ScenarioConfig> scenario_config(m, "ScenarioConfig");
    scenario_config.def(py::init<>());
    // The two record fields and the id list are bound through helpers, not def_readwrite.
    def_record(scenario_config, "baseline", &ScenarioConfig::baseline);
    def_id_list(scenario_config, "blocked_edges", &ScenarioConfig::blocked_edges);
    def_record(scenario_config, "hazard_footprint", &ScenarioConfig::hazard_footprint);

    // Every field is read-only, holding the baseline and scenario results next to their composite
    // difference and the counts of blocked edges and bridges.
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
            // Copied while the lock is held, as the call runs without it.
            auto copy = copy_of(config);
            // The lock stays released until the return. From here on, graph, ch and shortcut_index
            // are read in place, and only the config copy is independent of Python.
            py::gil_scoped_release release;
            return scenario_fragility(not_none(graph, "scenario_fragility", "graph"),
                                      not_none(ch, "scenario_fragility", "ch"),
                                      not_none(shortcut_index, "scenario_fragility", "shortcut_index"),
                                      not_none(copy, "scenario_fragility", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Compare baseline vs scenario fragility with blocked edges");

    m.def("edges_in_polygon", &edges_in_polygon_call, py::arg("graph"), py::arg("polygon"),
          "Find graph edges within a polygon (for hazard footprint conversion)");

    m.def(
        "hazard_edge_probabilities",
        [](const ArrayGraph* graph, const std::vector<std::pair<const Polygon*, double>>& zones, double baseline) {
            const ArrayGraph& g = not_none(graph, "hazard_edge_probabilities", "graph", "Graph");
            std::vector<HazardZone> copied;
            copied.reserve(zones.size());
            // Each zone's polygon is checked for None separately and paired with its probability
            // in a HazardZone. An empty zones list passes an empty vector, and baseline defaults
            // to 0.0.
            for (const auto& [polygon, p] : zones)
                copied.emplace_back(not_none(polygon, "hazard_edge_probabilities", "zone polygon", "Polygon"), p);
            // This call runs with the lock held, unlike scenario_fragility.
            return numpy_copy(hazard_edge_probabilities(g, copied, baseline));
        },
        py::arg("graph"), py::arg("zones"), py::arg("baseline") = 0.0,
        "Per-edge failure probability (CSR order) from (polygon, prob) zones; both endpoints inside, max wins, "
        "bbox-prefiltered.");
}

void register_second_edges_in_polygon(py::module_& m) {
    // Same name and signature: pybind11 appends it to the existing function
    // as a second overload, which calls never reach.
    m.def("edges_in_polygon", &edges_in_polygon_call, py::arg("graph"), py::arg("polygon"),
          "Find all graph edges whose both endpoints fall within a polygon");
}

}  // namespace tovrin::bindings
