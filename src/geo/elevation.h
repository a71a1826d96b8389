#pragma once
// Per-node elevation: from a caller's array, from SRTM .hgt tiles, or from
// the library's elevation file ("TELV").

#include <cstdint>
#include <string>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct ElevationData {
    std::vector<double> node_elevation;  // metres per node; NaN = no data

    // `node` lies inside the array and its value is not NaN.
    bool has_elevation(uint32_t node) const;
    // The larger of the two node values, NaN-aware (one NaN gives the other);
    // NaN when either node lies beyond the array.
    double edge_max_elevation(uint32_t u, uint32_t v) const;
};

// One SRTM tile: size x size big-endian heights, rows from the northern edge,
// each row from west to east; -32768 marks a void.
struct HgtTile {
    int32_t lat = 0;   // southern edge, whole degrees
    int32_t lon = 0;   // western edge
    int32_t size = 0;  // 1201 or 3601
    std::vector<int16_t> samples;
};

ElevationData elevation_from_array(std::vector<double> elevations);

// One value per node of `graph`; nodes without a coordinate, with a
// coordinate outside the globe, or in a cell without a tile file stay NaN.
ElevationData load_srtm_elevation(const ArrayGraph& graph, const std::string& srtm_dir);

HgtTile read_hgt_tile(const std::string& path, int32_t lat, int32_t lon);

// Bilinear height at the fractions of the cell (fy from its southern edge,
// fx from its western edge); voids fall back to a known neighbour.
double sample_hgt_bilinear(const HgtTile& tile, double lat_fraction, double lon_fraction);

void save_elevation(const ElevationData& elevation, const std::string& path);
ElevationData load_elevation(const std::string& path);

}  // namespace tovrin
