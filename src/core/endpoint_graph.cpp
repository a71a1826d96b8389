/*
 * Builds an ArrayGraph from edges given as coordinate pairs. Each endpoint is snapped to a grid
 * with spacing 10^-precision, and endpoints landing in one cell become one node, numbered in order
 * of first appearance and keeping the first coordinate seen. Each edge is checked, then yields one
 * arc, or two opposite arcs when undirected. The arc lists go to the ArrayGraph constructor
 * together with one coordinate per node.
 */
#include "core/endpoint_graph.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/random.h"

namespace tovrin {

namespace {

constexpr const char* WHO = "graph_from_endpoints";

// A grid cell holds both coordinates scaled and rounded to integers; two endpoints share a node
// exactly when both integers match.
struct GridKey {
    int64_t lat;
    int64_t lon;
    bool operator==(const GridKey& o) const { return lat == o.lat && lon == o.lon; }
};

// Neighbouring grid cells must not collide in buckets.
struct GridKeyHash {
    std::size_t operator()(const GridKey& k) const {
        // Mixing the longitude before combining avoids a plain XOR, under which (a, b) and (b, a)
        // would always share a hash.
        return static_cast<std::size_t>(mix64(static_cast<uint64_t>(k.lat) ^ mix64(static_cast<uint64_t>(k.lon))));
    }
};

// Round half to even (the default rounding mode) and refuse values a signed
// 64-bit key cannot hold, which a cast would turn into undefined behaviour.
int64_t snap(double value, double scale, std::size_t edge, int32_t precision) {
    // At precision 3, 12.345678 scales to 12345.678 and snaps to 12346, while an exact half such
    // as 2.5 snaps to 2.
    const double r = std::nearbyint(value * scale);
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    // Written as a negated range test so that a NaN or infinite product also throws.
    if (!(r >= -LIMIT && r < LIMIT))
        throw std::invalid_argument(std::string(WHO) + ": coordinate " + std::to_string(value) + " of edge " +
                                    std::to_string(edge) + " does not fit the grid at precision " +
                                    std::to_string(precision));
    return static_cast<int64_t>(r);
}

void check_finite(const Coord& c, std::size_t edge, const char* which) {
    if (!std::isfinite(c.lat) || !std::isfinite(c.lon))
        throw std::invalid_argument(std::string(WHO) + ": " + which + " coordinate of edge " + std::to_string(edge) +
                                    " is not finite");
}

}  // namespace

std::shared_ptr<ArrayGraph> graph_from_endpoints(const std::vector<Coord>& src_coords,
                                                 const std::vector<Coord>& tgt_coords,
                                                 const std::vector<double>& weights,
                                                 int32_t precision, bool directed) {
    const std::size_t m = src_coords.size();
    if (tgt_coords.size() != m || weights.size() != m)
        throw std::invalid_argument(std::string(WHO) + ": src_coords, tgt_coords and weights must have the same length (got " +
                                    std::to_string(m) + ", " + std::to_string(tgt_coords.size()) + ", " +
                                    std::to_string(weights.size()) + ")");
    // A negative precision gives coarse cells: precision -2 makes scale 0.01, so cells are 100
    // units wide. A precision whose power overflows to +inf is refused.
    const double scale = std::pow(10.0, static_cast<double>(precision));
    if (!std::isfinite(scale))
        throw std::invalid_argument(std::string(WHO) + ": precision " + std::to_string(precision) +
                                    " is too large for a coordinate grid");
    // Undirected edges become two arcs each, so the count is checked in 64 bits before it reaches
    // 32-bit offsets.
    const uint64_t arc_count = directed ? static_cast<uint64_t>(m) : 2 * static_cast<uint64_t>(m);
    if (arc_count > std::numeric_limits<uint32_t>::max())
        throw std::overflow_error(std::string(WHO) + ": " + std::to_string(arc_count) +
                                  " arcs do not fit 32-bit offsets");

    std::unordered_map<GridKey, uint32_t, GridKeyHash> node_of;
    node_of.reserve(m);
    std::vector<Coord> coords;
    // Arcs in generation order; the counting sort below keeps it within rows.
    std::vector<uint32_t> tails, heads;
    std::vector<double> arc_weights;
    tails.reserve(arc_count);
    heads.reserve(arc_count);
    arc_weights.reserve(arc_count);

    auto node_for = [&](const Coord& c, std::size_t edge) -> uint32_t {
        const GridKey key{snap(c.lat, scale, edge, precision), snap(c.lon, scale, edge, precision)};
        auto it = node_of.find(key);
        if (it != node_of.end()) return it->second;
        // The largest id must stay below 2^32 - 1 so the node count fits u32 too.
        if (coords.size() >= std::numeric_limits<uint32_t>::max())
            throw std::overflow_error(std::string(WHO) + ": too many distinct endpoints for 32-bit node ids");
        const auto id = static_cast<uint32_t>(coords.size());
        node_of.emplace(key, id);
        coords.push_back(c);  // the first endpoint as given, not snapped
        return id;
    };

    // The source is resolved before the target, so on edge 0 with two distinct cells the source
    // gets id 0 and the target id 1.
    for (std::size_t i = 0; i < m; ++i) {
        check_finite(src_coords[i], i, "source");
        check_finite(tgt_coords[i], i, "target");
        check_weight(weights[i], WHO);
        const uint32_t s = node_for(src_coords[i], i);
        const uint32_t t = node_for(tgt_coords[i], i);
        tails.push_back(s);
        heads.push_back(t);
        arc_weights.push_back(weights[i]);
        if (!directed) {
            tails.push_back(t);
            heads.push_back(s);
            arc_weights.push_back(weights[i]);
        }
    }
    // Swapping with an empty map releases the cell index's memory before the graph is built;
    // clear() alone need not free the buckets.
    std::unordered_map<GridKey, uint32_t, GridKeyHash>().swap(node_of);

    // The guard in node_for caps the number of distinct cells at 2^32 - 1, so this cast cannot
    // wrap.
    const uint32_t n = static_cast<uint32_t>(coords.size());
    return std::make_shared<ArrayGraph>(n, tails, std::move(heads), std::move(arc_weights), std::move(coords));
}

}  // namespace tovrin
