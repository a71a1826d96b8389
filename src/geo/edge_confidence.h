#pragma once
// How well an OpenStreetMap arc is described by its tags, as a score in
// [0, 1], and the weight factor that follows from it.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"
#include "geo/edge_metadata.h"

namespace tovrin {

struct EdgeConfidence {
    std::vector<double> scores;  // one per arc, CSR order

    // 2 - score of the arc; 1.0 for an index beyond the scores.
    double weight_multiplier(uint32_t edge_index) const;
};

// One score per arc of `graph`; arcs beyond a column's end lack that tag.
EdgeConfidence estimate_osm_confidence(const ArrayGraph& graph, const EdgeMetadata& metadata);

// The given scores, unchanged (no clamping, no length check); each must be
// finite (std::invalid_argument).
EdgeConfidence confidence_from_array(std::vector<double> values);

}  // namespace tovrin
