// Per-arc confidence scores, estimated from OpenStreetMap tags or given.

#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "geo/edge_confidence.h"
#include "geo/edge_metadata.h"

namespace tovrin::bindings {

void register_edge_confidence(py::module_& m) {
    // The lambda returns scores by value, so each read gives a fresh copy, and changing it leaves
    // the confidence unchanged.
    py::class_<EdgeConfidence>(m, "EdgeConfidence")
        .def_property_readonly("scores", [](const EdgeConfidence& c) { return c.scores; })
        .def(
            "weight_multiplier",
            [](const EdgeConfidence& c, const Id& edge_index) {
                // The Python index is converted through Id, and any conversion fault is named
                // after the method and argument.
                return c.weight_multiplier(edge_index.take("EdgeConfidence.weight_multiplier", "edge_index"));
            },
            py::arg("edge_index"));

    m.def(
        "estimate_osm_confidence",
        [](const ArrayGraph* graph, const EdgeMetadata* metadata) {
            const char* who = "estimate_osm_confidence";
            return estimate_osm_confidence(not_none(graph, who, "graph"), not_none(metadata, who, "metadata"));
        },
        py::arg("graph"), py::arg("metadata"), "Estimate per-edge confidence from OSM metadata heuristics");
    // values arrives as a converted vector, taken by value, and is moved into
    // confidence_from_array rather than copied again.
    m.def(
        "confidence_from_array", [](std::vector<double> values) { return confidence_from_array(std::move(values)); },
        py::arg("values"), "Create EdgeConfidence from a flat array");
}

}  // namespace tovrin::bindings
