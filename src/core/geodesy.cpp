#include "core/geodesy.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

double haversine_m(const Coord& a, const Coord& b) {
    // The order of operations is fixed so results match to the last bit.
    constexpr double k = 0.017453292519943295;
    const double s1 = std::sin(((b.lat - a.lat) * k) * 0.5);
    const double s2 = std::sin(((b.lon - a.lon) * k) * 0.5);
    const double h = ((std::cos(a.lat * k) * std::cos(b.lat * k)) * s2) * s2 + s1 * s1;
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * 12742000.0;
}

bool point_in_polygon(const Coord& point, const Polygon& polygon) {
    const auto& v = polygon.vertices;
    std::size_t n = v.size();
    if (n < 3) return false;
    if (v[n - 1].lat == v[0].lat && v[n - 1].lon == v[0].lon) --n;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Coord& vi = v[i];
        const Coord& vj = v[j];
        // Edges of constant latitude never pass the first test, so no division by zero.
        if ((vi.lat > point.lat) != (vj.lat > point.lat)) {
            const double x = ((vj.lon - vi.lon) * (point.lat - vi.lat)) / (vj.lat - vi.lat) + vi.lon;
            if (x > point.lon) inside = !inside;
        }
    }
    return inside;
}

PolygonBox polygon_box(const Polygon& polygon) {
    PolygonBox box;
    const auto& v = polygon.vertices;
    if (v.size() < 3) return box;
    box.lat_lo = box.lat_hi = v[0].lat;
    box.lon_lo = box.lon_hi = v[0].lon;
    for (const Coord& c : v) {
        if (!std::isfinite(c.lat) || !std::isfinite(c.lon)) {
            box.unbounded = true;
            return box;
        }
        box.lat_lo = std::min(box.lat_lo, c.lat);
        box.lat_hi = std::max(box.lat_hi, c.lat);
        box.lon_lo = std::min(box.lon_lo, c.lon);
        box.lon_hi = std::max(box.lon_hi, c.lon);
    }
    // The crossing abscissa is off by a few ulps of the longitudes involved at
    // most: east of the widened box no edge counts, west of it every edge with
    // a latitude change counts, and those come in pairs on a closed ring.
    const double margin = 1e-9 * (1.0 + std::fabs(box.lon_lo) + std::fabs(box.lon_hi));
    box.lon_lo -= margin;
    box.lon_hi += margin;
    return box;
}

}  // namespace tovrin
