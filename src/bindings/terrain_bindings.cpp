// Elevation per node and closure-risk tiers per arc.

#include <string>
#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "geo/closure_risk.h"
#include "geo/elevation.h"

namespace tovrin::bindings {

void register_terrain(py::module_& m) {
    // node_elevation is returned by value, so each access converts a fresh copy of the per-node
    // values.
    py::class_<ElevationData>(m, "ElevationData")
        .def_property_readonly("node_elevation", [](const ElevationData& e) { return e.node_elevation; })
        .def(
            "has_elevation",
            [](const ElevationData& e, const Id& node) {
                // take converts the node Id, naming the method and the argument in any error.
                return e.has_elevation(node.take("ElevationData.has_elevation", "node"));
            },
            py::arg("node"))
        .def(
            "edge_max_elevation",
            [](const ElevationData& e, const Id& u, const Id& v) {
                // who is shared by both conversions, so an error names the method together with u
                // or v.
                const char* who = "ElevationData.edge_max_elevation";
                return e.edge_max_elevation(u.take(who, "u"), v.take(who, "v"));
            },
            py::arg("u"), py::arg("v"));

    // The elevations vector is taken by value and moved into elevation_from_array, so it is
    // converted from Python once and not copied again.
    m.def(
        "elevation_from_array",
        [](std::vector<double> elevations) { return elevation_from_array(std::move(elevations)); },
        py::arg("elevations"), "Create ElevationData from a vector of per-node elevations");
    m.def(
        "load_srtm_elevation",
        [](const ArrayGraph* graph, const std::string& srtm_dir) {
            // Only the graph is checked for None; srtm_dir is passed through as given.
            return load_srtm_elevation(not_none(graph, "load_srtm_elevation", "graph"), srtm_dir);
        },
        py::arg("graph"), py::arg("srtm_dir"), "Load SRTM HGT elevation data for graph nodes");
    m.def(
        "save_elevation",
        [](const ElevationData* elevation, const std::string& path) {
            // A None elevation is refused before anything is written to path.
            save_elevation(not_none(elevation, "save_elevation", "elevation"), path);
        },
        py::arg("elevation"), py::arg("path"));
    m.def(
        "load_elevation", [](const std::string& path) { return load_elevation(path); }, py::arg("path"));

    // Risk tiers from least to most severe; seasonal_weight_multipliers maps them onto its tier
    // multipliers.
    py::enum_<ClosureRiskTier>(m, "ClosureRiskTier")
        .value("LOW", ClosureRiskTier::LOW)
        .value("MODERATE", ClosureRiskTier::MODERATE)
        .value("HIGH", ClosureRiskTier::HIGH)
        .value("SEVERE", ClosureRiskTier::SEVERE);

    // Besides the default constructor, the static defaults() builds a config, and that is what
    // classify_closure_risk uses as its default.
    py::class_<ClosureRiskConfig>(m, "ClosureRiskConfig")
        .def(py::init<>())
        .def_readwrite("moderate_elevation", &ClosureRiskConfig::moderate_elevation)
        .def_readwrite("high_elevation", &ClosureRiskConfig::high_elevation)
        .def_readwrite("severe_elevation", &ClosureRiskConfig::severe_elevation)
        .def_static("defaults", &ClosureRiskConfig::defaults);

    // edge_tiers is returned by value and converted anew on each access; tier_fraction is bound
    // directly and takes a tier.
    py::class_<ClosureRiskData>(m, "ClosureRiskData")
        .def_property_readonly("edge_tiers", [](const ClosureRiskData& r) { return r.edge_tiers; })
        .def("tier_fraction", &ClosureRiskData::tier_fraction, py::arg("tier"));

    m.def(
        "classify_closure_risk",
        [](const ArrayGraph* graph, const ElevationData* elevation, const TextList& edge_labels,
           const ClosureRiskConfig* config) {
            const char* who = "classify_closure_risk";
            // edge_labels goes through the TextList conversion and defaults to an empty list; the
            // config default, ClosureRiskConfig::defaults(), is converted once, when the function
            // is defined.
            return classify_closure_risk(not_none(graph, who, "graph"), not_none(elevation, who, "elevation"),
                                         edge_labels.items, not_none(config, who, "config"));
        },
        py::arg("graph"), py::arg("elevation"), py::arg("edge_labels") = TextList{},
        py::arg("config") = ClosureRiskConfig::defaults(), "Classify closure risk tier for every edge");
    m.def(
        "seasonal_weight_multipliers",
        [](const ClosureRiskData* risk, double tier1, double tier2, double tier3) {
            // The three multipliers default to 1.0, 1.5 and 3.0 and are passed on in tier order.
            return seasonal_weight_multipliers(not_none(risk, "seasonal_weight_multipliers", "risk"), tier1, tier2,
                                               tier3);
        },
        py::arg("risk"), py::arg("tier1_multiplier") = 1.0, py::arg("tier2_multiplier") = 1.5,
        py::arg("tier3_multiplier") = 3.0, "Compute seasonal weight multipliers from closure risk tiers");
}

}  // namespace tovrin::bindings
