#pragma once
// What a simplification costs routing: stretch of sampled origin-destination
// routes, pairs that lose their connection, and bridges that survive.

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "geo/simplification_result.h"

namespace tovrin {

// Searches farther than this (in weight units) find no surviving node.
inline constexpr double SIMPLIFIED_NODE_SEARCH_RADIUS = 600.0;

// The surviving node for original node u: its own new id (offset 0), or the
// first surviving node a forward search within the radius settles, with its
// distance as the offset; (INVALID_ID, +inf) when there is none.
std::pair<uint32_t, double> map_to_simplified_node(uint32_t u, const ArrayGraph& original,
                                                   const std::unordered_map<uint32_t, uint32_t>& original_to_new);

// Samples up to `samples` connected pairs of the original graph (at most three
// draws per sample, MT19937-64 seeded with `seed`) and routes them in both
// graphs. `ch` must be the hierarchy of `original` (std::invalid_argument when
// its node count differs). Fills every field of the report except `stages`.
DegradationReport measure_degradation(const ArrayGraph& original, const ContractionResult& ch,
                                      const ArrayGraph& simplified,
                                      const std::unordered_map<uint32_t, uint32_t>& original_to_new,
                                      uint32_t samples, uint64_t seed);

}  // namespace tovrin
