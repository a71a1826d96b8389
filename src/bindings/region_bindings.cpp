// Regions, boundary loaders, border summaries and coarsening.

#include <memory>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "geo/border_edges.h"
#include "geo/coarsening.h"
#include "geo/geojson_regions.h"
#include "geo/regions.h"

namespace tovrin::bindings {

// Classes are registered ahead of the functions that take or return them, and AssignmentConfig,
// GeoJSONLoadConfig and CoarseningConfig before the default arguments built from them.
void register_regions(py::module_& m) {
    py::class_<AssignmentConfig>(m, "AssignmentConfig")
        .def(py::init<>())
        .def_readwrite("seed", &AssignmentConfig::seed);

    // Named so def_text can add the two string fields; boundary holds a Polygon, whose class is
    // registered by register_polygons.
    py::class_<RegionSpec> spec(m, "RegionSpec");
    spec.def(py::init<>());
    def_text(spec, "region_id", &RegionSpec::region_id);
    def_text(spec, "label", &RegionSpec::label);
    // pybind11's def_readwrite getter returns a class-type member as a reference tied to its
    // owner, so assigning spec.boundary.vertices changes this spec's own polygon.
    spec.def_readwrite("boundary", &RegionSpec::boundary);

    // The vectors come back as copies on each access, while regions goes through record_views with
    // the assignment object itself.
    py::class_<RegionAssignment>(m, "RegionAssignment")
        .def_property_readonly("region_index", [](const RegionAssignment& a) { return a.region_index; })
        .def_property_readonly("regions",
                               [](py::object self) { return record_views(std::move(self), &RegionAssignment::regions); })
        .def_property_readonly("region_node_counts", [](const RegionAssignment& a) { return a.region_node_counts; })
        .def_readonly("unassigned_count", &RegionAssignment::unassigned_count)
        .def(
            "region_id_of",
            [](const RegionAssignment& a, const Id& node) {
                // The node argument arrives as an Id and is turned into a plain index by take,
                // given the method and argument names, before the lookup.
                return a.region_id_of(node.take("RegionAssignment.region_id_of", "node"));
            },
            py::arg("node"));

    // Named so def_text can bind the two property-name strings that travel with the config into
    // load_regions_geojson.
    py::class_<GeoJSONLoadConfig> geojson_config(m, "GeoJSONLoadConfig");
    geojson_config.def(py::init<>());
    def_text(geojson_config, "region_id_property", &GeoJSONLoadConfig::region_id_property);
    def_text(geojson_config, "label_property", &GeoJSONLoadConfig::label_property);

    m.def(
        "assign_nodes_to_regions",
        [](const ArrayGraph* graph, const std::vector<RegionSpec>& regions, const AssignmentConfig* config) {
            const char* who = "assign_nodes_to_regions";
            // regions is converted from a Python sequence into a vector of RegionSpec for the
            // call, so a None there is rejected by pybind11's list conversion as a TypeError, not
            // by not_none.
            return assign_nodes_to_regions(not_none(graph, who, "graph", "Graph"), regions,
                                           not_none(config, who, "config", "AssignmentConfig"));
        },
        py::arg("graph"), py::arg("regions"), py::arg("config") = AssignmentConfig(),
        "Assign graph nodes to geographic boundary regions");

    // The path string passes straight through to the loader; only the config is checked for None.
    m.def(
        "load_regions_geojson",
        [](const std::string& geojson_path, const GeoJSONLoadConfig* config) {
            return load_regions_geojson(geojson_path,
                                        not_none(config, "load_regions_geojson", "config", "GeoJSONLoadConfig"));
        },
        py::arg("geojson_path"), py::arg("config") = GeoJSONLoadConfig(), "Load boundary regions from a GeoJSON file");

    // Takes the same two arguments as summarize_border_edges below and checks them the same way.
    m.def(
        "boundary_nodes",
        [](const ArrayGraph* graph, const RegionAssignment* assignment) {
            const char* who = "boundary_nodes";
            return boundary_nodes(not_none(graph, who, "graph", "Graph"),
                                  not_none(assignment, who, "assignment", "RegionAssignment"));
        },
        py::arg("graph"), py::arg("assignment"), "Find nodes at region boundaries");

    // The TIGER loaders are bound to the library functions directly with only the path argument,
    // so nothing sits in between to check or rename it.
    m.def("load_tiger_counties", &load_tiger_counties, py::arg("geojson_path"),
          "Load TIGER county boundaries (GEOID/NAMELSAD)");
    m.def("load_tiger_states", &load_tiger_states, py::arg("geojson_path"),
          "Load TIGER state boundaries (STATEFP/NAME)");
    m.def("load_tiger_cbsas", &load_tiger_cbsas, py::arg("geojson_path"), "Load TIGER CBSA boundaries (CBSAFP/NAME)");
    // Places carry the county property names: the very same function.
    m.def("load_tiger_places", &load_tiger_counties, py::arg("geojson_path"),
          "Load TIGER place boundaries (GEOID/NAMELSAD)");
    // Urban areas have a loader of their own, unlike places, which reuse the county loader.
    m.def("load_tiger_urban_areas", &load_tiger_urban_areas, py::arg("geojson_path"),
          "Load TIGER urban area boundaries (UACE10/NAME10)");

    // Default-constructible and writable so Python can build a pair itself, unlike the summaries
    // and result below, which are read-only.
    py::class_<RegionPair>(m, "RegionPair")
        .def(py::init<>())
        .def_readwrite("region_a", &RegionPair::region_a)
        .def_readwrite("region_b", &RegionPair::region_b);

    // Read-only per-pair totals as produced by summarize_border_edges; Python can inspect but not
    // change them.
    py::class_<BorderEdgeSummary>(m, "BorderEdgeSummary")
        .def_readonly("regions", &BorderEdgeSummary::regions)
        .def_readonly("edge_count", &BorderEdgeSummary::edge_count)
        .def_readonly("total_weight", &BorderEdgeSummary::total_weight)
        .def_readonly("min_weight", &BorderEdgeSummary::min_weight)
        .def_readonly("max_weight", &BorderEdgeSummary::max_weight);

    py::class_<BorderEdgeResult>(m, "BorderEdgeResult")
        .def_readonly("total_border_edges", &BorderEdgeResult::total_border_edges)
        .def_readonly("connected_pairs", &BorderEdgeResult::connected_pairs)
        .def_readonly("unassigned_edges", &BorderEdgeResult::unassigned_edges);

    // Its BorderEdgeResult is the border input that build_reduced_geography_graph and
    // coarsen_graph both require.
    m.def(
        "summarize_border_edges",
        [](const ArrayGraph* graph, const RegionAssignment* assignment) {
            const char* who = "summarize_border_edges";
            return summarize_border_edges(not_none(graph, who, "graph", "Graph"),
                                          not_none(assignment, who, "assignment", "RegionAssignment"));
        },
        py::arg("graph"), py::arg("assignment"), "Summarize edges crossing region boundaries");

    // Field defaults come from the C++ struct; the default config of coarsen_graph is one instance
    // built at registration.
    py::class_<CoarseningConfig>(m, "CoarseningConfig")
        .def(py::init<>())
        .def_readwrite("compute_centroids", &CoarseningConfig::compute_centroids)
        .def_readwrite("min_border_edges", &CoarseningConfig::min_border_edges);

    // graph comes from owned_graph_of as in ReducedGraph; the per-region vectors are copied on
    // each read.
    py::class_<CoarseningResult>(m, "CoarseningResult")
        .def_property_readonly("graph", &owned_graph_of<CoarseningResult>)
        .def_property_readonly("region_labels", [](const CoarseningResult& r) { return r.region_labels; })
        .def_property_readonly("region_ids", [](const CoarseningResult& r) { return r.region_ids; })
        .def_property_readonly("node_counts", [](const CoarseningResult& r) { return r.node_counts; })
        .def_property_readonly("internal_edge_counts",
                               [](const CoarseningResult& r) { return r.internal_edge_counts; });

    // Needs both the RegionAssignment and a BorderEdgeResult, the latter from
    // summarize_border_edges; a None for any of the four arguments is refused through not_none.
    m.def(
        "coarsen_graph",
        [](const ArrayGraph* graph, const RegionAssignment* assignment, const BorderEdgeResult* border_edges,
           const CoarseningConfig* config) {
            const char* who = "coarsen_graph";
            return coarsen_graph(not_none(graph, who, "graph", "Graph"),
                                 not_none(assignment, who, "assignment", "RegionAssignment"),
                                 not_none(border_edges, who, "border_edges", "BorderEdgeResult"),
                                 not_none(config, who, "config", "CoarseningConfig"));
        },
        py::arg("graph"), py::arg("assignment"), py::arg("border_edges"), py::arg("config") = CoarseningConfig(),
        "Coarsen graph by collapsing regions to single nodes");
}

}  // namespace tovrin::bindings
