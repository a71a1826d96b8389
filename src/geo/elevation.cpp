#include "geo/elevation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/file_access.h"
#include "core/graph_io.h"

namespace tovrin {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr char ELEVATION_MAGIC[] = "TELV";
constexpr uint32_t ELEVATION_VERSION = 1;
constexpr int16_t HGT_VOID = -32768;
constexpr uint64_t HGT_BYTES_1201 = 1201ull * 1201ull * 2ull;
constexpr uint64_t HGT_BYTES_3601 = 3601ull * 3601ull * 2ull;

// "N37W123.hgt": the cell whose south-west corner is (a, b). The caller keeps
// |a| <= 90 and |b| <= 180, so the name always fits.
std::string tile_name(int32_t a, int32_t b) {
    char name[32];
    std::snprintf(name, sizeof name, "%c%02d%c%03d.hgt", a >= 0 ? 'N' : 'S', std::abs(a), b >= 0 ? 'E' : 'W',
                  std::abs(b));
    return name;
}

double sample_at(const HgtTile& tile, int32_t r, int32_t c) {
    const int16_t s = tile.samples[static_cast<std::size_t>(r) * static_cast<std::size_t>(tile.size) +
                                   static_cast<std::size_t>(c)];
    return s == HGT_VOID ? NaN : static_cast<double>(s);
}

// Big-endian on disk: on a little-endian host the two bytes of every value
// are swapped, four values per 64-bit word.
void decode_big_endian(int16_t* values, std::size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t x;
        std::memcpy(&x, values + i, 8);
        x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(values + i, &x, 8);
    }
    for (; i < n; ++i) {
        uint16_t x;
        std::memcpy(&x, values + i, 2);
        x = static_cast<uint16_t>((x >> 8) | (x << 8));
        std::memcpy(values + i, &x, 2);
    }
#elif !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
    unsigned char* raw = reinterpret_cast<unsigned char*>(values);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = static_cast<int16_t>(static_cast<uint16_t>((raw[2 * i] << 8) | raw[2 * i + 1]));
#else
    (void)values;
    (void)n;
#endif
}

// Reads into `tile`, reusing its storage: a load keeps one tile buffer for
// all its cells instead of allocating (and faulting in) 25.9 MB per cell.
void read_hgt_into(const std::string& path, int32_t lat, int32_t lon, HgtTile& tile) {
    std::ifstream in = open_for_reading(path, true, "path", "Cannot open HGT file: ");
    const std::optional<uint64_t> bytes = stream_bytes_left(in);
    int32_t size = 0;
    if (bytes && *bytes == HGT_BYTES_1201) {
        size = 1201;
    } else if (bytes && *bytes == HGT_BYTES_3601) {
        size = 3601;
    } else {
        throw std::runtime_error("Unexpected HGT file size: " + path);
    }
    tile.lat = lat;
    tile.lon = lon;
    tile.size = size;
    const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    tile.samples.resize(count);
    // Decoded chunk by chunk while the bytes are still in cache.
    constexpr std::size_t CHUNK = std::size_t{1} << 16;
    for (std::size_t done = 0; done < count;) {
        const std::size_t step = std::min(CHUNK, count - done);
        if (!in.read(reinterpret_cast<char*>(tile.samples.data() + done), static_cast<std::streamsize>(step * 2))) {
            tile.size = 0;
            tile.samples.clear();
            throw std::runtime_error("Failed to read HGT file: " + path);
        }
        decode_big_endian(tile.samples.data() + done, step);
        done += step;
    }
}

// A node waiting for the tile of its cell.
struct CellNode {
    int32_t a;
    int32_t b;
    uint32_t node;
};

}  // namespace

bool ElevationData::has_elevation(uint32_t node) const {
    return node < node_elevation.size() && !std::isnan(node_elevation[node]);
}

