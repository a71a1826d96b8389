#include "core/ch_validation.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/ch_query.h"
#include "core/constants.h"
#include "core/dijkstra.h"
#include "core/random.h"

namespace tovrin {

namespace {

// Compares one pair; returns false when testing must stop.
bool check_pair(const ArrayGraph& graph, CHQuery& query, const ValidationConfig& config, uint32_t s,
                uint32_t t, ValidationReport& report) {
    const double reference = dijkstra_pair(graph, s, t);
    const double hierarchy = query.search(s, t).distance;
    ++report.pairs_tested;
    bool mismatch;
    if (reference == INF) {
        mismatch = hierarchy != INF;
    } else if (hierarchy == INF) {
        mismatch = true;
    } else {
        const double diff = std::fabs(reference - hierarchy);
        if (diff > report.max_absolute_error) report.max_absolute_error = diff;
        mismatch = diff > config.tolerance;
    }
    if (!mismatch) return true;
    report.passed = false;
    ++report.mismatches;
    report.mismatch_details.push_back({s, t, reference, hierarchy});
    return !config.stop_on_first_mismatch;
}

}  // namespace

ValidationReport validate(const ArrayGraph& graph, CHQuery& query, const ValidationConfig& config) {
    const uint32_t n = graph.node_count();
    if (n != query.num_nodes())
        throw std::invalid_argument("validate: graph has " + std::to_string(n) + " nodes but the hierarchy has " +
                                    std::to_string(query.num_nodes()));
    ValidationReport report;
    // Pairs are generated as they are tested: the order and the draws are the
    // same as listing them first, without holding n * (n - 1) pairs in memory.
    if (config.sampled == 0) {
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                if (i != j && !check_pair(graph, query, config, i, j, report)) return report;
        return report;
    }
    // With fewer than two nodes no pair of distinct nodes exists: redrawing
    // until b != a would never end.
    if (n < 2) return report;
    Rng64 rng(config.seed);
    for (uint32_t k = 0; k < config.num_pairs; ++k) {
        const uint32_t a = static_cast<uint32_t>(bounded(rng, n));
        uint32_t b = static_cast<uint32_t>(bounded(rng, n));
        while (b == a) b = static_cast<uint32_t>(bounded(rng, n));
        if (!check_pair(graph, query, config, a, b, report)) return report;
    }
    return report;
}

}  // namespace tovrin
