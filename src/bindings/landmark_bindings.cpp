// Landmark tables and the filtered route fragility that screens arcs with
// them: cheap screens first, exact searches for the rest.

#include <stdexcept>

#include "analysis/path/filtered_fragility.h"
#include "analysis/path/route_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

void register_landmarks(py::module_& m) {
    py::class_<LandmarkData>(m, "LandmarkData")
        .def_readonly("num_landmarks", &LandmarkData::num_landmarks)
        .def("lower_bound", &LandmarkData::lower_bound, py::arg("source"), py::arg("target"));

    m.def(
        "precompute_landmarks",
        [](const ArrayGraph* graph, uint32_t num_landmarks, uint64_t seed) {
            if (graph == nullptr) throw std::runtime_error("precompute_landmarks: graph must not be None");
            return precompute_landmarks(*graph, num_landmarks, seed);
        },
        py::arg("graph"), py::arg("num_landmarks") = 16, py::arg("seed") = 42,
        "Precompute landmark distances for ALT lower bounds");

    py::class_<FilterConfig>(m, "FilterConfig")
        .def(py::init<>())
        .def_readwrite("ch_level_percentile", &FilterConfig::ch_level_percentile)
        .def_readwrite("skip_ratio_threshold", &FilterConfig::skip_ratio_threshold)
        .def_readwrite("use_ch_level_filter", &FilterConfig::use_ch_level_filter)
        .def_readwrite("use_alt_filter", &FilterConfig::use_alt_filter);

    py::class_<FilteredFragilityResult, FragilityResult>(m, "FilteredFragilityResult")
        .def_readonly("edges_screened", &FilteredFragilityResult::edges_screened)
        .def_readonly("edges_computed", &FilteredFragilityResult::edges_computed);

    m.def(
        "filtered_route_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph,
           const LandmarkData* landmarks, uint32_t source, uint32_t target, const FilterConfig* config) {
            const char* who = "filtered_route_fragility";
            const ContractionResult& c = not_none(ch, who, "ch");
            const ShortcutIndex& idx = not_none(index, who, "shortcut_index");
            const ArrayGraph& g = not_none(graph, who, "graph");
            const LandmarkData& l = not_none(landmarks, who, "landmarks");
            return filtered_route_fragility(c, idx, g, l, source, target, not_none(config, who, "config"));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("landmarks"), py::arg("source"),
        py::arg("target"), py::arg("config") = FilterConfig(), "Route fragility with filter-then-verify pipeline");
}

}  // namespace tovrin::bindings
