/*
 * Thins every edge polyline of an EdgeGeometry with an iterative Douglas-Peucker pass and rebuilds
 * its offsets and points from the survivors, so offsets stay prefix sums into the new points.
 * Distances are Euclidean in degrees, with latitude and longitude weighted alike.
 */
#include "geo/edge_geometry.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovrin {

std::vector<Coord> douglas_peucker(const Coord* p, std::size_t count, double tolerance) {
    // Two or fewer points have nothing to drop.
    if (count <= 2) return std::vector<Coord>(p, p + count);
    std::vector<char> kept(count, 0);
    kept[0] = kept[count - 1] = 1;
    // A stack of index ranges stands in for recursion, so a long polyline cannot exhaust the call
    // stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, count - 1}};
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        const double dlat = p[b].lat - p[a].lat;
        const double dlon = p[b].lon - p[a].lon;
        const double q = dlat * dlat + dlon * dlon;
        double best = 0.0;
        std::size_t best_i = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            double flat = p[a].lat, flon = p[a].lon;
            // Coinciding endpoints (q = 0) leave the foot at p[a]; otherwise t is clamped onto the
            // segment. Example: a=(0,0), b=(0,2), i=(1,1) gives t=0.5, foot (0,1), d=1.
            if (q > 0.0) {
                double t = ((p[i].lat - p[a].lat) * dlat + (p[i].lon - p[a].lon) * dlon) / q;
                t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
                flat += t * dlat;
                flon += t * dlon;
            }
            const double d = std::sqrt((p[i].lat - flat) * (p[i].lat - flat) + (p[i].lon - flon) * (p[i].lon - flon));
            if (d > best) {
                best = d;
                best_i = i;
            }
        }
        // Strict: a NaN tolerance, or a farthest point exactly at tolerance, ends the split; equal
        // distances keep the lowest index.
        if (best > tolerance) {
            kept[best_i] = 1;
            stack.emplace_back(a, best_i);
            stack.emplace_back(best_i, b);
        }
    }
    std::vector<Coord> out;
    for (std::size_t i = 0; i < count; ++i)
        if (kept[i]) out.push_back(p[i]);
    return out;
}

void append_geometry_offset(std::vector<uint32_t>& offsets, std::size_t point_count, const char* who) {
    if (point_count > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error(std::string(who) + ": more than 4294967295 polyline points");
    // Pushes point_count itself, so callers pass the running total.
    offsets.push_back(static_cast<uint32_t>(point_count));
}

EdgeGeometry simplify_edge_geometry(const EdgeGeometry& geometry, double tolerance) {
    if (geometry.offsets.size() < 2 || tolerance <= 0.0) return geometry;
    EdgeGeometry out;
    out.offsets.reserve(geometry.offsets.size());
    out.offsets.push_back(0);
    const std::size_t edges = geometry.edge_count();
    for (std::size_t e = 0; e < edges; ++e) {
        const Span<Coord> line = geometry.polyline(e);
        const std::vector<Coord> kept = douglas_peucker(line.ptr, line.count, tolerance);
        out.points.insert(out.points.end(), kept.begin(), kept.end());
        out.offsets.push_back(static_cast<uint32_t>(out.points.size()));
    }
    return out;
}

}  // namespace tovrin
