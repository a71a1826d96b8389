// The isolation risk of a location under progressive arc removal.

#include <utility>

#include "analysis/area/location_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

// Registers the location-fragility types before the function that takes them, so pybind11 can
// convert a LocationFragilityConfig argument and the returned LocationFragilityResult.
void register_location_fragility(py::module_& m) {
    // The strategy field of LocationFragilityConfig takes one of these three values, and the
    // result's strategy_used reports one back.
    py::enum_<SelectionStrategy>(m, "SelectionStrategy")
        .value("GREEDY_FRAGILITY", SelectionStrategy::GREEDY_FRAGILITY)
        .value("GREEDY_BETWEENNESS", SelectionStrategy::GREEDY_BETWEENNESS)
        .value("MONTE_CARLO", SelectionStrategy::MONTE_CARLO);

    // Only a default constructor is bound, so Python builds an empty config and then sets each
    // field through its read-write property.
    py::class_<LocationFragilityConfig>(m, "LocationFragilityConfig")
        .def(py::init<>())
        .def_readwrite("center", &LocationFragilityConfig::center)
        .def_readwrite("radius_meters", &LocationFragilityConfig::radius_meters)
        .def_readwrite("angular_bins", &LocationFragilityConfig::angular_bins)
        .def_readwrite("removal_fraction", &LocationFragilityConfig::removal_fraction)
        .def_readwrite("sample_count", &LocationFragilityConfig::sample_count)
        .def_readwrite("strategy", &LocationFragilityConfig::strategy)
        .def_readwrite("monte_carlo_runs", &LocationFragilityConfig::monte_carlo_runs)
        .def_readwrite("betweenness_samples", &LocationFragilityConfig::betweenness_samples)
        .def_readwrite("seed", &LocationFragilityConfig::seed);

    // No constructor is bound and every field is read-only, so Python cannot build a level itself
    // and can only inspect levels that a computation produced.
    py::class_<LocationKLevel>(m, "LocationKLevel")
        .def_readonly("k", &LocationKLevel::k)
        .def_readonly("mean_isolation_risk", &LocationKLevel::mean_isolation_risk)
        .def_readonly("std_isolation_risk", &LocationKLevel::std_isolation_risk)
        .def_readonly("p50", &LocationKLevel::p50)
        .def_readonly("p90", &LocationKLevel::p90)
        .def_readonly("mean_disconnected_frac", &LocationKLevel::mean_disconnected_frac)
        .def_readonly("mean_distance_inflation", &LocationKLevel::mean_distance_inflation)
        .def_readonly("run_values", &LocationKLevel::run_values);

    // Unlike the def_readonly fields, curve is built on each access by record_views from the whole
    // Python result object, moved in, together with the member pointer.
    py::class_<LocationFragilityResult>(m, "LocationFragilityResult")
        .def_readonly("isolation_risk", &LocationFragilityResult::isolation_risk)
        .def_property_readonly(
            "curve", [](py::object self) { return record_views(std::move(self), &LocationFragilityResult::curve); })
        .def_readonly("auc_normalized", &LocationFragilityResult::auc_normalized)
        .def_readonly("baseline_isolation_risk", &LocationFragilityResult::baseline_isolation_risk)
        .def_readonly("directional_coverage", &LocationFragilityResult::directional_coverage)
        .def_readonly("directional_fragility", &LocationFragilityResult::directional_fragility)
        .def_readonly("directional_asymmetry", &LocationFragilityResult::directional_asymmetry)
        .def_readonly("removal_sequence", &LocationFragilityResult::removal_sequence)
        .def_readonly("strategy_used", &LocationFragilityResult::strategy_used)
        .def_readonly("reachable_nodes", &LocationFragilityResult::reachable_nodes)
        .def_readonly("sp_edges_total", &LocationFragilityResult::sp_edges_total)
        .def_readonly("sp_edges_removed", &LocationFragilityResult::sp_edges_removed)
        .def_readonly("subgraph_nodes", &LocationFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &LocationFragilityResult::subgraph_edges)
        .def("__repr__", [](const LocationFragilityResult& r) {
            // Only three fields are shown. A result with 120 reachable nodes and 45 shortest-path
            // edges prints reachable=120 and sp_edges=45 after the risk as formatted by fmt_f.
            return "LocationFragilityResult(isolation_risk=" + fmt_f(r.isolation_risk) +
                   ", reachable=" + std::to_string(r.reachable_nodes) +
                   ", sp_edges=" + std::to_string(r.sp_edges_total) + ")";
        });

    // graph, ch and config arrive as pointers, so a Python None reaches the body as null instead
    // of failing conversion; each pointer is handed on together with its argument name.
    m.def(
        "location_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const LocationFragilityConfig* config) {
            // without_lock gets the call name and the three wrapped arguments, and the generic
            // lambda forwards what they unwrap to in the order graph, ch, config; only config goes
            // through copied, while graph and ch go through in_place.
            return without_lock(
                "location_fragility", [](const auto&... objects) { return location_fragility(objects...); },
                in_place(graph, "graph"), in_place(ch, "ch"), copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("config"),
        "Compute isolation risk for a location using Dijkstra + incremental SSSP");
}

}  // namespace tovrin::bindings