double ElevationData::edge_max_elevation(uint32_t u, uint32_t v) const {
    if (u >= node_elevation.size() || v >= node_elevation.size()) return NaN;
    const double a = node_elevation[u];
    const double b = node_elevation[v];
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

ElevationData elevation_from_array(std::vector<double> elevations) {
    ElevationData out;
    out.node_elevation = std::move(elevations);
    return out;
}

HgtTile read_hgt_tile(const std::string& path, int32_t lat, int32_t lon) {
    HgtTile tile;
    read_hgt_into(path, lat, lon, tile);
    return tile;
}

double sample_hgt_bilinear(const HgtTile& tile, double fy, double fx) {
    const int32_t m = tile.size - 1;
    if (m < 0 || tile.samples.size() != static_cast<std::size_t>(tile.size) * static_cast<std::size_t>(tile.size))
        return NaN;
    const double rp = (1.0 - fy) * m;  // row 0 is the northern edge
    const double cp = fx * m;          // column 0 is the western edge
    // Fractions come from lat - floor(lat), so they lie in [0, 1]; the clamp
    // only keeps a caller's stray value inside the tile.
    const int32_t r0 = static_cast<int32_t>(std::clamp(rp, 0.0, static_cast<double>(m)));
    const int32_t c0 = static_cast<int32_t>(std::clamp(cp, 0.0, static_cast<double>(m)));
    const int32_t r1 = std::min(r0 + 1, m);
    const int32_t c1 = std::min(c0 + 1, m);
    const double nw = sample_at(tile, r0, c0);
    const double ne = sample_at(tile, r0, c1);
    const double sw = sample_at(tile, r1, c0);
    const double se = sample_at(tile, r1, c1);
    if (std::isnan(nw)) {
        if (!std::isnan(ne)) return ne;
        if (!std::isnan(sw)) return sw;
        if (!std::isnan(se)) return se;
        return NaN;
    }
    if (std::isnan(ne) || std::isnan(sw) || std::isnan(se)) return nw;
    const double tx = cp - c0;
    const double ty = rp - r0;
    return ((1.0 - tx) * nw + tx * ne) * (1.0 - ty) + ((1.0 - tx) * sw + tx * se) * ty;
}

ElevationData load_srtm_elevation(const ArrayGraph& graph, const std::string& srtm_dir) {
    // A missing tile leaves its nodes NaN, so a missing directory must not look like one.
    check_input_directory(srtm_dir, "srtm_dir", "Cannot open SRTM directory: ");
    ElevationData out;
    out.node_elevation.assign(graph.node_count(), NaN);

    // Nodes are grouped by cell so that each tile (25.9 MB at 3601 samples) is
    // read once, into one buffer that the next cell reuses: one tile resident
    // at a time, one existence check per cell. Every node still gets its own value.
    HgtTile tile;
    std::vector<CellNode> pending;
    for (uint32_t u = 0; u < graph.node_count(); ++u) {
        const std::optional<Coord> c = graph.node_coordinate(u);
        if (!c) continue;
        // A coordinate that is not finite or lies off the globe names no tile.
        if (!(c->lat >= -90.0 && c->lat <= 90.0 && c->lon >= -180.0 && c->lon <= 180.0)) continue;
        pending.push_back({static_cast<int32_t>(std::floor(c->lat)), static_cast<int32_t>(std::floor(c->lon)), u});
    }
    std::sort(pending.begin(), pending.end(), [](const CellNode& x, const CellNode& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        return x.node < y.node;
    });

    for (std::size_t first = 0; first < pending.size();) {
        std::size_t last = first;
        while (last < pending.size() && pending[last].a == pending[first].a && pending[last].b == pending[first].b)
            ++last;
        const int32_t a = pending[first].a;
        const int32_t b = pending[first].b;
        const std::string path = srtm_dir + "/" + tile_name(a, b);
        if (std::filesystem::exists(path)) {
            read_hgt_into(path, a, b, tile);
            for (std::size_t i = first; i < last; ++i) {
                const uint32_t u = pending[i].node;
                const Coord& c = graph.coords()[u];
                out.node_elevation[u] = sample_hgt_bilinear(tile, c.lat - a, c.lon - b);
            }
        }
        first = last;
    }
    return out;
}

void save_elevation(const ElevationData& elevation, const std::string& path) {
    std::ofstream out = open_for_writing(path);
    out.write(ELEVATION_MAGIC, 4);
    write_u32(out, ELEVATION_VERSION);
    write_f64_vector(out, elevation.node_elevation);
    finish_write(out, path);
}

ElevationData load_elevation(const std::string& path) {
    std::ifstream in = open_for_reading(path);
    return read_checked(in, path, [&] {
        read_magic(in, ELEVATION_MAGIC);
        const uint32_t version = read_u32(in);
        if (version != ELEVATION_VERSION)
            throw std::runtime_error("Unsupported elevation version: " + std::to_string(version));
        ElevationData out;
        out.node_elevation = read_f64_vector(in);
        return out;
    });
}

}  // namespace tovrin
