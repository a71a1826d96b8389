#pragma once
// A cheap score of a damaged area network: a fixed sample of connected
// origin-destination pairs, each with its intact distance, measured again
// with roads closed. Used by the Monte Carlo and greedy-betweenness strategies
// of progressive elimination.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/area/progressive_fragility.h"
#include "core/incremental_sssp.h"

namespace tovrin {

struct SampledPair {
    uint32_t source = 0;
    uint32_t target = 0;
    double baseline_distance = 0.0;  // finite and positive
};

struct MappedArc {
    uint32_t u = 0;  // node ids of the context's graph
    uint32_t v = 0;
    double weight = 0.0;
};

struct SampledPathContext {
    std::shared_ptr<const AdjacencyGraph> adjacency;  // the graph the context was built from
    std::vector<SampledPair> pairs;                   // in draw order
    std::vector<uint32_t> sources;                    // distinct pair sources, by first appearance
    std::unordered_map<uint32_t, uint32_t> source_index;  // node -> position in sources
    std::shared_ptr<const DistanceTable> baseline;        // intact distances, one row per source
};

// Draws up to `count` pairs (20 when 0) in at most five times as many attempts:
// source and target uniform over the nodes, kept when they differ and the
// target lies at a finite, positive distance (a pair at distance 0 has no
// ratio).
SampledPathContext build_sampled_path_context(const ArrayGraph& graph, uint32_t count, uint64_t seed);

// Distances from `source` skipping the removed roads (SSSP_UNREACHED where none).
std::vector<double> sssp_avoiding(const SampledPathContext& context, uint32_t source, const RoadKeySet& removed);

// Every pair's distance in `current` (one row per context source).
std::vector<double> pair_distances(const SampledPathContext& context, const DistanceTable& current);

// 0.4 * min(1, (mean ratio - 1) / 5) + 0.6 * (share of pairs cut); 0 without pairs.
double degradation_score(const std::vector<SampledPair>& pairs, const std::vector<double>& distances);

// Fills the run statistics of a level from its run values.
void summarize_progressive_level(KLevelResult& level);

ProgressiveFragilityResult monte_carlo_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                const ShortcutIndex& shortcut_index,
                                                const ProgressiveFragilityConfig& config,
                                                const std::vector<NodePair>& candidates,
                                                const SubgraphResult& subgraph, double baseline_composite);

// The fresh result every strategy starts from: K = min(candidates - 1, k_max)
// zeroed levels above level 0, which carries the baseline; with `numbered`
// each level's k is set now, else only on the levels a strategy reaches.
ProgressiveFragilityResult progressive_start(const ProgressiveFragilityConfig& config, std::size_t candidates,
                                             double baseline_composite, bool numbered);

}  // namespace tovrin
