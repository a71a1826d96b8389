// Progressive elimination: degradation curves under sequential edge removal.

#include <utility>
#include <vector>

#include "analysis/area/progressive_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// RecomputeMode is registered before the config that holds one as recompute_mode, and the config
// and result classes before progressive_fragility names them in its signature, so conversions and
// docstrings find each type.
void register_progressive_fragility(py::module_& m) {
    // Only these two values are exposed to Python, so recompute_mode can be set to no other
    // RecomputeMode from there.
    py::enum_<RecomputeMode>(m, "RecomputeMode")
        .value("FULL_RECOMPUTE", RecomputeMode::FULL_RECOMPUTE)
        .value("FAST_APPROXIMATE", RecomputeMode::FAST_APPROXIMATE);

    // Held in a named variable because def_record needs the class object to add base_config; the
    // remaining fields are chained onto the same object afterwards.
    py::class_<ProgressiveFragilityConfig> config(m, "ProgressiveFragilityConfig");
    config.def(py::init<>());
    def_record(config, "base_config", &ProgressiveFragilityConfig::base_config);
    // Plain fields, read and written in place with no range check here, so values such as k_max,
    // k_max_fraction or monte_carlo_runs reach progressive_fragility exactly as set.
    config.def_readwrite("selection_strategy", &ProgressiveFragilityConfig::selection_strategy)
        .def_readwrite("k_max", &ProgressiveFragilityConfig::k_max)
        .def_readwrite("k_max_fraction", &ProgressiveFragilityConfig::k_max_fraction)
        .def_readwrite("monte_carlo_runs", &ProgressiveFragilityConfig::monte_carlo_runs)
        .def_readwrite("base_seed", &ProgressiveFragilityConfig::base_seed)
        .def_readwrite("recompute_mode", &ProgressiveFragilityConfig::recompute_mode)
        .def_readwrite("critical_k_threshold", &ProgressiveFragilityConfig::critical_k_threshold)
        .def_readwrite("jump_detection_delta", &ProgressiveFragilityConfig::jump_detection_delta);

    // One point of the degradation curve, read-only from Python. run_values and removed_edge are
    // returned by value from their lambdas, so each access hands Python a fresh copy and editing
    // it leaves the result untouched.
    py::class_<KLevelResult>(m, "KLevelResult")
        .def_readonly("k", &KLevelResult::k)
        .def_readonly("mean_composite", &KLevelResult::mean_composite)
        .def_readonly("std_composite", &KLevelResult::std_composite)
        .def_readonly("p25", &KLevelResult::p25)
        .def_readonly("p50", &KLevelResult::p50)
        .def_readonly("p75", &KLevelResult::p75)
        .def_readonly("p90", &KLevelResult::p90)
        .def_readonly("iqr", &KLevelResult::iqr)
        .def_readonly("fraction_disconnected", &KLevelResult::fraction_disconnected)
        .def_property_readonly("run_values", [](const KLevelResult& l) { return l.run_values; })
        .def_property_readonly("removed_edge", [](const KLevelResult& l) { return l.removed_edge; });

    // curve goes through record_views with the Python result object itself rather than a copied
    // vector, while removal_sequence below is copied on every access like the vectors of
    // KLevelResult.
    py::class_<ProgressiveFragilityResult>(m, "ProgressiveFragilityResult")
        .def_property_readonly("curve",
                               [](py::object self) { return record_views(std::move(self), &ProgressiveFragilityResult::curve); })
        .def_readonly("auc_raw", &ProgressiveFragilityResult::auc_raw)
        .def_readonly("auc_normalized", &ProgressiveFragilityResult::auc_normalized)
        .def_readonly("auc_excess", &ProgressiveFragilityResult::auc_excess)
        .def_readonly("critical_k", &ProgressiveFragilityResult::critical_k)
        .def_readonly("jump_detected", &ProgressiveFragilityResult::jump_detected)
        .def_readonly("jump_at_k", &ProgressiveFragilityResult::jump_at_k)
        .def_readonly("jump_magnitude", &ProgressiveFragilityResult::jump_magnitude)
        .def_property_readonly("removal_sequence",
                               [](const ProgressiveFragilityResult& r) { return r.removal_sequence; })
        .def_readonly("strategy_used", &ProgressiveFragilityResult::strategy_used)
        .def_readonly("subgraph_nodes", &ProgressiveFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &ProgressiveFragilityResult::subgraph_edges)
        .def_readonly("k_max_used", &ProgressiveFragilityResult::k_max_used);

    // Every object argument arrives as a pointer so that None gets as far as the wrappers in the
    // body instead of failing overload resolution.
    m.def(
        "progressive_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const ProgressiveFragilityConfig* config) {
            // without_lock receives the call's name, a generic lambda that forwards whatever the
            // wrappers yield, in the same order, to progressive_fragility, and the four wrapped
            // arguments: graph, ch and shortcut_index through in_place, and only config through
            // copied.
            return without_lock(
                "progressive_fragility", [](const auto&... objects) { return progressive_fragility(objects...); },
                in_place(graph, "graph"), in_place(ch, "ch"), in_place(shortcut_index, "shortcut_index"),
                copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Progressive elimination fragility: degradation curve under sequential edge removal");
}

}  // namespace tovrin::bindings
