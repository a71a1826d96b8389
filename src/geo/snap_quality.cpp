#include "geo/snap_quality.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

SnapQualityReport snap_quality(const std::vector<SnapResult>& results, double warn_threshold_m) {
    SnapQualityReport report;
    report.total = static_cast<uint32_t>(results.size());
    std::vector<double> distances;
    for (const SnapResult& r : results) {
        if (r.node == INVALID_ID) {
            ++report.failed;
            continue;
        }
        ++report.succeeded;
        distances.push_back(r.distance_m);
        if (r.distance_m > warn_threshold_m) ++report.warned;
        if (r.exact_node) ++report.exact_node;
    }
    if (distances.empty()) return report;
    // NaN has no place in a plain "<" order (sorting with it is undefined): last.
    std::sort(distances.begin(), distances.end(), [](double a, double b) {
        return std::isnan(b) ? !std::isnan(a) : a < b;
    });
    const uint64_t k = distances.size();
    const auto at = [&](uint64_t num, uint64_t den) { return distances[std::min<uint64_t>(num * k / den, k - 1)]; };
    report.p50_distance_m = distances[k / 2];
    report.p90_distance_m = at(9, 10);
    report.p95_distance_m = at(95, 100);
    report.p99_distance_m = at(99, 100);
    report.max_distance_m = distances[k - 1];
    return report;
}

}  // namespace tovrin
