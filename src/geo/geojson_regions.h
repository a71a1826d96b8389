#pragma once
// Regions from GeoJSON FeatureCollections of Polygon and MultiPolygon
// features, among them the US Census TIGER boundary files. Each region keeps
// one ring: the outer ring of the feature's first polygon.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/geodesy.h"
#include "geo/regions.h"

namespace tovrin {

struct GeoJSONLoadConfig {
    std::string region_id_property = "GEOID";  // feature property giving RegionSpec::region_id
    std::string label_property = "NAMELSAD";   // feature property giving RegionSpec::label
};

// Reads the first JSON value of the file (text after it is ignored). Throws
// std::runtime_error "Cannot open GeoJSON file: " + path, and the JSON
// reader's errors for malformed documents and ill-typed members.
std::vector<RegionSpec> load_regions_geojson(const std::string& geojson_path, const GeoJSONLoadConfig& config);

std::vector<RegionSpec> load_tiger_counties(const std::string& geojson_path);  // GEOID / NAMELSAD
std::vector<RegionSpec> load_tiger_states(const std::string& geojson_path);    // STATEFP / NAME
std::vector<RegionSpec> load_tiger_cbsas(const std::string& geojson_path);     // CBSAFP / NAME
std::vector<RegionSpec> load_tiger_urban_areas(const std::string& geojson_path);  // UACE10 / NAME10
// Places carry the same property names as counties.
inline std::vector<RegionSpec> load_tiger_places(const std::string& geojson_path) {
    return load_tiger_counties(geojson_path);
}

// The regions of a parsed document; features without a usable ring are skipped.
std::vector<RegionSpec> parse_region_features(const nlohmann::json& document, const GeoJSONLoadConfig& config);

// One GeoJSON ring ([lon, lat] positions) as a (lat, lon) polygon, in file order.
Polygon read_polygon_ring(const nlohmann::json& ring);

}  // namespace tovrin
