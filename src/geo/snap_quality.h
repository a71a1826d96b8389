#pragma once
// Summary of a batch of point-to-node snaps: successes, failures, exact hits,
// far snaps, and percentiles of the snap distance.

#include <cstdint>
#include <vector>

#include "core/constants.h"

namespace tovrin {

struct SnapResult {
    uint32_t node = INVALID_ID;  // INVALID_ID: the snap failed
    double distance_m = 0.0;     // from the point to `node`
    bool exact_node = false;     // the point lies on the node
};

struct SnapQualityReport {
    uint32_t total = 0;
    uint32_t succeeded = 0;
    uint32_t failed = 0;
    uint32_t exact_node = 0;
    uint32_t warned = 0;  // successful snaps farther than the threshold
    double p50_distance_m = 0.0;
    double p90_distance_m = 0.0;
    double p95_distance_m = 0.0;
    double p99_distance_m = 0.0;
    double max_distance_m = 0.0;
};

// Percentiles over the successful snaps' distances, NaN distances ranked last;
// all zero without a successful snap. Throws nothing: a NaN warn_threshold_m
// warns of no snap.
SnapQualityReport snap_quality(const std::vector<SnapResult>& results, double warn_threshold_m);

}  // namespace tovrin
