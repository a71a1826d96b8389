#pragma once
// The run statistics every report shares: mean, sample standard deviation and
// percentiles. Sums run over the values in the order given, so a report that
// passes its sorted copy gets ascending-order sums and one that passes its
// runs gets them in run order.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace tovrin {

// Sum of `values` / their count; `values` not empty.
inline double mean_of(const std::vector<double>& values) {
    double sum = 0.0;
    for (const double x : values) sum += x;
    return sum / static_cast<double>(values.size());
}

// sqrt(sum of (x - mean)^2 / (n - 1)), the sample standard deviation around
// the values' `mean`; 0 for fewer than two values.
inline double sample_std_dev(const std::vector<double>& values, double mean) {
    const std::size_t n = values.size();
    if (n < 2) return 0.0;
    double squares = 0.0;
    for (const double x : values) squares += (x - mean) * (x - mean);
    return std::sqrt(squares / static_cast<double>(n - 1));
}

// The p-th percentile of `sorted` (ascending, not empty): the value at
// position n·p/100 in integer arithmetic, capped at the last. The position is
// computed in 64 bits: 99·n overflows 32 bits long before n does.
inline double sorted_percentile(const std::vector<double>& sorted, uint64_t p) {
    const uint64_t n = sorted.size();
    return sorted[static_cast<std::size_t>(std::min(p * n / 100, n - 1))];
}

// A run's values in ascending order and the summary reports give of them:
// mean and sample standard deviation summed over the sorted values, the
// median and the 90th percentile.
struct RunSummary {
    std::vector<double> sorted;
    double mean = 0.0;
    double std_dev = 0.0;
    double p50 = 0.0;
    double p90 = 0.0;
};

// `runs` not empty.
inline RunSummary summarize_runs(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    RunSummary out;
    out.mean = mean_of(runs);
    out.std_dev = sample_std_dev(runs, out.mean);
    out.p50 = sorted_percentile(runs, 50);
    out.p90 = sorted_percentile(runs, 90);
    out.sorted = std::move(runs);
    return out;
}

}  // namespace tovrin
