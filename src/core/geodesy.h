#pragma once
// Great-circle distance and the point-in-polygon test, on degrees directly.

#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct Polygon {
    std::vector<Coord> vertices;  // one ring; repeating the first vertex at the end is optional
};

double haversine_m(const Coord& a, const Coord& b);
bool point_in_polygon(const Coord& point, const Polygon& polygon);

}  // namespace tovrin
