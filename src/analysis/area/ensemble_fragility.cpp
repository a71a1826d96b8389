#include "analysis/area/ensemble_fragility.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/array_graph.h"
#include "core/statistics.h"

namespace tovrin {

UncertaintyResult ensemble_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                     const ShortcutIndex& shortcut_index, const EnsembleConfig& config) {
    if (config.num_runs == 0)
        throw std::invalid_argument("ensemble_fragility: num_runs must be at least 1");
    check_has_coordinates(graph, "ensemble_fragility");
    UncertaintyResult u;
    u.ensemble.resize(config.num_runs);
    for (uint32_t i = 0; i < config.num_runs; ++i) {
        CountyFragilityConfig run = config.base_config;
        run.seed = config.base_seed + i;
        u.ensemble[i] = county_fragility_index(graph, ch, shortcut_index, run);
    }
    std::vector<double> runs;
    runs.reserve(config.num_runs);
    for (const CountyFragilityResult& r : u.ensemble) runs.push_back(r.composite_index);
    const RunSummary summary = summarize_runs(std::move(runs));
    const std::vector<double>& s = summary.sorted;
    u.mean_composite = summary.mean;
    u.std_composite = summary.std_dev;
    u.min_composite = s.front();
    u.max_composite = s.back();
    u.composite_p25 = sorted_percentile(s, 25);
    u.composite_p50 = summary.p50;
    u.composite_p75 = sorted_percentile(s, 75);
    if (u.mean_composite > 0.0) u.coefficient_of_variation = u.std_composite / u.mean_composite;
    return u;
}

WeightSensitivityResult weight_sensitivity(const ArrayGraph& graph, const ContractionResult& ch,
                                           const ShortcutIndex& shortcut_index,
                                           const WeightSensitivityConfig& config) {
    if (config.grid_points < 2)
        throw std::invalid_argument("weight_sensitivity: grid_points must be at least 2");
    check_has_coordinates(graph, "weight_sensitivity");
    const uint32_t g = config.grid_points;
    const double r = config.perturbation_range;

    // Every run differs only in its weights, which enter after the terms.
    const CountyFragilityResult core = county_fragility_index(graph, ch, shortcut_index, config.base_config);
    const CompositeTerms terms = core.subgraph_nodes > 0 ? composite_terms(core) : CompositeTerms{};
    const bool empty_area = core.subgraph_nodes == 0;

    const CountyFragilityWeights& bw = config.base_config.weights;
    const double base[4] = {bw.bridge_weight, bw.connectivity_weight, bw.accessibility_weight, bw.fragility_weight};
    WeightSensitivityResult w;
    w.composite_min = 1.0;
    w.composite_max = 0.0;
    double sens[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        double hi = 0.0, lo = 1.0;
        for (uint32_t j = 0; j < g; ++j) {
            const double p = ((r + r) * static_cast<double>(j)) / static_cast<double>(g - 1) - r;
            double v[4] = {base[0], base[1], base[2], base[3]};
            v[i] = (1.0 + p) * base[i];
            if (v[i] < 0.0) v[i] = 0.0;
            const double S = ((v[0] + v[1]) + v[2]) + v[3];
            if (S > 0.0)
                for (double& x : v) x /= S;
            const CountyFragilityWeights nw{v[0], v[1], v[2], v[3]};
            // An empty area is the zero result whatever the weights.
            const double c = empty_area ? 0.0 : combine_terms(terms, nw);
            w.weight_grid.push_back(nw);
            w.composite_values.push_back(c);
            w.composite_min = std::min(w.composite_min, c);
            w.composite_max = std::max(w.composite_max, c);
            hi = std::max(hi, c);
            lo = std::min(lo, c);
        }
        const double span = (r + r) * base[i];
        sens[i] = span > 0.0 ? (hi - lo) / span : 0.0;
    }
    w.sensitivity_bridge = sens[0];
    w.sensitivity_connectivity = sens[1];
    w.sensitivity_accessibility = sens[2];
    w.sensitivity_fragility = sens[3];
    return w;
}

}  // namespace tovrin
