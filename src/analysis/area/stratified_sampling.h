#pragma once
// Origin-destination pairs spread over distance classes: a pilot sample of
// hierarchy distances sets class boundaries at its quantiles, then each class
// is filled with pairs whose distance falls inside it, long trips optionally
// weighted up.

#include <cstdint>
#include <utility>
#include <vector>

namespace tovrin {

class ArrayGraph;
class ContractionResult;

struct SamplingConfig {
    uint32_t total_samples = 1000;
    uint32_t distance_strata = 10;
    double long_distance_weight = 3.0;     // weight of a class whose middle lies above the threshold
    double long_distance_threshold = 0.0;  // 0: the 70th percentile of the pilot distances
    uint64_t seed = 42;
};

// Pairs class by class, in acceptance order within a class; never more than
// total_samples. The graph must be the hierarchy's (std::invalid_argument);
// a long_distance_weight that is negative, NaN or infinite, or class weights
// summing to 0, have no quotas and throw std::invalid_argument. No distance
// lies above a NaN long_distance_threshold: no class is weighted.
std::vector<std::pair<uint32_t, uint32_t>> stratified_sample(const ArrayGraph& graph, const ContractionResult& ch,
                                                             const SamplingConfig& config);

}  // namespace tovrin
