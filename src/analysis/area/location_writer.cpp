/*
 * Turns a location fragility result into a GeoJSON FeatureCollection with exactly one feature: a
 * Point at `center` carrying the result's headline risks and counts as properties. The curve, the
 * per-sector values and the removal sequence are left out.
 */
#include "analysis/area/location_writer.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/area/location_fragility.h"
#include "core/array_graph.h"
#include "core/geodesy.h"

namespace tovrin {

nlohmann::json location_fragility_to_geojson(const LocationFragilityResult& result, Coord center) {
    nlohmann::json properties = {
        {"type", "center"},
        {"isolation_risk", result.isolation_risk},
        {"baseline_isolation_risk", result.baseline_isolation_risk},
        {"auc_normalized", result.auc_normalized},
        {"directional_coverage", result.directional_coverage},
        {"directional_asymmetry", result.directional_asymmetry},
        {"reachable_nodes", result.reachable_nodes},
        {"sp_edges_total", result.sp_edges_total},
        {"sp_edges_removed", result.sp_edges_removed},
    };
    // A centre that is not finite has no position, and GeoJSON no NaN: the
    // feature keeps its properties with a null geometry.
    nlohmann::json geometry = nullptr;
    if (is_finite(center))
        geometry = {{"type", "Point"}, {"coordinates", nlohmann::json::array({center.lon, center.lat})}};
    nlohmann::json feature = {
        {"type", "Feature"},
        {"geometry", std::move(geometry)},
        {"properties", std::move(properties)},
    };
    // The collection always holds exactly one feature, so a reader can take features[0] directly.
    return {{"type", "FeatureCollection"}, {"features", nlohmann::json::array({std::move(feature)})}};
}

}  // namespace tovrin
