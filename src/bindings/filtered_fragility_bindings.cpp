// The filtered route fragility, which screens arcs with hierarchy levels and
// landmark bounds: cheap screens first, exact searches for the rest.

#include "analysis/path/filtered_fragility.h"
#include "analysis/path/route_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// FilterConfig is registered first because the config argument's default below is a FilterConfig
// instance, which pybind11 converts to Python when the function is defined.
void register_filtered_route_fragility(py::module_& m) {
    py::class_<FilterConfig>(m, "FilterConfig")
        .def(py::init<>())
        .def_readwrite("ch_level_percentile", &FilterConfig::ch_level_percentile)
        .def_readwrite("skip_ratio_threshold", &FilterConfig::skip_ratio_threshold)
        .def_readwrite("use_ch_level_filter", &FilterConfig::use_ch_level_filter)
        .def_readwrite("use_alt_filter", &FilterConfig::use_alt_filter);

    // Declared with FragilityResult as its base, so Python sees a subclass that inherits the
    // base's attributes; the base must already be registered on the module when this line runs.
    py::class_<FilteredFragilityResult, FragilityResult>(m, "FilteredFragilityResult")
        .def_readonly("edges_screened", &FilteredFragilityResult::edges_screened)
        .def_readonly("edges_computed", &FilteredFragilityResult::edges_computed);

    m.def(
        "filtered_route_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph,
           const LandmarkData* landmarks, const Id& source, const Id& target, const FilterConfig* config) {
            const char* who = "filtered_route_fragility";
            // The four object checks run as separate statements, so a missing ch is reported
            // before a missing shortcut_index, graph or landmarks.
            const ContractionResult& c = not_none(ch, who, "ch");
            const ShortcutIndex& idx = not_none(index, who, "shortcut_index");
            const ArrayGraph& g = not_none(graph, who, "graph");
            const LandmarkData& l = not_none(landmarks, who, "landmarks");
            // source and target pass through Id::take with the function and argument names; config
            // defaults to a fresh FilterConfig when omitted.
            return filtered_route_fragility(c, idx, g, l, source.take(who, "source"), target.take(who, "target"),
                                            not_none(config, who, "config"));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("landmarks"), py::arg("source"),
        py::arg("target"), py::arg("config") = FilterConfig(), "Route fragility with filter-then-verify pipeline");
}

}  // namespace tovrin::bindings
