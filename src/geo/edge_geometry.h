#pragma once
// One polyline per edge of a graph, in CSR edge order, and its Douglas-Peucker
// thinning in plain latitude/longitude degrees.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct EdgeGeometry {
    std::vector<uint32_t> offsets;  // edge count + 1 prefix sums into points; empty without geometry
    std::vector<Coord> points;      // all polylines, concatenated in edge order

    std::size_t edge_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    bool empty() const { return offsets.size() < 2; }
    // Valid for e below edge_count().
    Span<Coord> polyline(std::size_t e) const {
        return {points.data() + offsets[e], static_cast<std::size_t>(offsets[e + 1] - offsets[e])};
    }
};

// The kept points of the polyline (always its first and last): a point is kept
// when it lies strictly farther than `tolerance` from the segment of its range.
std::vector<Coord> douglas_peucker(const Coord* points, std::size_t count, double tolerance);

inline std::vector<Coord> douglas_peucker(const std::vector<Coord>& polyline, double tolerance) {
    return douglas_peucker(polyline.data(), polyline.size(), tolerance);
}

// Every polyline thinned; a tolerance of 0 or below returns a copy. Throws
// nothing: no point lies farther than a NaN tolerance, which keeps only the
// endpoints of each polyline.
EdgeGeometry simplify_edge_geometry(const EdgeGeometry& geometry, double tolerance);

// Appends offsets.back() + added to offsets, throwing std::runtime_error
// when the point count no longer fits the 32-bit offsets.
void append_geometry_offset(std::vector<uint32_t>& offsets, std::size_t point_count, const char* who);

}  // namespace tovrin
