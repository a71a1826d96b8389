#pragma once
// Hazard footprints on a graph: per-arc failure probabilities from zones and
// the arcs that lie inside one polygon. An arc lies in a polygon when both of
// its endpoints have a coordinate inside it.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/array_graph.h"
#include "core/geodesy.h"

namespace tovrin {

// A polygon and the probability that an arc inside it fails.
using HazardZone = std::pair<Polygon, double>;

// One value per arc in CSR order: the largest of `baseline` and the
// probabilities of the zones holding both endpoints. Values are passed through
// as given (nothing clamps them to [0, 1]). Throws nothing: a zone only
// raises values, and no value lies above or below NaN, so a NaN baseline
// leaves every entry NaN and a zone of NaN probability changes nothing.
std::vector<double> hazard_edge_probabilities(const ArrayGraph& graph, const std::vector<HazardZone>& zones,
                                              double baseline);

// Every arc whose two endpoints have a coordinate inside `polygon`, as
// (source, target) in CSR order.
std::vector<std::pair<uint32_t, uint32_t>> edges_in_polygon(const ArrayGraph& graph, const Polygon& polygon);

}  // namespace tovrin
