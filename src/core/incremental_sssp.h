#pragma once
// Shortest distances from a few sources while some roads are closed, repaired
// locally as closed roads reopen one at a time. Each engine keeps, per source,
// the distances of the intact network (shared, read-only) and those of the
// network without its closed roads (its own).

#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

// Distance of a node a source cannot reach: half the largest finite double.
// Callers treat anything at least this large as unreachable.
inline constexpr double SSSP_UNREACHED = std::numeric_limits<double>::max() / 2;

// Undirected road key: closing it hides every arc between the two nodes, in
// both directions, parallel arcs included.
inline uint64_t road_key(uint32_t a, uint32_t b) {
    return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}

using RoadKeySet = std::unordered_set<uint64_t>;
// One distance array (over all nodes) per source, in source order.
using DistanceTable = std::vector<std::vector<double>>;

// The outgoing arcs of every node in CSR row order, as flat arrays so the
// searches walk contiguous memory. `node_ids` is the identity when built;
// callers may overwrite it to keep their own id mapping (searches never read it).
struct AdjacencyGraph {
    uint32_t node_count = 0;
    std::vector<uint32_t> offsets{0};
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<uint32_t> node_ids;

    AdjacencyGraph() = default;
    explicit AdjacencyGraph(const ArrayGraph& graph);

    uint32_t arc_begin(uint32_t u) const { return offsets[u]; }
    uint32_t arc_end(uint32_t u) const { return offsets[u + 1]; }
};

// Distances from `source` over every arc whose road key is not in `avoid`
// (SSSP_UNREACHED where none). The source must be a node (checked).
std::vector<double> dijkstra_avoiding(const AdjacencyGraph& graph, uint32_t source, const RoadKeySet& avoid);

class IncrementalSssp {
public:
    // Computes the baseline and then the current distances of every source.
    // Sources must be nodes of the graph (std::out_of_range). With `parallel`
    // the per-source searches spread over threads; results do not depend on it.
    IncrementalSssp(std::shared_ptr<const AdjacencyGraph> graph, std::vector<uint32_t> sources,
                    RoadKeySet removed, bool parallel = true);
    // The same with a baseline computed earlier for these sources over this
    // graph (one row of node_count distances per source, std::invalid_argument
    // otherwise); only the current distances are computed.
    IncrementalSssp(std::shared_ptr<const AdjacencyGraph> graph, std::vector<uint32_t> sources,
                    RoadKeySet removed, std::shared_ptr<const DistanceTable> baseline, bool parallel = true);

    // Intact-network distances of every source, for sharing among engines.
    static std::shared_ptr<const DistanceTable> compute_baseline(const AdjacencyGraph& graph,
                                                                 const std::vector<uint32_t>& sources,
                                                                 bool parallel = true);

    // Reopens the road between u and v and repairs every source's current
    // distances. Only arcs the graph has are relaxed, each direction at the
    // weight of its cheapest arc, so a one-way road never becomes two-way and
    // no distance drops below its intact value. Ends must be nodes
    // (std::out_of_range); a road that was not closed changes nothing.
    void restore_edge(uint32_t u, uint32_t v);

    const AdjacencyGraph& graph() const { return *graph_; }
    const std::vector<uint32_t>& sources() const { return sources_; }
    const RoadKeySet& removed() const { return removed_; }
    const DistanceTable& baseline() const { return *baseline_; }
    const std::shared_ptr<const DistanceTable>& shared_baseline() const { return baseline_; }
    const DistanceTable& current() const { return current_; }

private:
    void compute_current(bool parallel);
    void relax_from(std::vector<double>& dist, uint32_t u, uint32_t v, double w_uv, double w_vu);

    std::shared_ptr<const AdjacencyGraph> graph_;
    std::vector<uint32_t> sources_;
    RoadKeySet removed_;
    // One flag per arc: closed by a removed road. Faster to test in the
    // search than a hash lookup per arc.
    std::vector<uint8_t> closed_arc_;
    std::shared_ptr<const DistanceTable> baseline_;
    DistanceTable current_;
};

}  // namespace tovrin
