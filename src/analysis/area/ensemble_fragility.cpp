#include "analysis/area/ensemble_fragility.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/array_graph.h"
#include "core/setting_checks.h"
#include "core/statistics.h"

namespace tovrin {

namespace {

// Relative change j of g, from -r to +r.
double perturbation(double r, uint32_t j, uint32_t g) {
    return ((r + r) * static_cast<double>(j)) / static_cast<double>(g - 1) - r;
}

// The weights of one run before normalising: weight i scaled by 1 + p, 0
// when that is negative.
std::array<double, 4> scaled_weights(const std::array<double, 4>& base, int i, double p) {
    std::array<double, 4> v = base;
    v[i] = std::max((1.0 + p) * base[i], 0.0);
    return v;
}

double weight_sum(const std::array<double, 4>& v) { return ((v[0] + v[1]) + v[2]) + v[3]; }

// The weights of one run: the scaled weights divided by their sum when it is
// above 0.
std::array<double, 4> perturbed_weights(const std::array<double, 4>& base, int i, double p) {
    std::array<double, 4> v = scaled_weights(base, i, p);
    const double S = weight_sum(v);
    if (S > 0.0)
        for (double& x : v) x /= S;
    return v;
}

// A range that is not finite or is negative means nothing; one so large that
// the grid, a scaled weight, their sum or a sensitivity's divisor overflows
// would turn the runs' weights into NaN or all 0. Each scaled weight and sum
// is largest at one end of the grid (+r for a positive weight, -r for a
// negative one).
void check_perturbation_range(const WeightSensitivityConfig& config, const std::array<double, 4>& base) {
    const char* who = "weight_sensitivity";
    const double r = config.perturbation_range;
    check_finite_not_negative(r, who, "perturbation_range");
    const uint32_t g = config.grid_points;
    for (int i = 0; i < 4; ++i)
        for (uint32_t j : {0u, g - 1}) {
            const std::array<double, 4> v = scaled_weights(base, i, perturbation(r, j, g));
            if (!std::isfinite(weight_sum(v)) || !std::isfinite((r + r) * base[i]))
                throw std::invalid_argument(std::string(who) +
                                            ": perturbation_range is too large: the perturbed weights overflow");
        }
}

}  // namespace

UncertaintyResult ensemble_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                     const ShortcutIndex& shortcut_index, const EnsembleConfig& config) {
    const char* who = "ensemble_fragility";
    if (config.num_runs == 0) throw std::invalid_argument(std::string(who) + ": num_runs must be at least 1");
    check_weights(config.base_config.weights, who, "base_config.weights");
    check_has_coordinates(graph, who);
    UncertaintyResult u;
    u.ensemble.resize(config.num_runs);
    for (uint32_t i = 0; i < config.num_runs; ++i) {
        CountyFragilityConfig run = config.base_config;
        run.seed = config.base_seed + i;
        u.ensemble[i] = county_fragility_index(graph, ch, shortcut_index, run, nullptr, who);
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
    const char* who = "weight_sensitivity";
    if (config.grid_points < 2) throw std::invalid_argument(std::string(who) + ": grid_points must be at least 2");
    const CountyFragilityWeights& bw = config.base_config.weights;
    check_weights(bw, who, "base_config.weights");
    const std::array<double, 4> base = {bw.bridge_weight, bw.connectivity_weight, bw.accessibility_weight,
                                        bw.fragility_weight};
    check_perturbation_range(config, base);
    check_has_coordinates(graph, who);
    const uint32_t g = config.grid_points;
    const double r = config.perturbation_range;

    // Every run differs only in its weights, which enter after the terms.
    const CountyFragilityResult core =
        county_fragility_index(graph, ch, shortcut_index, config.base_config, nullptr, who);
    const CompositeTerms terms = core.subgraph_nodes > 0 ? composite_terms(core) : CompositeTerms{};
    const bool empty_area = core.subgraph_nodes == 0;

    WeightSensitivityResult w;
    w.composite_min = 1.0;
    w.composite_max = 0.0;
    double sens[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        double hi = 0.0, lo = 1.0;
        for (uint32_t j = 0; j < g; ++j) {
            const std::array<double, 4> v = perturbed_weights(base, i, perturbation(r, j, g));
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
