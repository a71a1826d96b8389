#pragma once
// The reduced geography graph: one central node per region, every border
// node, spokes between each central and the border nodes of its region
// weighted by hierarchy distances, and the original arcs that cross regions.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/enum_members.h"
#include "core/geodesy.h"
#include "geo/border_edges.h"
#include "geo/regions.h"

namespace tovrin {

struct ReducedGraphConfig {
    enum class Centrality : int32_t { GEOMETRIC_CENTROID = 0, HIGHEST_DEGREE = 1, PROVIDED = 2 };

    Centrality method = Centrality::GEOMETRIC_CENTROID;
    std::vector<uint32_t> precomputed_centrals;  // PROVIDED: one per region, 4294967295 for none
    uint64_t seed = 42;                           // kept for callers; construction is deterministic
};

template <>
struct EnumMembers<ReducedGraphConfig::Centrality> {
    static constexpr const char* name = "ReducedGraphConfig.Centrality";
    static constexpr ReducedGraphConfig::Centrality last = ReducedGraphConfig::Centrality::PROVIDED;
};

// What the reduced graph needs of a region.
struct RegionBoundary {
    std::string region_id;
    Polygon boundary;
};

struct ReducedGraph {
    std::unique_ptr<ArrayGraph> graph;  // absent when there are no regions
    std::vector<std::string> node_region;  // per reduced node: region id of its region
    std::vector<bool> is_central;          // per reduced node
    std::unordered_map<std::string, uint32_t> central_of;  // region id -> reduced id of its central
    std::vector<uint32_t> reduced_to_original;
    std::unordered_map<uint32_t, uint32_t> original_to_reduced;
    // Per pair of region indices (smaller first): the (reduced source, reduced
    // target) of every crossing arc between them, by ascending original
    // source, then CSR order.
    std::unordered_map<RegionPair, std::vector<std::pair<uint32_t, uint32_t>>, RegionPairHash> border_arcs;

    bool valid() const { return graph != nullptr && graph->node_count() > 0; }
};

// Central node of each region, INVALID_ID where a region has none. Throws
// std::invalid_argument for PROVIDED without one entry per region.
std::vector<uint32_t> select_region_centrals(const ArrayGraph& graph, const std::vector<int32_t>& node_region,
                                             const std::vector<RegionBoundary>& regions,
                                             const ReducedGraphConfig& config);

// Nodes with an arc into another region (unassigned nodes never count).
std::unordered_set<uint32_t> collect_border_nodes(const ArrayGraph& graph, const std::vector<int32_t>& node_region);

// `ch` must be the hierarchy of `graph`, node_region one region index (or -1)
// per node; both are checked (std::invalid_argument) unless there are no regions.
// Messages start with `who`, the call that builds the graph.
ReducedGraph build_reduced_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                 const std::vector<int32_t>& node_region, const std::vector<RegionBoundary>& regions,
                                 const ReducedGraphConfig& config, const char* who = "build_reduced_graph");

// build_reduced_graph on the assignment's regions; `border` is not read (the
// border nodes follow from the assignment).
ReducedGraph build_reduced_geography_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                           const RegionAssignment& assignment, const BorderEdgeResult& border,
                                           const ReducedGraphConfig& config);

}  // namespace tovrin
