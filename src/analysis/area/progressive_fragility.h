#pragma once
// Progressive elimination: the arcs of an area fail one after another, chosen
// at random, by betweenness or greedily by the county index, and the damaged
// network is scored after each failure. The curve of scores is summarised by
// its area, its excess over the intact level, the first critical level and its
// largest jump.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "analysis/area/county_fragility.h"
#include "analysis/area/location_fragility.h"
#include "core/enum_members.h"
#include "core/subgraph.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

// Only the greedy-fragility strategy reads it.
enum class RecomputeMode : int32_t { FULL_RECOMPUTE = 0, FAST_APPROXIMATE = 1 };

template <>
struct EnumMembers<RecomputeMode> {
    static constexpr const char* name = "RecomputeMode";
    static constexpr RecomputeMode last = RecomputeMode::FAST_APPROXIMATE;
};

struct ProgressiveFragilityConfig {
    CountyFragilityConfig base_config;  // the area and the county-index settings
    SelectionStrategy selection_strategy = SelectionStrategy::MONTE_CARLO;
    uint32_t k_max = 5;            // removals, unless k_max_fraction is above 0
    float k_max_fraction = 0.0f;   // above 0: removals as a share of the candidates
    uint32_t monte_carlo_runs = 50;
    uint64_t base_seed = 42;
    RecomputeMode recompute_mode = RecomputeMode::FULL_RECOMPUTE;
    double critical_k_threshold = 0.7;
    double jump_detection_delta = 0.15;
};

using NodePair = std::pair<uint32_t, uint32_t>;

struct KLevelResult {
    uint32_t k = 0;
    double mean_composite = 0.0;
    double std_composite = 0.0;
    double p25 = 0.0, p50 = 0.0, p75 = 0.0, p90 = 0.0;
    double iqr = 0.0;
    double fraction_disconnected = 0.0;  // share of runs scoring at least 0.99
    std::vector<double> run_values;      // per run, in run order
    NodePair removed_edge{0, 0};         // greedy strategies: the arc removed last
};

struct ProgressiveFragilityResult {
    std::vector<KLevelResult> curve;  // k = 0 .. K
    double auc_raw = 0.0;
    double auc_normalized = 0.0;
    double auc_excess = 0.0;
    int32_t critical_k = -1;
    bool jump_detected = false;
    int32_t jump_at_k = -1;
    double jump_magnitude = 0.0;
    std::vector<NodePair> removal_sequence;  // greedy strategies, full-graph ids
    SelectionStrategy strategy_used = SelectionStrategy::MONTE_CARLO;
    uint32_t subgraph_nodes = 0;
    uint32_t subgraph_edges = 0;
    uint32_t k_max_used = 0;
};

// Candidates are the area's arcs as full-graph (tail, head) pairs; the
// configuration's k_max is the number of removals K.
using ProgressiveStrategyFn = std::function<ProgressiveFragilityResult(
    const ArrayGraph& graph, const ContractionResult& ch, const ShortcutIndex& shortcut_index,
    const ProgressiveFragilityConfig& config, const std::vector<NodePair>& candidates, const SubgraphResult& subgraph,
    double baseline_composite)>;

// Graph, hierarchy and index must belong together (std::invalid_argument), as
// must the configuration's settings (std::invalid_argument with its message),
// and the graph must have the node coordinates the area is found through.
ProgressiveFragilityResult progressive_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index,
                                                 const ProgressiveFragilityConfig& config);

// Every arc of the subgraph in CSR order, as full-graph node pairs.
std::vector<NodePair> subgraph_edge_list(const ArrayGraph& subgraph, const std::vector<uint32_t>& new_to_original);

// Fills the summary fields from the curve, k_max_used and the thresholds.
void summarize_progressive_curve(ProgressiveFragilityResult& result, const ProgressiveFragilityConfig& config);

// Number of removals for n candidates: the fraction's product truncated
// (saturating, so +inf gives every candidate but one) or k_max, at most n - 1.
uint32_t progressive_removal_count(uint32_t candidates, uint32_t k_max, float k_max_fraction);

}  // namespace tovrin
