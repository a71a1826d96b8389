#pragma once
// One node per region, joined where the road graph crosses between regions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/array_graph.h"
#include "geo/border_edges.h"
#include "geo/regions.h"

namespace tovrin {

struct CoarseningConfig {
    // 0: a coarse arc takes the pair's lightest crossing arc; 1: the pair's
    // alternate weight instead, where that is positive.
    int32_t weight_mode = 0;
    bool compute_centroids = true;  // coarse node at the mean coordinate of its region's nodes
    uint32_t min_border_edges = 1;  // pairs with fewer crossing arcs stay unjoined
};

struct CoarseningResult {
    std::unique_ptr<ArrayGraph> graph;           // node i is region i; absent without regions
    std::vector<uint32_t> region_coarse_node;    // region i -> coarse node i
    std::vector<std::string> region_labels;
    std::vector<std::string> region_ids;
    std::vector<uint32_t> node_counts;           // the assignment's region_node_counts
    std::vector<uint32_t> internal_edge_counts;  // arcs with both ends in the region
};

// Throws std::invalid_argument when the assignment was made for another graph
// or border_edges names a region the assignment does not have.
CoarseningResult coarsen_graph(const ArrayGraph& graph, const RegionAssignment& assignment,
                               const BorderEdgeResult& border_edges, const CoarseningConfig& config);

}  // namespace tovrin
