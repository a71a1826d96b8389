#pragma once
// Where a graph crosses from one region into another: per-pair summaries of
// the crossing arcs, and the set of nodes on region boundaries.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/array_graph.h"
#include "geo/regions.h"

namespace tovrin {

// An unordered pair of regions, stored with the smaller index first.
struct RegionPair {
    int32_t region_a = 0;
    int32_t region_b = 0;
    bool operator==(const RegionPair& o) const { return region_a == o.region_a && region_b == o.region_b; }
    bool operator!=(const RegionPair& o) const { return !(*this == o); }
};

struct RegionPairHash {
    std::size_t operator()(const RegionPair& p) const {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(p.region_a)) << 32) |
                             static_cast<uint32_t>(p.region_b);
        return std::hash<uint64_t>{}(key);
    }
};

struct BorderEdgeSummary {
    RegionPair regions;       // region_a < region_b
    uint32_t edge_count = 0;  // arcs in either direction
    double total_weight = 0.0;
    double min_weight = 0.0;
    double max_weight = 0.0;
    // A second weight per pair for coarsening's weight mode 1; the summary
    // leaves it 0, so that mode falls back to min_weight.
    double alternate_weight = 0.0;
};

struct BorderEdgeResult {
    std::unordered_map<RegionPair, BorderEdgeSummary, RegionPairHash> pair_summaries;
    uint32_t total_border_edges = 0;
    uint32_t connected_pairs = 0;
    uint32_t unassigned_edges = 0;  // arcs with exactly one unassigned endpoint
};

// Counts per CSR arc: a two-way road between two regions counts twice. The
// assignment must have been made for this graph (std::invalid_argument).
BorderEdgeResult summarize_border_edges(const ArrayGraph& graph, const RegionAssignment& assignment);

// Every unassigned node, and each assigned node with an arc into another region
// (or to an unassigned node) together with the target of its first such arc.
std::unordered_set<uint32_t> boundary_nodes(const ArrayGraph& graph, const RegionAssignment& assignment);

}  // namespace tovrin
