#pragma once
// How easily one place is cut off: arcs on shortest paths from the node
// nearest a point are removed (random orders, highest betweenness first, or
// greedily the most harmful), and the loss of destinations, the detours and
// the compass sectors left without a reachable destination combine into an
// isolation risk between 0 and 1.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/array_graph.h"
#include "core/enum_members.h"
#include "core/geodesy.h"
#include "core/incremental_sssp.h"

namespace tovrin {

class ContractionResult;

enum class SelectionStrategy : int32_t { GREEDY_FRAGILITY = 0, GREEDY_BETWEENNESS = 1, MONTE_CARLO = 2 };

template <>
struct EnumMembers<SelectionStrategy> {
    static constexpr const char* name = "SelectionStrategy";
    static constexpr SelectionStrategy last = SelectionStrategy::MONTE_CARLO;
};

struct LocationFragilityConfig {
    Coord center;
    double radius_meters = 80467.0;
    uint32_t angular_bins = 8;     // compass sectors; must be positive
    float removal_fraction = 0.1f;  // share of the shortest-path arcs to remove; NaN or below 0: all
    uint32_t sample_count = 200;
    SelectionStrategy strategy = SelectionStrategy::MONTE_CARLO;
    uint32_t monte_carlo_runs = 20;
    uint32_t betweenness_samples = 100;
    uint64_t seed = 42;
};

struct LocationKLevel {
    uint32_t k = 0;
    double mean_isolation_risk = 0.0;
    double std_isolation_risk = 0.0;
    double p50 = 0.0;
    double p90 = 0.0;
    double mean_disconnected_frac = 0.0;   // never filled
    double mean_distance_inflation = 0.0;  // never filled
    std::vector<double> run_values;
};

struct LocationFragilityResult {
    double isolation_risk = 0.0;
    std::vector<LocationKLevel> curve;
    double auc_normalized = 0.0;
    double baseline_isolation_risk = 0.0;
    double directional_coverage = 0.0;
    std::vector<double> directional_fragility;
    double directional_asymmetry = 0.0;
    std::vector<std::pair<uint32_t, uint32_t>> removal_sequence;  // full-graph node pairs
    SelectionStrategy strategy_used = SelectionStrategy::MONTE_CARLO;
    uint32_t reachable_nodes = 0;
    uint32_t sp_edges_total = 0;
    uint32_t sp_edges_removed = 0;
    uint32_t subgraph_nodes = 0;
    uint32_t subgraph_edges = 0;
};

// An arc of the working graph on a shortest path from the centre.
struct ShortestPathArc {
    uint32_t u = 0;
    uint32_t v = 0;
    double weight = 0.0;
    uint32_t original_u = 0;
    uint32_t original_v = 0;
};

struct IsolationEvaluation {
    double risk = 0.0;
    double disconnected_fraction = 0.0;
    double inflation = 0.0;
    double uncovered_fraction = 0.0;
    std::vector<double> bin_inflation;
};

// Throws std::invalid_argument for a configuration check_location_config
// refuses, a center with a coordinate that is not finite, a graph without node
// coordinates, and when `ch` is not the hierarchy of `graph` (node counts
// differ). Every failure to find something in a graph with coordinates (a
// tiny area, nothing reachable, no candidate) ends the analysis early with the
// fields filled so far, which the tiled analysis reads as a tile without risk.
LocationFragilityResult location_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                           const LocationFragilityConfig& config);

// The checks of the configuration fields that every tile shares: angular_bins
// 0 and a radius_meters that is not positive and finite (the center is each
// tile's own and is checked by location_fragility).
// `name` comes before each field's name in a message: "" or "location_config.".
void check_location_config(const LocationFragilityConfig& config, const char* who, const std::string& name);

// Number of arcs to remove out of `total` candidates: the single-precision
// ceiling of total x fraction, all of them for a fraction below 0 or above 1
// and for NaN, and at least 1.
uint32_t removal_count(uint32_t total, float fraction);

// A regular octagon of "radius" r metres around `center` (closed ring).
Polygon octagon_around(const Coord& center, double radius_m);

// Arcs u -> v with d[u] + w = d[v] (relative tolerance 1e-6), both ends
// reached, in node and row order. original_u/v come from node_ids.
std::vector<ShortestPathArc> shortest_path_edges(const AdjacencyGraph& adjacency, const std::vector<double>& dist);

// Compass sector (0 = north, clockwise) of `target` seen from `center`.
uint32_t compass_sector(const Coord& center, const Coord& target, uint32_t angular_bins);

IsolationEvaluation evaluate_isolation(const std::vector<double>& current, const std::vector<double>& baseline,
                                       const std::vector<uint32_t>& targets, const std::vector<uint32_t>& bins,
                                       uint32_t angular_bins);

// Risks with the first K - j arcs of `order` removed, for j = 0 .. K. An arc
// is restored only when no arc still removed holds its road.
std::vector<double> run_location_trial(const std::shared_ptr<const AdjacencyGraph>& adjacency, uint32_t centre,
                                       const std::vector<ShortestPathArc>& order, uint32_t K,
                                       const std::vector<uint32_t>& targets, const std::vector<uint32_t>& bins,
                                       uint32_t angular_bins, const std::shared_ptr<const DistanceTable>& baseline);

void summarize_location_level(LocationKLevel& level);

}  // namespace tovrin
