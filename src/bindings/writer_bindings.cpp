// Result writers: GeoJSON text and JSON Lines files.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/area/location_fragility.h"
#include "analysis/area/location_writer.h"
#include "analysis/path/result_writers.h"
#include "analysis/path/route_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"

namespace tovrin::bindings {

namespace {

// Compact, UTF-8 kept as is, invalid text an error.
py::str compact(const nlohmann::json& doc) {
    const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return py::str(text);
}

}  // namespace

// Registers three functions on the module. Both GeoJSON functions return the compact text; the
// JSON Lines function writes to a file and returns nothing.
void register_result_writers(py::module_& m) {
    m.def(
        "route_to_geojson",
        [](const ArrayGraph* graph, NodeIdList path, const FragilityResult* fragility) {
            // take is called on an rvalue, so the converted list is used up here; the two names
            // tell it which call and argument it serves.
            const std::vector<uint32_t> ids = std::move(path).take("route_to_geojson", "path");
            // The graph must be given, but fragility defaults to None and reaches route_to_geojson
            // as a null pointer without any check.
            return compact(route_to_geojson(not_none(graph, "route_to_geojson", "graph"), ids, fragility));
        },
        py::arg("graph"), py::arg("path"), py::arg("fragility") = py::none(),
        "Serialize a route path to a GeoJSON LineString Feature (string). If a FragilityResult is supplied, its "
        "bottleneck/distance properties are attached.");

    m.def(
        "location_fragility_to_geojson",
        [](const LocationFragilityResult* result, const Coord* center) {
            // One label is shared so that both argument checks name the same function.
            const char* who = "location_fragility_to_geojson";
            const LocationFragilityResult& r = not_none(result, who, "result");
            return compact(location_fragility_to_geojson(r, not_none(center, who, "center")));
        },
        py::arg("result"), py::arg("center"),
        "Serialize a LocationFragilityResult to a GeoJSON FeatureCollection (string).");

    m.def(
        "write_fragility_jsonl",
        [](const std::vector<FragilityResult>& results, NodePairList od_pairs, const std::string& path) {
            // The pairs are converted before anything is written; matching results to pairs is
            // left to write_fragility_jsonl.
            write_fragility_jsonl(results, std::move(od_pairs).take("write_fragility_jsonl", "od_pairs"), path);
        },
        py::arg("results"), py::arg("od_pairs"), py::arg("path"),
        "Write batch fragility results to JSON Lines (.jsonl). Always available (no Arrow).");
}

}  // namespace tovrin::bindings
