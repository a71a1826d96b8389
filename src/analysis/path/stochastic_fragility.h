#pragma once
// Fragility under independent random arc failures: Monte Carlo realisations in
// which every arc fails with its own probability, each measured by routing a
// fixed set of probe pairs around the failed arcs.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/enum_members.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

enum class StochasticTarget : int32_t {
    OD_DISTANCE_INFLATION = 0,  // random origins and destinations
    LOCATION_ISOLATION = 1,     // `center` to random destinations
    INTER_REGION = 2,           // the caller's od_pairs
};

template <>
struct EnumMembers<StochasticTarget> {
    static constexpr const char* name = "StochasticTarget";
    static constexpr StochasticTarget last = StochasticTarget::INTER_REGION;
};

struct StochasticFragilityConfig {
    uint32_t monte_carlo_runs = 100;
    uint64_t seed = 42;  // probe sampling; run r draws its failures from seed + r + 1
    StochasticTarget target = StochasticTarget::OD_DISTANCE_INFLATION;
    uint32_t od_sample_count = 50;
    uint32_t center = INVALID_ID;  // none (node 0); so is any id not below the node count
    std::vector<std::pair<uint32_t, uint32_t>> od_pairs;
    std::vector<double> exceedance_thresholds{1.5, 2.0, 3.0};
};

struct StochasticFragilityResult {
    double mean = 0.0;
    double std_dev = 0.0;
    double p50 = 0.0;
    double p90 = 0.0;
    double p99 = 0.0;
    double mean_disconnected_fraction = 0.0;
    std::vector<double> exceedance;              // per threshold, in threshold order
    std::vector<double> run_values;              // per run: mean inflation of the connected probes
    std::vector<double> run_disconnected;        // per run: share of probes without a path
    std::vector<double> edge_failure_frequency;  // per CSR arc: share of runs in which it failed
    uint32_t runs = 0;
    uint32_t probe_pairs = 0;
};

// `edge_probabilities` holds one value per CSR arc and no exceedance
// threshold is NaN (std::invalid_argument otherwise); a NaN probability never
// fails. The three graph objects must belong together. Out-of-range,
// equal, unreachable or zero-distance probe pairs are left out, not reported.
// The result for a seed is the same for every thread count.
StochasticFragilityResult stochastic_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                               const ShortcutIndex& shortcut_index,
                                               const std::vector<double>& edge_probabilities,
                                               const StochasticFragilityConfig& config);

}  // namespace tovrin
