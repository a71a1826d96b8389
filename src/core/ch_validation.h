#pragma once
// Checks a contraction hierarchy against plain Dijkstra on its input graph.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

class CHQuery;

struct ValidationConfig {
    uint32_t sampled = 1;  // 0: every ordered pair of distinct nodes; otherwise a random sample
    uint32_t num_pairs = 10000;
    uint64_t seed = 42;
    double tolerance = 1e-6;
    bool stop_on_first_mismatch = false;
};

struct ValidationMismatch {
    uint32_t source = 0;
    uint32_t target = 0;
    double reference_distance = 0.0;
    double hierarchy_distance = 0.0;
};

struct ValidationReport {
    bool passed = true;
    uint32_t pairs_tested = 0;
    uint32_t mismatches = 0;
    double max_absolute_error = 0.0;  // over pairs where both distances are finite
    std::vector<ValidationMismatch> mismatch_details;
};

// The query must belong to a hierarchy built from `graph`: a different node
// count throws std::invalid_argument. Uses the query's workspace throughout.
ValidationReport validate(const ArrayGraph& graph, CHQuery& query, const ValidationConfig& config);

}  // namespace tovrin
