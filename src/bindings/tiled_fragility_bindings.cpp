// Tiled fragility: location fragility over a grid of tile centres.

#include <utility>

#include "analysis/area/tiled_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

void register_tiled_fragility(py::module_& m) {
    // location_config is a nested record; def_readwrite returns it as a reference into the
    // TileConfig, so setting one of its fields from Python changes this config.
    py::class_<TileConfig>(m, "TileConfig")
        .def(py::init<>())
        .def_readwrite("min_lat", &TileConfig::min_lat)
        .def_readwrite("max_lat", &TileConfig::max_lat)
        .def_readwrite("min_lon", &TileConfig::min_lon)
        .def_readwrite("max_lon", &TileConfig::max_lon)
        .def_readwrite("tile_size_meters", &TileConfig::tile_size_meters)
        .def_readwrite("location_config", &TileConfig::location_config);

    // A tile's centre and its location fragility result, both read-only.
    py::class_<TileResult>(m, "TileResult")
        .def_readonly("center", &TileResult::center)
        .def_readonly("fragility", &TileResult::fragility);

    // tiles go through record_views, so its items refer to the result's own tile records and keep
    // the result alive; the remaining fields summarise isolation risk over the grid.
    py::class_<TiledFragilityResult>(m, "TiledFragilityResult")
        .def_property_readonly("tiles",
                               [](py::object self) { return record_views(std::move(self), &TiledFragilityResult::tiles); })
        .def_readonly("rows", &TiledFragilityResult::rows)
        .def_readonly("cols", &TiledFragilityResult::cols)
        .def_readonly("mean_isolation_risk", &TiledFragilityResult::mean_isolation_risk)
        .def_readonly("max_isolation_risk", &TiledFragilityResult::max_isolation_risk)
        .def_readonly("min_isolation_risk", &TiledFragilityResult::min_isolation_risk)
        .def_readonly("max_risk_location", &TiledFragilityResult::max_risk_location);

    m.def(
        "tiled_fragility_analysis",
        [](const ArrayGraph* graph, const ContractionResult* ch, const TileConfig* config) {
            // All three arguments are required, and a None raises an error naming
            // tiled_fragility_analysis and the argument; the config is passed as the caller's
            // object, not a copy.
            return tiled_fragility_analysis(not_none(graph, "tiled_fragility_analysis", "graph"),
                                            not_none(ch, "tiled_fragility_analysis", "ch"),
                                            not_none(config, "tiled_fragility_analysis", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("config"),
        "Run location_fragility across a spatial grid for fragility field mapping");
}

}  // namespace tovrin::bindings
