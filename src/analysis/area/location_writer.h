#pragma once
// A location fragility result as GeoJSON for maps.

#include <nlohmann/json_fwd.hpp>

namespace tovrin {

struct Coord;
struct LocationFragilityResult;

// A FeatureCollection with one Point at `center` whose properties are the
// result's risks and counts.
nlohmann::json location_fragility_to_geojson(const LocationFragilityResult& result, Coord center);

}  // namespace tovrin
