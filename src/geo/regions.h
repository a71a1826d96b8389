#pragma once
// Regions (named boundary polygons) and the assignment of every node of a
// graph to the first region whose boundary contains it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/array_graph.h"
#include "core/geodesy.h"

namespace tovrin {

struct RegionSpec {
    std::string region_id;  // a GEOID, a state code, ...
    std::string label;      // human-readable name
    Polygon boundary;       // (lat, lon) ring; the outer ring when loaded from GeoJSON
};

struct AssignmentConfig {
    uint64_t seed = 42;  // kept for callers; the assignment is deterministic and ignores it
};

struct RegionAssignment {
    std::vector<int32_t> region_index;         // per node: index into regions, -1 when unassigned
    std::vector<RegionSpec> regions;           // region i is regions[i]
    std::vector<uint32_t> region_node_counts;  // per region
    uint32_t unassigned_count = 0;

    // The region id of the node's region, "" when unassigned. Throws
    // std::out_of_range when node is not below region_index.size().
    const std::string& region_id_of(uint32_t node) const;
};

// Each node with a coordinate goes to the first region, in list order, whose
// boundary contains it (point_in_polygon); the others stay unassigned.
RegionAssignment assign_nodes_to_regions(const ArrayGraph& graph, const std::vector<RegionSpec>& regions,
                                         const AssignmentConfig& config);

// Throws std::invalid_argument "<who>: assignment has N region entries but the
// graph has M nodes" unless the assignment was made for a graph of this size.
void check_assignment_matches(const RegionAssignment& assignment, const ArrayGraph& graph, const char* who);

// Throws std::invalid_argument unless every entry is -1 or a region index
// below region_count (a record built by hand could break this).
void check_region_indices(const std::vector<int32_t>& region_index, std::size_t region_count, const char* who);

}  // namespace tovrin
