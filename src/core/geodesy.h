#pragma once
// Great-circle distance and the point-in-polygon test, on degrees directly.

#include <cmath>
#include <optional>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct Polygon {
    std::vector<Coord> vertices;  // one ring; repeating the first vertex at the end is optional
};

// Clamps its intermediate term into [0, 1], so a NaN coordinate comes out at
// distance 0, not NaN: searches for a nearest point skip !is_finite points.
double haversine_m(const Coord& a, const Coord& b);
inline bool is_finite(const Coord& c) { return std::isfinite(c.lat) && std::isfinite(c.lon); }
// A node has a position when it has a coordinate and both its numbers are
// finite: a NaN or infinite one places it nowhere.
inline bool has_position(const std::optional<Coord>& c) { return c && is_finite(*c); }
bool point_in_polygon(const Coord& point, const Polygon& polygon);

// A box around a ring outside of which point_in_polygon is false for every
// point, NaN points included, so a cheap test can skip the ray test without
// changing any answer. Latitude bounds are exact (the ray test only compares
// latitudes); longitude bounds are widened by a margin that covers the
// rounding of the crossing abscissa. A ring with a non-finite vertex is
// unbounded: every point goes on to the ray test.
struct PolygonBox {
    double lat_lo = 0.0;
    double lat_hi = -1.0;  // empty: a ring of fewer than 3 vertices contains nothing
    double lon_lo = 0.0;
    double lon_hi = -1.0;
    bool unbounded = false;

    bool may_contain(const Coord& p) const {
        return unbounded || (p.lat >= lat_lo && p.lat <= lat_hi && p.lon >= lon_lo && p.lon <= lon_hi);
    }
};

PolygonBox polygon_box(const Polygon& polygon);

}  // namespace tovrin
