#include "analysis/area/stratified_sampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/random.h"
#include "core/setting_checks.h"
#include "core/statistics.h"
#include "core/weight_scale.h"

namespace tovrin {

std::vector<std::pair<uint32_t, uint32_t>> stratified_sample(const ArrayGraph& graph, const ContractionResult& ch,
                                                             const SamplingConfig& config) {
    if (graph.node_count() != ch.num_nodes())
        throw std::invalid_argument("stratified_sample: the graph has " + std::to_string(graph.node_count()) +
                                    " nodes but the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    "; pass the graph the hierarchy was built from");
    const double long_weight = config.long_distance_weight;
    // A NaN or infinite weight leaves the quotas NaN, which no count is.
    check_finite_not_negative(long_weight, "stratified_sample", "long_distance_weight");

    std::vector<std::pair<uint32_t, uint32_t>> result;
    const uint64_t n = graph.node_count();
    if (n <= 1) return result;

    Rng64 rng(config.seed);
    CHQuery query(ch);
    // Origin first, destination second; the distance when they differ and a
    // route exists, else +inf.
    auto draw = [&](uint32_t& o, uint32_t& d) {
        o = static_cast<uint32_t>(bounded(rng, n));
        d = static_cast<uint32_t>(bounded(rng, n));
        return o == d ? INF : query.search(o, d).distance;
    };

    // n(n-1)/2 overflows 32 bits from 65,537 nodes.
    const uint64_t pilot_size = std::min<uint64_t>(n * (n - 1) / 2, 500);
    std::vector<double> pilot;
    pilot.reserve(pilot_size);
    for (uint64_t i = 0; i < pilot_size; ++i) {
        uint32_t o, d;
        const double dist = draw(o, d);
        if (dist < INF) pilot.push_back(dist);
    }
    if (pilot.empty()) return result;
    std::sort(pilot.begin(), pilot.end());
    const uint64_t P = pilot.size();

    const uint64_t S = std::min<uint64_t>(config.distance_strata, P);
    if (S == 0) return result;
    std::vector<double> bound(S + 1);
    bound[0] = 0.0;
    for (uint64_t j = 1; j < S; ++j) bound[j] = pilot[j * P / S];
    bound[S] = INF;

    double tau = config.long_distance_threshold;  // NaN, as a negative one, weights no class
    if (tau == 0.0 && P >= 10) tau = sorted_percentile(pilot, 70);

    std::vector<double> weight(S, 1.0);
    if (tau > 0.0)
        for (uint64_t j = 0; j < S; ++j)
            if ((bound[j] + bound[j + 1]) * 0.5 > tau) weight[j] = long_weight;
    double total_weight = 0.0;
    for (double w : weight) total_weight += w;
    const uint64_t wanted = config.total_samples;
    // Finite weights can still overflow their sum or their product with the
    // sample count, and a quota of inf or NaN has no integer value. Scaled by
    // a power of two that brings the largest weight below 2, the quotas are
    // the same fractions; sums that do not overflow are left unscaled.
    const double largest = std::max(1.0, long_weight);
    if (!std::isfinite(total_weight) || !std::isfinite(static_cast<double>(wanted) * largest)) {
        const double scale = scale_below_two(largest);
        total_weight = 0.0;
        for (double& w : weight) {
            w *= scale;
            total_weight += w;
        }
    }
    if (!(total_weight > 0.0))
        throw std::invalid_argument("stratified_sample: the class weights sum to 0 (long_distance_weight is 0 and "
                                    "every class is long)");

    std::vector<uint64_t> quota(S);
    uint64_t assigned = 0;
    for (uint64_t j = 0; j < S; ++j) {
        quota[j] = static_cast<uint64_t>((static_cast<double>(wanted) * weight[j]) / total_weight);
        assigned += quota[j];
    }
    for (uint64_t j = 0; j < S && assigned < wanted; ++j) {
        ++quota[j];
        ++assigned;
    }

    result.reserve(std::min<uint64_t>(assigned, 1u << 20));
    for (uint64_t j = 0; j < S; ++j) {
        uint64_t accepted = 0;
        const uint64_t attempts = 20 * quota[j];
        for (uint64_t a = 0; a < attempts && accepted < quota[j]; ++a) {
            uint32_t o, d;
            const double dist = draw(o, d);
            if (bound[j] <= dist && dist < bound[j + 1]) {
                result.emplace_back(o, d);
                ++accepted;
            }
        }
    }
    return result;
}

}  // namespace tovrin
