#pragma once
// Staged failure scenarios: every CSR arc has a failure round (the stage at
// which it is lost, NaN when it never fails). Connectivity is weak: an arc
// joins its two endpoints whatever its direction.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct NetworkDisruption {
    // Stage 0 .. R: share of ordered node pairs in different weak components
    // once every arc of stage <= i has failed.
    std::vector<double> severed_fraction;
    // Per arc: first stage at which an endpoint is cut off from the anchor
    // node before the arc itself fails; NaN otherwise.
    std::vector<double> stranded_round;
};

// Largest stage network_disruption accepts for a graph of `edge_count` arcs:
// the curve holds one entry per stage, so its length is kept proportional to
// the input (at least 2^22 stages are always allowed).
uint64_t max_disruption_stage(uint64_t edge_count);

// Throws std::invalid_argument when failure_round does not have one entry per
// arc, or holds a value that is neither NaN nor a stage in
// (-1, max_disruption_stage].
NetworkDisruption network_disruption(const ArrayGraph& graph, const std::vector<double>& failure_round);

// The k-th pair of the sequence (k from 1) removes the first not yet removed
// arc source -> target in CSR order; pairs naming no arc use up a position.
std::vector<double> edge_failure_round(const ArrayGraph& graph,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& removal_sequence);

// Failure rounds from per-arc probabilities, either one random realisation
// (one draw per entry) or every positive probability in exposure order;
// highest probability first, capped at `limit` (negative: no cap) and spread
// over `stages` rounds (below 1: one round each).
std::vector<double> failure_sequence_from_probabilities(const std::vector<double>& edge_probabilities,
                                                        int32_t limit, int32_t stages, uint64_t seed,
                                                        bool exposure_order);

}  // namespace tovrin
