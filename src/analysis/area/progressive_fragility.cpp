/*
 * Measures how an area degrades as its arcs are removed step by step. progressive_fragility checks
 * the configuration, cuts out the subgraph inside the boundary polygon, and lists that subgraph's
 * arcs in original node ids as removal candidates. It then fixes how many arcs to remove and hands
 * the candidates to the greedy-fragility, greedy-betweenness or Monte Carlo strategy. The strategy
 * returns a curve of mean composite scores per removal level, plus the removal order.
 * summarize_progressive_curve then derives the area under that curve, the first level past the
 * critical threshold, and the largest jump between levels.
 */
#include "analysis/area/progressive_fragility.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/area/progressive_strategies.h"
#include "analysis/area/sampled_path_context.h"
#include "core/array_graph.h"
#include "core/hierarchy_graph_match.h"
#include "core/setting_checks.h"
#include "core/subgraph.h"

namespace tovrin {

// Walks the subgraph in node and row order and maps both ends of each arc back to original ids.
// Parallel arcs produce duplicate pairs, which are kept.
std::vector<NodePair> subgraph_edge_list(const ArrayGraph& subgraph, const std::vector<uint32_t>& new_to_original) {
    std::vector<NodePair> out;
    out.reserve(subgraph.edge_count());
    const uint32_t n = subgraph.node_count();
    if (new_to_original.size() < n) throw std::invalid_argument("subgraph_edge_list: one original id per node is needed");
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = subgraph.offsets()[u]; e < subgraph.offsets()[u + 1]; ++e)
            out.emplace_back(new_to_original[u], new_to_original[subgraph.targets()[e]]);
    return out;
}

uint32_t progressive_removal_count(uint32_t candidates, uint32_t k_max, float k_max_fraction) {
    if (candidates == 0) return 0;
    uint32_t k = k_max;
    if (k_max_fraction > 0.0f) {
        // Single precision, truncated; a product beyond the 32-bit range
        // (+inf included) saturates instead of overflowing the conversion.
        const float product = static_cast<float>(candidates) * k_max_fraction;
        k = product >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(product);
    }
    return std::min(candidates - 1, k);
}

void summarize_progressive_curve(ProgressiveFragilityResult& r, const ProgressiveFragilityConfig& config) {
    if (r.curve.empty()) return;
    const uint32_t k = r.k_max_used;
    double sum = 0.0;
    for (const KLevelResult& l : r.curve) sum += l.mean_composite;
    r.auc_raw = sum;
    // The sum is divided by k + 1, the number of levels from 0 to k, whatever the curve's actual
    // length.
    r.auc_normalized = sum / (static_cast<double>(k) + 1.0);
    r.critical_k = -1;
    if (k == 0) {
        r.auc_excess = 0.0;
        r.jump_detected = false;
        r.jump_at_k = -1;
        r.jump_magnitude = 0.0;
        return;
    }
    const double m0 = r.curve[0].mean_composite;
    // This is the area above a flat line at level 0's mean, divided by the number of removed arcs.
    // For example, with k = 2 and means 0, 0.2 and 0.4, it is (0.6 - 3 x 0) / 2 = 0.3.
    r.auc_excess = (sum - (static_cast<double>(k) + 1.0) * m0) / static_cast<double>(k);
    // Capping the loop bound keeps both scans inside a curve that is shorter than k + 1 levels.
    const std::size_t last = std::min<std::size_t>(k, r.curve.size() - 1);
    for (std::size_t i = 1; i <= last; ++i)
        if (r.curve[i].mean_composite > config.critical_k_threshold) {
            r.critical_k = static_cast<int32_t>(i);
            break;
        }
    // The jump threshold is relative to the level-0 mean, floored at 0.01 so that a zero baseline
    // still needs a step above 0.01 x delta. Because the comparison is strict, the first of
    // several equal largest steps wins.
    const double tau = std::max(0.01, m0) * config.jump_detection_delta;
    for (std::size_t i = 1; i <= last; ++i) {
        const double d = r.curve[i].mean_composite - r.curve[i - 1].mean_composite;
        if (d > tau && d > r.jump_magnitude) {
            r.jump_magnitude = d;
            r.jump_detected = true;
            r.jump_at_k = static_cast<int32_t>(i);
        }
    }
}

