#pragma once
// What a graph simplification returns: the smaller graph with its id maps and
// polylines, and the report of what it cost routing.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array_graph.h"
#include "geo/edge_geometry.h"

namespace tovrin {

struct DegradationReport {
    struct StageReport {
        std::string stage_name;  // "edge_category_filter", "degree2_contraction" or "ch_level_pruning"
        uint32_t nodes_before = 0;
        uint32_t nodes_after = 0;
        uint32_t edges_before = 0;
        uint32_t edges_after = 0;
    };

    int32_t od_pairs_sampled = 0;
    double max_stretch = 0.0;
    double p99_stretch = 0.0;
    double p95_stretch = 0.0;
    double p90_stretch = 0.0;
    double median_stretch = 0.0;
    double mean_stretch = 0.0;
    int32_t pairs_connected_before = 0;
    int32_t pairs_connected_after = 0;
    int32_t pairs_disconnected = 0;
    double connectivity_ratio = 0.0;
    int32_t original_bridges = 0;
    int32_t preserved_bridges = 0;
    bool all_bridges_preserved = true;
    std::vector<StageReport> stages;
};

struct SimplificationResult {
    std::shared_ptr<ArrayGraph> graph;
    std::vector<uint32_t> new_to_original;                   // simplified id -> original id
    std::unordered_map<uint32_t, uint32_t> original_to_new;  // surviving original id -> simplified id
    uint32_t original_nodes = 0;
    uint32_t original_edges = 0;
    uint32_t simplified_nodes = 0;
    uint32_t simplified_edges = 0;
    DegradationReport degradation;
    EdgeGeometry edge_geometry;  // empty unless polylines were produced
};

}  // namespace tovrin
