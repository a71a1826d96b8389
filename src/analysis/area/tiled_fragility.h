#pragma once
// A risk field: the location analysis at the centre of every square tile of
// a latitude-longitude box, with the field's mean, extremes and hottest tile.

#include <cstdint>
#include <vector>

#include "analysis/area/location_fragility.h"
#include "core/array_graph.h"

namespace tovrin {

class ContractionResult;

struct TileConfig {
    double min_lat = 0.0;
    double max_lat = 0.0;
    double min_lon = 0.0;
    double max_lon = 0.0;
    double tile_size_meters = 16000.0;
    LocationFragilityConfig location_config;  // its center is replaced per tile
};

struct TileResult {
    Coord center;
    LocationFragilityResult fragility;
};

struct TiledFragilityResult {
    std::vector<TileResult> tiles;  // row by row from the south, west to east
    uint32_t rows = 0;
    uint32_t cols = 0;
    double mean_isolation_risk = 0.0;
    double max_isolation_risk = 0.0;
    double min_isolation_risk = 0.0;
    Coord max_risk_location;
};

// Throws std::invalid_argument for a non-finite or inverted box (a box with
// equal edges is one tile), a tile size that is not a positive finite number,
// a tile count that does not fit 32 bits, a graph without node coordinates,
// and the location checks.
TiledFragilityResult tiled_fragility_analysis(const ArrayGraph& graph, const ContractionResult& ch,
                                              const TileConfig& config);

}  // namespace tovrin