ProgressiveFragilityResult progressive_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index,
                                                 const ProgressiveFragilityConfig& config) {
    // An unknown strategy is refused only once there is an area to run it on.
    const SelectionStrategy strategy = config.selection_strategy;
    check_member(config.recompute_mode, "progressive_fragility");
    // A NaN compares false everywhere: it took no level as critical, no step
    // as a jump, and a NaN fraction fell back on k_max.
    check_not_nan(config.critical_k_threshold, "progressive_fragility", "critical_k_threshold");
    check_not_nan(config.jump_detection_delta, "progressive_fragility", "jump_detection_delta");
    check_not_nan(config.k_max_fraction, "progressive_fragility", "k_max_fraction");
    if (config.base_config.boundary.vertices.size() < 3)
        throw std::invalid_argument("progressive_fragility: boundary polygon must have at least 3 vertices");
    if (config.k_max == 0 && !(config.k_max_fraction > 0.0f))
        throw std::invalid_argument("progressive_fragility: k_max must be > 0 or k_max_fraction must be > 0");
    if (strategy == SelectionStrategy::MONTE_CARLO && config.monte_carlo_runs == 0)
        throw std::invalid_argument("progressive_fragility: monte_carlo_runs must be > 0 for MONTE_CARLO strategy");
    if (strategy != SelectionStrategy::GREEDY_FRAGILITY && config.base_config.od_sample_count == 0)
        throw std::invalid_argument("progressive_fragility: od_sample_count must be > 0 for MC/greedy-betweenness");
    // Only the county index of the greedy-fragility order weighs its terms.
    if (strategy == SelectionStrategy::GREEDY_FRAGILITY)
        check_weights(config.base_config.weights, "progressive_fragility", "base_config.weights");
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "progressive_fragility");
    check_has_coordinates(graph, "progressive_fragility");

    ProgressiveFragilityResult result;
    result.strategy_used = strategy;
    // With fewer than two nodes inside the boundary, the result returns with only strategy_used
    // set.
    const SubgraphResult subgraph = extract_subgraph(graph, config.base_config.boundary);
    if (!subgraph.graph || subgraph.graph->node_count() < 2) return result;
    result.subgraph_nodes = subgraph.graph->node_count();
    result.subgraph_edges = static_cast<uint32_t>(subgraph.graph->edge_count());
    const std::vector<NodePair> candidates = subgraph_edge_list(*subgraph.graph, subgraph.new_to_original);
    // With fewer than two candidates, no arc can be removed while still keeping one.
    if (candidates.size() < 2) return result;

    const uint32_t k = progressive_removal_count(static_cast<uint32_t>(candidates.size()), config.k_max,
                                                 config.k_max_fraction);
    if (k == 0) return result;
    result.k_max_used = k;
    // The strategies receive the settled count in k_max with the fraction zeroed, so they cannot
    // derive a different count from the fraction.
    ProgressiveFragilityConfig run = config;
    run.k_max = k;
    run.k_max_fraction = 0.0f;

    ProgressiveStrategyFn strategy_fn;
    switch (strategy) {
        case SelectionStrategy::GREEDY_FRAGILITY:
            // The greedy-fragility strategy takes no subgraph argument, so this lambda adapts it
            // to the shared signature.
            strategy_fn = [](const ArrayGraph& g, const ContractionResult& c, const ShortcutIndex& s,
                             const ProgressiveFragilityConfig& cfg, const std::vector<NodePair>& cand,
                             const SubgraphResult&, double base) {
                return greedy_fragility_strategy(g, c, s, cfg, cand, base);
            };
            break;
        case SelectionStrategy::GREEDY_BETWEENNESS:
            strategy_fn = greedy_betweenness_strategy;
            break;
        case SelectionStrategy::MONTE_CARLO:
            strategy_fn = monte_carlo_strategy;
            break;
        default:
            throw std::invalid_argument("progressive_fragility: unknown selection strategy");
    }
    ProgressiveFragilityResult out = strategy_fn(graph, ch, shortcut_index, run, candidates, subgraph, 0.0);
    result.curve = std::move(out.curve);
    result.removal_sequence = std::move(out.removal_sequence);
    // Level 0 is forced to k 0 and a mean of 0, so m0 in the summary is 0 and the jump threshold
    // becomes 0.01 x delta.
    if (!result.curve.empty()) {
        result.curve[0].k = 0;
        result.curve[0].mean_composite = 0.0;
    }
    // The summary reads only the thresholds, so passing the original config instead of `run` makes
    // no difference.
    summarize_progressive_curve(result, config);
    return result;
}

}  // namespace tovrin
