// The non-road network loaders: each returns (Graph, capacity list), the
// OpenFlights variant also the per-node IATA codes.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "loaders/caida_itdk.h"
#include "loaders/gtfs.h"
#include "loaders/openflights.h"
#include "loaders/power_grid.h"

namespace tovrin::bindings {

namespace {

// The graph becomes shared once it reaches Python.
py::tuple network_tuple(LoadedNetwork loaded) {
    // loaded.first is moved out, so after this line the LoadedNetwork no longer owns the graph;
    // the shared pointer, and Python once it is cast, keep it alive.
    std::shared_ptr<ArrayGraph> graph(std::move(loaded.first));
    // The capacity vector becomes a Python list in the second slot. It has zero length for the
    // loaders whose docstrings say empty capacity.
    return py::make_tuple(py::cast(graph), py::cast(loaded.second));
}

}  // namespace

// The enumeration and the configuration classes are registered ahead of the loader functions that
// take them as arguments.
void register_network_loaders(py::module_& m) {
    py::enum_<ItdkLinkExpansion>(m, "ItdkLinkExpansion")
        .value("CLIQUE", ItdkLinkExpansion::CLIQUE)
        .value("STAR", ItdkLinkExpansion::STAR);
    // Paths kept in a configuration are read back as str, so they are
    // checked like any stored text.
    py::class_<ItdkConfig> itdk_config(m, "ItdkConfig");
    itdk_config.def(py::init<>());
    def_text(itdk_config, "nodes_path", &ItdkConfig::nodes_path);
    def_text(itdk_config, "links_path", &ItdkConfig::links_path);
    def_text(itdk_config, "nodes_geo_path", &ItdkConfig::nodes_geo_path);
    // expansion takes one of the two ItdkLinkExpansion values registered above.
    itdk_config.def_readwrite("expansion", &ItdkConfig::expansion)
        .def_readwrite("drop_placeholder_nodes", &ItdkConfig::drop_placeholder_nodes);
    // Default-constructible, with one read-write capacity per listed mode; a GtfsConfig holds one
    // of these.
    py::class_<GtfsCapacityModel>(m, "GtfsCapacityModel")
        .def(py::init<>())
        .def_readwrite("bus", &GtfsCapacityModel::bus)
        .def_readwrite("tram", &GtfsCapacityModel::tram)
        .def_readwrite("subway", &GtfsCapacityModel::subway)
        .def_readwrite("rail", &GtfsCapacityModel::rail)
        .def_readwrite("ferry", &GtfsCapacityModel::ferry)
        .def_readwrite("lift", &GtfsCapacityModel::lift)
        .def_readwrite("other", &GtfsCapacityModel::other);
    py::class_<GtfsConfig> gtfs_config(m, "GtfsConfig");
    gtfs_config.def(py::init<>());
    def_text(gtfs_config, "dir", &GtfsConfig::dir);
    // capacity_model is a class-typed member bound with def_readwrite, whose getter returns a
    // reference into the config, so config.capacity_model.bus = x changes the config itself.
    gtfs_config.def_readwrite("capacity_model", &GtfsConfig::capacity_model)
        .def_readwrite("window_hours", &GtfsConfig::window_hours);

    // Each path arrives already converted from str to std::string, and each loader returns the
    // (Graph, capacity) tuple built by network_tuple.
    m.def(
        "load_gridsfm_network", [](const std::string& path) { return network_tuple(load_gridsfm_network(path)); },
        py::arg("model_json_path"), "Load a GridSFM power-grid model JSON -> (Graph, capacity in MVA).");
    m.def(
        "load_opfdata_graph", [](const std::string& path) { return network_tuple(load_opfdata_graph(path)); },
        py::arg("json_path"), "Load an OPFData example JSON -> (Graph, capacity in MVA).");
    m.def(
        "load_openflights_network",
        [](const std::string& airports_path, const std::string& routes_path, bool collapse_parallel,
           bool drop_codeshare) {
            // Both filters default to true in Python; no code list is passed here, unlike the _ex
            // variant below.
            return network_tuple(load_openflights_network(airports_path, routes_path, collapse_parallel,
                                                          drop_codeshare));
        },
        py::arg("airports_path"), py::arg("routes_path"), py::arg("collapse_parallel") = true,
        py::arg("drop_codeshare") = true,
        "Load OpenFlights airports.dat + routes.dat -> (Graph, empty capacity).");
    m.def(
        "load_openflights_network_ex",
        [](const std::string& airports_path, const std::string& routes_path, bool collapse_parallel,
           bool drop_codeshare) {
            // Filled through the out pointer while loading; per the docstring it maps each node to
            // its IATA code.
            std::vector<std::string> codes;
            py::tuple pair = network_tuple(
                load_openflights_network(airports_path, routes_path, collapse_parallel, drop_codeshare, &codes));
            // The first two slots of the plain pair are reused, so the _ex result is the plain
            // result with the decoded code list appended as a third element.
            return py::make_tuple(pair[0], pair[1], decoded_text_list(codes));
        },
        py::arg("airports_path"), py::arg("routes_path"), py::arg("collapse_parallel") = true,
        py::arg("drop_codeshare") = true,
        "OpenFlights load that also returns node->IATA codes for the T-100 overlay.");
    m.def(
        "load_caida_itdk",
        [](const ItdkConfig* config) {
            // A None config reaches the body as null and is refused by not_none, which names the
            // call and argument, before load_caida_itdk runs.
            return network_tuple(load_caida_itdk(not_none(config, "load_caida_itdk", "config")));
        },
        py::arg("config"), "Load a CAIDA ITDK release (ItdkConfig) -> (Graph, empty capacity).");
    m.def(
        "load_gtfs_network",
        [](const GtfsConfig* config) {
            return network_tuple(load_gtfs_network(not_none(config, "load_gtfs_network", "config")));
        },
        py::arg("config"), "Load a GTFS feed directory (GtfsConfig) -> (Graph, capacity in persons/hr).");
}

}  // namespace tovrin::bindings
