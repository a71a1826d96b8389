// The reduced geography graph.

#include <string>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/contraction_hierarchy.h"
#include "geo/reduced_graph.h"

namespace tovrin::bindings {

// The config, with its Centrality enum, is registered before build_reduced_geography_graph because
// that function's default argument is converted to a Python object at registration and needs
// ReducedGraphConfig already known.
void register_reduced_graph(py::module_& m) {
    py::class_<ReducedGraphConfig> config(m, "ReducedGraphConfig");
    // Scoped under the config class, so Python names it ReducedGraphConfig.Centrality; the method
    // field holds one of these three values.
    py::enum_<ReducedGraphConfig::Centrality>(config, "Centrality")
        .value("GEOMETRIC_CENTROID", ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID)
        .value("HIGHEST_DEGREE", ReducedGraphConfig::Centrality::HIGHEST_DEGREE)
        .value("PROVIDED", ReducedGraphConfig::Centrality::PROVIDED);
    config.def(py::init<>()).def_readwrite("method", &ReducedGraphConfig::method);
    // precomputed_centrals goes through def_id_list rather than def_readwrite, unlike the plain
    // method and seed fields around it.
    def_id_list(config, "precomputed_centrals", &ReducedGraphConfig::precomputed_centrals);
    config.def_readwrite("seed", &ReducedGraphConfig::seed);

    // graph comes from owned_graph_of; the mapping vectors are copied on every access, so reading
    // central_of inside a loop rebuilds the whole list each time.
    py::class_<ReducedGraph>(m, "ReducedGraph")
        .def_property_readonly("graph", &owned_graph_of<ReducedGraph>)
        .def_property_readonly("node_region", [](const ReducedGraph& r) { return r.node_region; })
        .def_property_readonly("is_central", [](const ReducedGraph& r) { return r.is_central; })
        .def_property_readonly("central_of", [](const ReducedGraph& r) { return r.central_of; })
        .def_property_readonly("reduced_to_original", [](const ReducedGraph& r) { return r.reduced_to_original; })
        .def_property_readonly("original_to_reduced", [](const ReducedGraph& r) { return r.original_to_reduced; })
        .def("valid", &ReducedGraph::valid);

    // config defaults to one ReducedGraphConfig built at registration; an explicit None still
    // reaches not_none and is refused rather than falling back to that default.
    m.def(
        "build_reduced_geography_graph",
        [](const ArrayGraph* graph, const ContractionResult* ch, const RegionAssignment* assignment,
           const BorderEdgeResult* border, const ReducedGraphConfig* config) {
            // One name string shared by all five not_none checks, so any refusal names this call.
            const char* who = "build_reduced_geography_graph";
            return build_reduced_geography_graph(not_none(graph, who, "graph", "Graph"), not_none(ch, who, "ch", "CH"),
                                                 not_none(assignment, who, "assignment", "RegionAssignment"),
                                                 not_none(border, who, "border", "BorderEdgeResult"),
                                                 not_none(config, who, "config", "ReducedGraphConfig"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("assignment"), py::arg("border"),
        py::arg("config") = ReducedGraphConfig(),
        "Build a reduced graph from a RegionAssignment (adapter over build_reduced_graph)");
}

}  // namespace tovrin::bindings
