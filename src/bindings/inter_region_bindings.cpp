// Fragility between adjacent regions of a reduced geography graph.

#include <utility>
#include <vector>

#include "analysis/area/inter_region_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

// Registers the inter-region fragility settings, its per-level and per-pair result types, and the
// analysis function on the module `m`.
void register_inter_region(py::module_& m) {
    py::class_<InterRegionFragilityConfig>(m, "InterRegionFragilityConfig")
        .def(py::init<>())
        .def_readwrite("k_max", &InterRegionFragilityConfig::k_max)
        .def_readwrite("monte_carlo_runs", &InterRegionFragilityConfig::monte_carlo_runs)
        .def_readwrite("seed", &InterRegionFragilityConfig::seed);

    // No constructor is bound, so levels only come from results. The run_values lambda returns the
    // member by value, so each read hands Python a fresh copy that does not write back into the
    // level.
    py::class_<InterRegionLevel>(m, "InterRegionLevel")
        .def_readonly("k", &InterRegionLevel::k)
        .def_readonly("mean_seconds", &InterRegionLevel::mean_seconds)
        .def_readonly("std_seconds", &InterRegionLevel::std_seconds)
        .def_readonly("disconnected_frac", &InterRegionLevel::disconnected_frac)
        .def_property_readonly("run_values", [](const InterRegionLevel& l) { return l.run_values; });

    // The curve getter takes `self` as a Python object rather than a C++ reference, so
    // record_views receives both the owning result and the member pointer.
    py::class_<InterRegionPairResult>(m, "InterRegionPairResult")
        .def_readonly("source_region", &InterRegionPairResult::source_region)
        .def_readonly("target_region", &InterRegionPairResult::target_region)
        .def_readonly("baseline_seconds", &InterRegionPairResult::baseline_seconds)
        .def_property_readonly(
            "curve", [](py::object self) { return record_views(std::move(self), &InterRegionPairResult::curve); })
        .def_readonly("auc_inflation", &InterRegionPairResult::auc_inflation)
        .def_readonly("auc_disconnection", &InterRegionPairResult::auc_disconnection)
        .def_readonly("shared_border_edges", &InterRegionPairResult::shared_border_edges)
        .def_readonly("k_used", &InterRegionPairResult::k_used);

    // The pairs getter uses the same record_views form as curve, receiving the owning result
    // object.
    py::class_<InterRegionFragilityResult>(m, "InterRegionFragilityResult")
        .def_property_readonly(
            "pairs", [](py::object self) { return record_views(std::move(self), &InterRegionFragilityResult::pairs); });

    // The config argument defaults to a default-constructed InterRegionFragilityConfig. `reduced`
    // and `config` arrive as pointers.
    m.def(
        "inter_region_fragility",
        [](const ReducedGraph* reduced, const InterRegionFragilityConfig* config) {
            // Each pointer is paired with its argument name, `reduced` through in_place and
            // `config` through copied. The generic lambda forwards what without_lock passes it, in
            // that order, to inter_region_fragility.
            return without_lock(
                "inter_region_fragility", [](const auto&... objects) { return inter_region_fragility(objects...); },
                in_place(reduced, "reduced"), copied(config, "config"));
        },
        py::arg("reduced"), py::arg("config") = InterRegionFragilityConfig(),
        "Progressive fragility analysis between adjacent regions on a ReducedGraph");
}

}  // namespace tovrin::bindings
