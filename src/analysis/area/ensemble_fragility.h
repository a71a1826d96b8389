#pragma once
// How far to trust one county index: its spread over seeds (ensemble) and
// how much it moves when the composite's weights change (one at a time).

#include <cstdint>
#include <vector>

#include "analysis/area/county_fragility.h"

namespace tovrin {

struct EnsembleConfig {
    CountyFragilityConfig base_config;
    uint32_t num_runs = 20;
    uint64_t base_seed = 42;  // run i uses base_seed + i
};

struct UncertaintyResult {
    std::vector<CountyFragilityResult> ensemble;
    double mean_composite = 0.0;
    double std_composite = 0.0;
    double min_composite = 0.0;
    double max_composite = 0.0;
    double composite_p25 = 0.0;
    double composite_p50 = 0.0;
    double composite_p75 = 0.0;
    double coefficient_of_variation = 0.0;
};

struct WeightSensitivityConfig {
    CountyFragilityConfig base_config;
    double perturbation_range = 0.2;
    uint32_t grid_points = 5;
};

struct WeightSensitivityResult {
    double sensitivity_bridge = 0.0;
    double sensitivity_connectivity = 0.0;
    double sensitivity_accessibility = 0.0;
    double sensitivity_fragility = 0.0;
    double composite_min = 0.0;
    double composite_max = 0.0;
    std::vector<CountyFragilityWeights> weight_grid;
    std::vector<double> composite_values;
};

// num_runs must be at least 1, the weights finite and the graph must have node
// coordinates, through which every run finds its area (std::invalid_argument).
UncertaintyResult ensemble_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                     const ShortcutIndex& shortcut_index, const EnsembleConfig& config);

// grid_points must be at least 2, the weights finite, perturbation_range
// finite, not negative and small enough that no perturbed weight overflows,
// and the graph must have node coordinates (std::invalid_argument). The weights change
// only the final weighted sum, so one county computation yields every
// composite of the grid, bit for bit as separate runs would.
WeightSensitivityResult weight_sensitivity(const ArrayGraph& graph, const ContractionResult& ch,
                                           const ShortcutIndex& shortcut_index,
                                           const WeightSensitivityConfig& config);

}  // namespace tovrin
