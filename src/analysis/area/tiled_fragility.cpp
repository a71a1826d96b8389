/*
 * Runs the location fragility analysis at the centre of every tile of a latitude-longitude box and
 * summarises the isolation risk across the tiles. Settings are checked first, then the tile size
 * is turned into degree steps, the grid's centres are laid out row by row, each tile is analysed
 * in parallel, and one pass collects the mean, minimum, maximum and the location of the highest
 * risk.
 */
#include "analysis/area/tiled_fragility.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/contraction_hierarchy.h"
#include "core/parallel.h"
#include "core/setting_checks.h"

namespace tovrin {

namespace {

constexpr double PI = 3.141592653589793;

// ceil(span / step) as a tile count, 0 becoming 1.
uint32_t tile_count(double span, double step, const char* what) {
    // For example, a 0.5-degree span with 16 km tiles (step about 0.1437 degrees) gives 3.48, so 4
    // tiles.
    const double count = std::ceil(span / step);
    // Below 1 (a degenerate box, or a step that is not positive near the
    // poles) and NaN give one tile; the cast below needs a value in range.
    if (!(count >= 1.0)) return 1;
    if (count > 4294967295.0)
        throw std::invalid_argument(std::string("tiled_fragility_analysis: too many tile ") + what);
    return static_cast<uint32_t>(count);
}

}  // namespace

TiledFragilityResult tiled_fragility_analysis(const ArrayGraph& graph, const ContractionResult& ch,
                                              const TileConfig& config) {
    const char* who = "tiled_fragility_analysis";
    check_location_config(config.location_config, who, "location_config.");
    if (ch.num_nodes() != graph.node_count())
        throw std::invalid_argument(std::string(who) + ": the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    " nodes but the graph has " + std::to_string(graph.node_count()));
    check_finite(config.min_lat, who, "min_lat");
    check_finite(config.max_lat, who, "max_lat");
    check_finite(config.min_lon, who, "min_lon");
    check_finite(config.max_lon, who, "max_lon");
    if (config.max_lat < config.min_lat || config.max_lon < config.min_lon)
        throw std::invalid_argument(std::string(who) + ": box maximum below its minimum");
    check_positive_finite(config.tile_size_meters, who, "tile_size_meters");
    check_has_coordinates(graph, who);

    // A degree of latitude is taken as 111320 m.
    const double dlat = config.tile_size_meters / 111320.0;
    const double mid = (config.min_lat + config.max_lat) * 0.5 * PI / 180.0;
    // Longitude steps widen with the cosine of the box's middle latitude, so one step serves the
    // whole box.
    const double dlon = config.tile_size_meters / (111320.0 * std::cos(mid));
    TiledFragilityResult result;
    result.rows = tile_count(config.max_lat - config.min_lat, dlat, "rows");
    result.cols = tile_count(config.max_lon - config.min_lon, dlon, "columns");
    // Multiplied in 64 bits so that the product cannot wrap before the 32-bit check.
    const uint64_t count = static_cast<uint64_t>(result.rows) * result.cols;
    if (count > 0xFFFFFFFFull)
        throw std::invalid_argument(std::string(who) + ": the tile count " + std::to_string(count) +
                                    " does not fit 32 bits");

    result.tiles.resize(count);
    for (uint32_t i = 0; i < result.rows; ++i)
        for (uint32_t j = 0; j < result.cols; ++j)
            result.tiles[static_cast<std::size_t>(i) * result.cols + j].center =
                Coord(config.min_lat + (i + 0.5) * dlat, config.min_lon + (j + 0.5) * dlon);

    // Each task writes only its own tile, so no locking is needed; threads are used only for more
    // than 4 tiles.
    parallel_for_each(
        count,
        [&](std::size_t t) {
            LocationFragilityConfig tile_config = config.location_config;
            tile_config.center = result.tiles[t].center;
            result.tiles[t].fragility = location_fragility(graph, ch, tile_config);
        },
        count > 4);

    double sum = 0.0, hi = 0.0, lo = 1.0;
    for (const TileResult& tile : result.tiles) {
        const double r = tile.fragility.isolation_risk;
        // Strictly greater keeps the first tile in row order among equal maxima; if no risk is
        // above 0, max_risk_location keeps its default value.
        if (r > hi) {
            hi = r;
            result.max_risk_location = tile.center;
        }
        if (r < lo) lo = r;
        sum += r;
    }
    result.max_isolation_risk = hi;
    result.min_isolation_risk = lo;
    // count is at least 1, because each dimension has at least one tile.
    result.mean_isolation_risk = sum / static_cast<double>(count);
    return result;
}

}  // namespace tovrin
