/*
 * Turns a GeoJSON FeatureCollection into RegionSpecs, taking each feature's id and label from
 * configured properties and its boundary from one ring of [lon, lat] positions.
 * load_regions_geojson reads one JSON value and hands it to parse_region_features, which calls
 * read_polygon_ring per feature; the TIGER loaders only fix the two property names. Unusable
 * features are skipped, while non-numeric coordinates, an over-deep id or bad JSON throw.
 */
#include "geo/geojson_regions.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/file_access.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

double position_number(const json& v) {
    // get<double>() would also take a boolean; a coordinate must be a number.
    if (!v.is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    return v.get<double>();
}

// The JSON writer recurses once per nesting level, so an identifier nested a
// hundred thousand levels deep would overflow the stack; the walk here does not.
bool nested_deeper_than(const json& value, std::size_t limit) {
    // Depth counts containers from the root at 0: with a limit of 256, 256 nested arrays pass and
    // 257 return true; scalars never count.
    std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth >= limit) return true;
        for (const json& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

constexpr std::size_t MAX_ID_NESTING = 256;

}  // namespace

Polygon read_polygon_ring(const json& ring) {
    Polygon p;
    // A ring that is neither array nor object gives an empty polygon, which the caller drops for
    // having under three vertices.
    if (!ring.is_array() && !ring.is_object()) return p;
    for (const json& position : ring) {
        // Positions of fewer than two members are skipped; a third member such as an altitude is
        // ignored.
        if ((!position.is_array() && !position.is_object()) || position.size() < 2) continue;
        // An object of two or more members fails here, as the JSON reader's
        // numeric index on an object does.
        const double lon = position_number(position[0]);
        const double lat = position_number(position[1]);
        // GeoJSON order is [lon, lat], so [-122.4, 37.8] becomes Coord(37.8, -122.4).
        p.vertices.emplace_back(lat, lon);
    }
    return p;
}

std::vector<RegionSpec> parse_region_features(const json& document, const GeoJSONLoadConfig& config) {
    std::vector<RegionSpec> out;
    // A document that is not an object, or has no features array, gives no regions rather than an
    // error.
    if (!document.is_object()) return out;
    const auto features = document.find("features");
    if (features == document.end() || !features->is_array()) return out;
    for (const json& feature : *features) {
        if (!feature.is_object()) continue;
        const auto geometry_it = feature.find("geometry");
        const auto properties_it = feature.find("properties");
        // Both members must exist; a properties member that is not an object leaves id and label
        // empty.
        if (geometry_it == feature.end() || properties_it == feature.end()) continue;
        const json& geometry = *geometry_it;
        const json& properties = *properties_it;

        // value() on a geometry that is not an object (null, say) throws.
        const std::string type = geometry.value("type", std::string());

        std::string region_id;
        std::string label;
        if (properties.is_object()) {
            const auto id = properties.find(config.region_id_property);
            if (id != properties.end() && !id->is_null()) {
                if (id->is_string()) {
                    region_id = id->get<std::string>();
                } else {
                    // Non-string ids go through dump(); the depth check first turns a deeply
                    // nested value into a runtime_error instead of deep recursion.
                    if (nested_deeper_than(*id, MAX_ID_NESTING))
                        throw std::runtime_error("load_regions_geojson: property '" + config.region_id_property +
                                                 "' is nested more than " + std::to_string(MAX_ID_NESTING) +
                                                 " levels deep");
                    // A number id 6037 becomes "6037", and an array or object id its compact JSON
                    // text.
                    region_id = id->dump();
                }
            }
            const auto lab = properties.find(config.label_property);
            if (lab != properties.end() && lab->is_string()) label = lab->get<std::string>();
        }

        const json* ring = nullptr;
        const auto coords = geometry.find("coordinates");
        if (coords != geometry.end() && !coords->empty()) {
            if (type == "Polygon") {
                // A Polygon's first ring is its outer ring; holes are dropped.
                ring = &(*coords)[0];
            } else if (type == "MultiPolygon") {
                // Only the first polygon of a MultiPolygon is used, and of it only its outer ring;
                // an empty first polygon skips the feature.
                const json& first = (*coords)[0];
                if (!first.empty()) ring = &first[0];
            }
        }
        if (ring == nullptr) continue;
        Polygon boundary = read_polygon_ring(*ring);
        // Rings with under three vertices are skipped; a GeoJSON-closed ring keeps its repeated
        // closing vertex.
        if (boundary.vertices.size() < 3) continue;
        out.push_back(RegionSpec{std::move(region_id), std::move(label), std::move(boundary)});
    }
    return out;
}

std::vector<RegionSpec> load_regions_geojson(const std::string& geojson_path, const GeoJSONLoadConfig& config) {
    std::ifstream in = open_for_reading(geojson_path, false, "geojson_path", "Cannot open GeoJSON file: ");
    // Any JSON parse error is rethrown as std::runtime_error naming the file.
    const json document = read_checked(in, geojson_path, [&] {
        json d;
        try {
            // The stream form reads one value and leaves whatever follows it.
            in >> d;
        } catch (const json::exception& e) {  // a syntax error or a number no double holds
            throw std::runtime_error("Invalid JSON in GeoJSON file '" + geojson_path + "': " + e.what());
        }
        return d;
    });
    // Regions come back in feature order.
    return parse_region_features(document, config);
}

std::vector<RegionSpec> load_tiger_counties(const std::string& geojson_path) {
    return load_regions_geojson(geojson_path, GeoJSONLoadConfig{"GEOID", "NAMELSAD"});
}

std::vector<RegionSpec> load_tiger_states(const std::string& geojson_path) {
    return load_regions_geojson(geojson_path, GeoJSONLoadConfig{"STATEFP", "NAME"});
}

std::vector<RegionSpec> load_tiger_cbsas(const std::string& geojson_path) {
    return load_regions_geojson(geojson_path, GeoJSONLoadConfig{"CBSAFP", "NAME"});
}

std::vector<RegionSpec> load_tiger_urban_areas(const std::string& geojson_path) {
    return load_regions_geojson(geojson_path, GeoJSONLoadConfig{"UACE10", "NAME10"});
}

}  // namespace tovrin
