// The county fragility index with its analysis context, and the ensembles and
// weight sensitivity built on it.

#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis/area/analysis_context.h"
#include "analysis/area/county_fragility.h"
#include "analysis/area/ensemble_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// Registers the county fragility weights, configuration and result, the analysis context, and the
// calls that compute the index with or without a context.
void register_county_index(py::module_& m) {
    py::class_<CountyFragilityWeights>(m, "CountyFragilityWeights")
        .def(py::init<>())
        .def_readwrite("bridge_weight", &CountyFragilityWeights::bridge_weight)
        .def_readwrite("connectivity_weight", &CountyFragilityWeights::connectivity_weight)
        .def_readwrite("accessibility_weight", &CountyFragilityWeights::accessibility_weight)
        .def_readwrite("fragility_weight", &CountyFragilityWeights::fragility_weight);

    // The weights field is a class, so pybind11's read-write accessor returns a reference tied to
    // the configuration: config.weights.bridge_weight = x changes this configuration, and
    // assigning a whole weights object copies it in.
    py::class_<CountyFragilityConfig>(m, "CountyFragilityConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &CountyFragilityConfig::boundary)
        .def_readwrite("betweenness_samples", &CountyFragilityConfig::betweenness_samples)
        .def_readwrite("od_sample_count", &CountyFragilityConfig::od_sample_count)
        .def_readwrite("seed", &CountyFragilityConfig::seed)
        .def_readwrite("weights", &CountyFragilityConfig::weights);

    // No constructor is bound, so Python gets a result only from the index calls.
    py::class_<CountyFragilityResult>(m, "CountyFragilityResult")
        .def_readonly("composite_index", &CountyFragilityResult::composite_index)
        .def_readonly("bridges", &CountyFragilityResult::bridges)
        .def_readonly("betweenness", &CountyFragilityResult::betweenness)
        .def_readonly("algebraic_connectivity", &CountyFragilityResult::algebraic_connectivity)
        .def_readonly("kirchhoff_index_value", &CountyFragilityResult::kirchhoff_index_value)
        .def_property_readonly("sampled_fragilities",
                               [](py::object self) {
                                   // Each access builds a new list whose items are the result's
                                   // own records, each keeping the result alive; a change made
                                   // through an item shows in the result.
                                   return record_views(std::move(self), &CountyFragilityResult::sampled_fragilities);
                               })
        .def_readonly("fragility_p25", &CountyFragilityResult::fragility_p25)
        .def_readonly("fragility_p50", &CountyFragilityResult::fragility_p50)
        .def_readonly("fragility_p75", &CountyFragilityResult::fragility_p75)
        .def_readonly("fragility_p90", &CountyFragilityResult::fragility_p90)
        .def_readonly("fragility_p99", &CountyFragilityResult::fragility_p99)
        .def_readonly("subgraph_nodes", &CountyFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &CountyFragilityResult::subgraph_edges)
        .def_readonly("entry_point_count", &CountyFragilityResult::entry_point_count);

    // The only call in this file that releases the interpreter lock while it runs.
    m.def(
        "county_fragility_index",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const CountyFragilityConfig* config) {
            // Copied while the lock is held: other Python threads may change
            // the configuration while the analysis runs without it.
            auto copy = copy_of(config);
            // graph, ch and shortcut_index are read in place without the lock, while the
            // configuration is the copy made above. An exception thrown here, including a None
            // refused by not_none, unwinds through release, which takes the lock back before
            // pybind11 turns the exception into RuntimeError.
            py::gil_scoped_release release;
            // The configuration goes through the optional overload of not_none, so a None config
            // (an empty copy) fails like the other arguments, for example "county_fragility_index:
            // config must not be None".
            return county_fragility_index(not_none(graph, "county_fragility_index", "graph"),
                                          not_none(ch, "county_fragility_index", "ch"),
                                          not_none(shortcut_index, "county_fragility_index", "shortcut_index"),
                                          not_none(copy, "county_fragility_index", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Compute county-level fragility index within polygon");

    py::class_<AnalysisContextConfig>(m, "AnalysisContextConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &AnalysisContextConfig::boundary)
        .def_readwrite("simplify", &AnalysisContextConfig::simplify);

    // No constructor is bound: a context comes only from build_analysis_context.
    py::class_<AnalysisContext>(m, "AnalysisContext")
        .def("valid", &AnalysisContext::valid)
        .def_readonly("simplified", &AnalysisContext::simplified);

    // Keeps the lock for the whole build and reads the configuration in place, without copying it.
    m.def(
        "build_analysis_context",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const AnalysisContextConfig* config) {
            return build_analysis_context(not_none(graph, "build_analysis_context", "graph"),
                                          not_none(ch, "build_analysis_context", "ch"),
                                          not_none(shortcut_index, "build_analysis_context", "shortcut_index"),
                                          not_none(config, "build_analysis_context", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Build cached analysis context for repeated fragility computations");

    m.def(
        "county_fragility_with_context",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const CountyFragilityConfig* config, const AnalysisContext* context) {
            const char* who = "county_fragility_with_context";
            // The context is checked before its address is taken, so the index call never receives
            // a null context from this binding; like the context build, this call keeps the lock
            // and reads the configuration in place.
            return county_fragility_index(not_none(graph, who, "graph"), not_none(ch, who, "ch"),
                                          not_none(shortcut_index, who, "shortcut_index"),
                                          not_none(config, who, "config"), &not_none(context, who, "context"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"), py::arg("context"),
        "County fragility using pre-built analysis context");
}

// Registers the ensemble and weight sensitivity configurations and results, and the calls that run
// them.
void register_ensembles(py::module_& m) {
    // Kept as a named variable because def_record takes the class object.
    py::class_<EnsembleConfig> ensemble_config(m, "EnsembleConfig");
    ensemble_config.def(py::init<>());
    // Reads of base_config give a view into this configuration, so ec.base_config.seed = 7 changes
    // it; an assignment copies every field of the given record; None fails as "EnsembleConfig:
    // base_config must not be None", since the name comes from the class's __name__.
    def_record(ensemble_config, "base_config", &EnsembleConfig::base_config);
    // def_record returns nothing, so the chain of fields starts again after it.
    ensemble_config.def_readwrite("num_runs", &EnsembleConfig::num_runs)
        .def_readwrite("base_seed", &EnsembleConfig::base_seed);

    // Each read of ensemble builds a new list of views into the result's own records, each keeping
    // the result alive.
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

    m.def(
        "ensemble_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const EnsembleConfig* config) {
            // Keeps the lock for every run of the ensemble and reads the configuration in place.
            return ensemble_fragility(not_none(graph, "ensemble_fragility", "graph"),
                                      not_none(ch, "ensemble_fragility", "ch"),
                                      not_none(shortcut_index, "ensemble_fragility", "shortcut_index"),
                                      not_none(config, "ensemble_fragility", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Run county_fragility_index N times with different seeds for variance estimation");

    py::class_<WeightSensitivityConfig> sensitivity_config(m, "WeightSensitivityConfig");
    sensitivity_config.def(py::init<>());
    // Same view and copy rules as EnsembleConfig.base_config; a None value fails as
    // "WeightSensitivityConfig: base_config must not be None".
    def_record(sensitivity_config, "base_config", &WeightSensitivityConfig::base_config);
    sensitivity_config.def_readwrite("perturbation_range", &WeightSensitivityConfig::perturbation_range)
        .def_readwrite("grid_points", &WeightSensitivityConfig::grid_points);

    // weight_grid is read as views into the result's own records, the same way as ensemble; the
    // other fields are read-only.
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
            // Like ensemble_fragility, this call keeps the lock throughout and reads its
            // configuration in place.
            return weight_sensitivity(not_none(graph, "weight_sensitivity", "graph"),
                                      not_none(ch, "weight_sensitivity", "ch"),
                                      not_none(shortcut_index, "weight_sensitivity", "shortcut_index"),
                                      not_none(config, "weight_sensitivity", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "One-at-a-time weight perturbation analysis for composite index stability");
}

}  // namespace tovrin::bindings
