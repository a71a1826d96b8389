// Ensembles and weight sensitivity: the county index repeated over seeds and
// over perturbed component weights.

#include <utility>

#include "analysis/area/ensemble_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// Registers the ensemble and weight-sensitivity types and functions on m. Both halves follow one
// pattern: a config class built empty and filled field by field from Python, a read-only result
// class, and a wrapper that refuses None for each of its four object arguments.
void register_ensembles(py::module_& m) {
    // Kept as a named object rather than one chained expression because def_record is a free
    // helper that takes the class object, so the chain is broken around it.
    py::class_<EnsembleConfig> ensemble_config(m, "EnsembleConfig");
    // Only the default constructor is exposed; callers set base_config, num_runs and base_seed as
    // attributes after construction.
    ensemble_config.def(py::init<>());
    // base_config goes through def_record, while the other two fields use def_readwrite.
    def_record(ensemble_config, "base_config", &EnsembleConfig::base_config);
    ensemble_config.def_readwrite("num_runs", &EnsembleConfig::num_runs)
        .def_readwrite("base_seed", &EnsembleConfig::base_seed);

    // No constructor is bound, so Python can receive an UncertaintyResult from ensemble_fragility
    // but cannot build one, and every field is read-only. The ensemble getter hands record_views
    // the Python object itself, moved in, with the member pointer, not a C++ reference.
    py::class_<UncertaintyResult>(m, "UncertaintyResult")
        .def_property_readonly("ensemble",
                               [](py::object self) { return record_views(std::move(self), &UncertaintyResult::ensemble); })
        .def_readonly("mean_composite", &UncertaintyResult::mean_composite)
        .def_readonly("std_composite", &UncertaintyResult::std_composite)
        .def_readonly("min_composite", &UncertaintyResult::min_composite)
        .def_readonly("max_composite", &UncertaintyResult::max_composite)
        .def_readonly("composite_p25", &UncertaintyResult::composite_p25)
        .def_readonly("composite_p50", &UncertaintyResult::composite_p50)
        .def_readonly("composite_p75", &UncertaintyResult::composite_p75)
        .def_readonly("coefficient_of_variation", &UncertaintyResult::coefficient_of_variation);

    // Pointers rather than references let a None argument arrive as nullptr, so not_none can
    // reject it with the function and argument name instead of pybind11 failing in its own
    // conversion.
    m.def(
        "ensemble_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const EnsembleConfig* config) {
            // not_none yields a reference, so ensemble_fragility only ever receives non-null
            // objects.
            return ensemble_fragility(not_none(graph, "ensemble_fragility", "graph"),
                                      not_none(ch, "ensemble_fragility", "ch"),
                                      not_none(shortcut_index, "ensemble_fragility", "shortcut_index"),
                                      not_none(config, "ensemble_fragility", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Run county_fragility_index N times with different seeds for variance estimation");

    // Same construction pattern as EnsembleConfig: empty construction, base_config via def_record,
    // remaining fields writable.
    py::class_<WeightSensitivityConfig> sensitivity_config(m, "WeightSensitivityConfig");
    sensitivity_config.def(py::init<>());
    def_record(sensitivity_config, "base_config", &WeightSensitivityConfig::base_config);
    sensitivity_config.def_readwrite("perturbation_range", &WeightSensitivityConfig::perturbation_range)
        .def_readwrite("grid_points", &WeightSensitivityConfig::grid_points);

    // Output-only like UncertaintyResult; weight_grid alone goes through record_views, and the
    // other members are plain read-only fields.
    py::class_<WeightSensitivityResult>(m, "WeightSensitivityResult")
        .def_readonly("sensitivity_bridge", &WeightSensitivityResult::sensitivity_bridge)
        .def_readonly("sensitivity_connectivity", &WeightSensitivityResult::sensitivity_connectivity)
        .def_readonly("sensitivity_accessibility", &WeightSensitivityResult::sensitivity_accessibility)
        .def_readonly("sensitivity_fragility", &WeightSensitivityResult::sensitivity_fragility)
        .def_readonly("composite_min", &WeightSensitivityResult::composite_min)
        .def_readonly("composite_max", &WeightSensitivityResult::composite_max)
        .def_property_readonly(
            "weight_grid", [](py::object self) { return record_views(std::move(self), &WeightSensitivityResult::weight_grid); })
        .def_readonly("composite_values", &WeightSensitivityResult::composite_values);

    m.def(
        "weight_sensitivity",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const WeightSensitivityConfig* config) {
            // Same null checks as ensemble_fragility, with weight_sensitivity named in each error.
            return weight_sensitivity(not_none(graph, "weight_sensitivity", "graph"),
                                      not_none(ch, "weight_sensitivity", "ch"),
                                      not_none(shortcut_index, "weight_sensitivity", "shortcut_index"),
                                      not_none(config, "weight_sensitivity", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "One-at-a-time weight perturbation analysis for composite index stability");
}

}  // namespace tovrin::bindings
