// Estimates derived from OpenStreetMap tag columns: per-arc confidence and
// road capacity.

#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "geo/edge_confidence.h"
#include "geo/edge_metadata.h"
#include "geo/road_capacity.h"

namespace tovrin::bindings {

void register_edge_confidence(py::module_& m) {
    // The scores getter returns a copy, so edits on the Python side do not change the confidence
    // object.
    py::class_<EdgeConfidence>(m, "EdgeConfidence")
        .def_property_readonly("scores", [](const EdgeConfidence& c) { return c.scores; })
        .def("weight_multiplier", &EdgeConfidence::weight_multiplier, py::arg("edge_index"));

    m.def(
        "estimate_osm_confidence",
        [](const ArrayGraph* graph, const EdgeMetadata* metadata) {
            const char* who = "estimate_osm_confidence";
            // who is shared by both checks, so each error names this function and whichever
            // argument was None.
            return estimate_osm_confidence(not_none(graph, who, "graph"), not_none(metadata, who, "metadata"));
        },
        py::arg("graph"), py::arg("metadata"), "Estimate per-edge confidence from OSM metadata heuristics");
    // The values arrive as a converted vector taken by value and are moved on, so only that one
    // conversion copy is made.
    m.def(
        "confidence_from_array", [](std::vector<double> values) { return confidence_from_array(std::move(values)); },
        py::arg("values"), "Create EdgeConfidence from a flat array");
}

void register_road_capacity(py::module_& m) {
    // Registered before estimate_capacity, whose CapacityConfig::hcm() default pybind11 converts
    // at definition time and so needs this class already bound.
    py::class_<CapacityConfig>(m, "CapacityConfig")
        .def(py::init<>())
        .def_readwrite("per_lane_capacity", &CapacityConfig::per_lane_capacity,
                       "PCE/hour/lane by OSM highway class (overridable / sweepable).")
        .def_readwrite("default_lanes", &CapacityConfig::default_lanes,
                       "Assumed lane count by highway class when the `lanes` tag is absent.")
        .def_readwrite("fallback_capacity", &CapacityConfig::fallback_capacity,
                       "Capacity for unmapped highway classes.")
        .def_static("hcm", &CapacityConfig::hcm,
                    "Citable HCM-style defaults (motorway ~2200 down to service ~400 PCE/h/lane).");

    // The hcm() default is built once, at registration, and that same instance is passed on every
    // call that omits config.
    m.def(
        "estimate_capacity",
        [](const EdgeMetadata* metadata, const CapacityConfig* config) {
            const char* who = "estimate_capacity";
            // Both pointers go through not_none before estimate_capacity reads them; a None config
            // is refused rather than replaced by the default.
            return estimate_capacity(not_none(metadata, who, "metadata"), not_none(config, who, "config"));
        },
        py::arg("metadata"), py::arg("config") = CapacityConfig::hcm(),
        "Per-edge capacity (PCE/hour) in CSR edge order (aligned with Graph.to_coo()): lanes x "
        "per-lane-capacity(highway class). Feed the result into fragility ranking as an edge_capacity array. The "
        "constants are a disclosed, sweepable assumption.");
}

}  // namespace tovrin::bindings
