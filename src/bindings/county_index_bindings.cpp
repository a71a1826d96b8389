// The county fragility index and the analysis context that caches its
// per-area work.

#include <utility>

#include "analysis/area/analysis_context.h"
#include "analysis/area/county_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// Each class here is registered before the functions that take or return it. The config and weight
// classes have default constructors and writable fields. The result, context-config and context
// classes are built only by the C++ functions below.
void register_county_index(py::module_& m) {
    py::class_<CountyFragilityWeights>(m, "CountyFragilityWeights")
        .def(py::init<>())
        .def_readwrite("bridge_weight", &CountyFragilityWeights::bridge_weight)
        .def_readwrite("connectivity_weight", &CountyFragilityWeights::connectivity_weight)
        .def_readwrite("accessibility_weight", &CountyFragilityWeights::accessibility_weight)
        .def_readwrite("fragility_weight", &CountyFragilityWeights::fragility_weight);

    // Reading weights from Python gives pybind11's reference into this config (def_readwrite on a
    // struct member), so setting config.weights.bridge_weight changes the config itself.
    py::class_<CountyFragilityConfig>(m, "CountyFragilityConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &CountyFragilityConfig::boundary)
        .def_readwrite("betweenness_samples", &CountyFragilityConfig::betweenness_samples)
        .def_readwrite("od_sample_count", &CountyFragilityConfig::od_sample_count)
        .def_readwrite("seed", &CountyFragilityConfig::seed)
        .def_readwrite("weights", &CountyFragilityConfig::weights);

    // No constructor is bound, so Python gets results only from the two fragility functions, and
    // every field is read-only.
    py::class_<CountyFragilityResult>(m, "CountyFragilityResult")
        .def_readonly("composite_index", &CountyFragilityResult::composite_index)
        .def_readonly("bridges", &CountyFragilityResult::bridges)
        .def_readonly("betweenness", &CountyFragilityResult::betweenness)
        .def_readonly("algebraic_connectivity", &CountyFragilityResult::algebraic_connectivity)
        .def_readonly("kirchhoff_index_value", &CountyFragilityResult::kirchhoff_index_value)
        .def_property_readonly("sampled_fragilities",
                               [](py::object self) {
                                   // Built on each access from the Python result object as well as
                                   // the member pointer, unlike the plain def_readonly fields
                                   // around it.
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

    m.def(
        "county_fragility_index",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const CountyFragilityConfig* config) {
            // Only config is wrapped as copied; graph, ch and shortcut_index are used in place.
            // The generic lambda forwards the unwrapped objects, in that order, to the
            // four-argument county_fragility_index, and the function name labels any failure.
            return without_lock(
                "county_fragility_index", [](const auto&... objects) { return county_fragility_index(objects...); },
                in_place(graph, "graph"), in_place(ch, "ch"), in_place(shortcut_index, "shortcut_index"),
                copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Compute county-level fragility index within polygon");

    py::class_<AnalysisContextConfig>(m, "AnalysisContextConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &AnalysisContextConfig::boundary)
        .def_readwrite("simplify", &AnalysisContextConfig::simplify);

    // No constructor is bound, so a context comes only from build_analysis_context; Python sees
    // just valid() and simplified.
    py::class_<AnalysisContext>(m, "AnalysisContext")
        .def("valid", &AnalysisContext::valid)
        .def_readonly("simplified", &AnalysisContext::simplified);

    m.def(
        "build_analysis_context",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const AnalysisContextConfig* config) {
            // Each pointer goes through not_none, named by function and argument, before the build
            // starts; unlike county_fragility_index, this call is not wrapped in without_lock.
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
            // One name labels every argument check and is also passed on to
            // county_fragility_index.
            const char* who = "county_fragility_with_context";
            // not_none returns a reference, so &not_none(context, ...) hands the checked context
            // over by address. The extra arguments select the overload that reuses the cached
            // context instead of rebuilding it.
            return county_fragility_index(not_none(graph, who, "graph"), not_none(ch, who, "ch"),
                                          not_none(shortcut_index, who, "shortcut_index"),
                                          not_none(config, who, "config"), &not_none(context, who, "context"), who);
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"), py::arg("context"),
        "County fragility using pre-built analysis context");
}

}  // namespace tovrin::bindings
