/*
 * Summarises a batch of snaps in one pass, counting totals, failures, exact hits and far snaps,
 * and collecting the distances of the successful snaps. Those distances are then sorted, and the
 * percentiles and the maximum are read from the sorted list.
 */
#include "geo/snap_quality.h"

#include <algorithm>
#include <cmath>

#include "core/statistics.h"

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
        if (r.distance_m > warn_threshold_m) ++report.warned;  // never above a NaN threshold
        if (r.exact_node) ++report.exact_node;
    }
    if (distances.empty()) return report;
    // NaN has no place in a plain "<" order (sorting with it is undefined): last.
    std::sort(distances.begin(), distances.end(), [](double a, double b) {
        // A sorts before b when b is NaN and a is not, or when both are numbers and a < b, so
        // every NaN ends up at the back.
        return std::isnan(b) ? !std::isnan(a) : a < b;
    });
    report.p50_distance_m = sorted_percentile(distances, 50);
    report.p90_distance_m = sorted_percentile(distances, 90);
    report.p95_distance_m = sorted_percentile(distances, 95);
    report.p99_distance_m = sorted_percentile(distances, 99);
    // Any NaN distance makes the maximum NaN, because NaNs are sorted last.
    report.max_distance_m = distances.back();
    return report;
}

}  // namespace tovrin
