#pragma once
// Brandes edge and node betweenness over Dijkstra searches, and the
// capacity-weighted importance built on its arc scores.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct BetweennessConfig {
    uint32_t sample_sources = 0;  // 0, or >= node count: every node is a source
    double range_limit = 0.0;     // > 0: targets farther than this are ignored; NaN is no limit
    uint64_t seed = 42;           // seed of the source sampling
    bool deterministic = false;   // true: calling thread only, sources in list order
    std::vector<double> edge_capacity;  // empty, or one entry per CSR arc
};

struct BetweennessResult {
    std::vector<double> edge_scores;  // one per CSR arc
    std::vector<double> node_scores;  // one per node
    uint32_t sources_used = 0;
    std::vector<double> criticality;  // edge_scores / edge_capacity, 0 where it is not above 0; empty without capacities
};

// Raw shortest-path counts: no normalisation, no halving. Routes whose lengths
// differ by less than PATH_TIE_TOLERANCE (1e-10) are all shortest, whichever
// the search meets first. Parallel arcs u -> v are separate paths, but the
// share of the paths through u -> v goes whole to the lowest-index arc that
// lies on a shortest path; a self-loop is on no shortest path. The nodes
// joined by cycles of arcs on shortest paths are one place: such a cycle
// weighs less than the tolerance per arc (arcs of weight 0, or nearly). A
// path reaching one reaches all, each is a target, the arcs between them
// carry nothing. The scores are the same bits for every thread count (the
// summation order is fixed); with `deterministic` they are the plain sum
// over the sources in list order. Throws std::invalid_argument when a
// non-empty edge_capacity does not have one entry per arc (a silently missing
// criticality would hide the caller's mistake); a NaN range_limit is no limit
// and a NaN capacity gives its arc a criticality of 0, as one of 0 does.
BetweennessResult edge_betweenness(const ArrayGraph& graph, BetweennessConfig config);

// Element-wise edge_scores x capacity; std::invalid_argument on a length mismatch.
std::vector<double> capacity_weighted_importance(const BetweennessResult& betweenness,
                                                 const std::vector<double>& capacity);

}  // namespace tovrin
