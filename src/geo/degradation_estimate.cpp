/*
 * Estimates what a simplification costs routing. It draws random origin-destination pairs, routes
 * each one with the original hierarchy and with a hierarchy built here for the simplified graph,
 * and maps each endpoint to a surviving node plus a walking offset. From this it reports stretch
 * percentiles, the share of pairs still connected, and how many of the original graph's bridges
 * remain as direct arcs.
 */
#include "geo/degradation_estimate.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "core/statistics.h"

namespace tovrin {

std::pair<uint32_t, double> map_to_simplified_node(uint32_t u, const ArrayGraph& original,
                                                   const std::unordered_map<uint32_t, uint32_t>& original_to_new) {
    // A surviving node maps directly, with offset 0.
    if (const auto it = original_to_new.find(u); it != original_to_new.end()) return {it->second, 0.0};
    // Otherwise the forward search stops at the first settled node that has a new id.
    const auto [kept, offset] = first_settled_within(original, u, SIMPLIFIED_NODE_SEARCH_RADIUS, [&](uint32_t c) {
        return original_to_new.count(c) != 0;
    });
    if (kept == INVALID_ID) return {INVALID_ID, INF};
    return {original_to_new.at(kept), offset};
}

DegradationReport measure_degradation(const ArrayGraph& original, const ContractionResult& ch,
                                      const ArrayGraph& simplified,
                                      const std::unordered_map<uint32_t, uint32_t>& original_to_new,
                                      uint32_t samples, uint64_t seed) {
    const uint32_t n = original.node_count();
    if (ch.num_nodes() != n || ch.level().size() != n)
        throw std::invalid_argument("measure_degradation: the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    " nodes but the graph has " + std::to_string(n));
    DegradationReport report;

    // A fresh hierarchy for the simplified graph is built on every call.
    const ContractionResult simplified_ch = build_ch(simplified, CHBuildConfig{});
    CHQuery before(ch);
    CHQuery after(simplified_ch);

    Rng64 rng(seed);
    std::vector<double> stretches;  // grows with the pairs found, not with the count asked for
    // Draws are capped at three per sample, so 100 samples allow 300 draws. Self-pairs and pairs
    // unreachable before simplification use up a draw without counting as a sample, so fewer than
    // `samples` pairs can be reported.
    const uint64_t max_draws = 3ull * samples;
    for (uint64_t draws = 0; n > 0 && report.od_pairs_sampled < samples && draws < max_draws; ++draws) {
        const uint32_t u = static_cast<uint32_t>(bounded(rng, n));
        const uint32_t v = static_cast<uint32_t>(bounded(rng, n));
        if (u == v) continue;
        const double d = before.search(u, v).distance;
        if (d == INF) continue;
        ++report.pairs_connected_before;
        const auto [nu, offset_u] = map_to_simplified_node(u, original, original_to_new);
        const auto [nv, offset_v] = map_to_simplified_node(v, original, original_to_new);
        double l = INF;
        // An endpoint without a surviving node makes the pair count as disconnected.
        if (nu != INVALID_ID && nv != INVALID_ID && offset_u != INF && offset_v != INF)
            l = after.distance(nu, nv);  // checked: the map comes from the caller
        if (l == INF) {
            ++report.pairs_disconnected;
        } else {
            ++report.pairs_connected_after;
            // For example, d=1000, l=950 and offsets 30 and 40 give (950+30+40)/1000 = 1.02. NaN
            // and values below 1 are raised to 1.
            double s = ((l + offset_u) + offset_v) / d;
            if (std::isnan(s) || s < 1.0) s = 1.0;
            stretches.push_back(s);
        }
        // Counts every pair connected before simplification, whether or not it survived.
        ++report.od_pairs_sampled;
    }

    if (!stretches.empty()) {
        std::sort(stretches.begin(), stretches.end());
        const std::size_t k = stretches.size();
        report.median_stretch = sorted_percentile(stretches, 50);
        report.p90_stretch = sorted_percentile(stretches, 90);
        report.p95_stretch = sorted_percentile(stretches, 95);
        report.p99_stretch = sorted_percentile(stretches, 99);
        report.max_stretch = stretches[k - 1];
        report.mean_stretch = mean_of(stretches);
    }
    // The ratio is 0 when no sampled pair was connected beforehand.
    report.connectivity_ratio = report.pairs_connected_before == 0
                                    ? 0.0
                                    : static_cast<double>(report.pairs_connected_after) /
                                          static_cast<double>(report.pairs_connected_before);

    const BridgeResult bridges = find_bridges(original);
    report.original_bridges = static_cast<uint32_t>(bridges.bridges.size());
    // A bridge counts as preserved only when both ends survive and an arc a→b (this direction
    // only) exists in the simplified graph. A bridge with a contracted end is counted in
    // original_bridges but never preserved.
    for (const auto& [a, b] : bridges.bridges) {
        const auto ia = original_to_new.find(a);
        const auto ib = original_to_new.find(b);
        if (ia == original_to_new.end() || ib == original_to_new.end()) continue;
        const Span<uint32_t> ts = simplified.outgoing_targets(ia->second);
        if (std::find(ts.begin(), ts.end(), ib->second) != ts.end()) ++report.preserved_bridges;
    }
    report.all_bridges_preserved = report.original_bridges == report.preserved_bridges;
    return report;
}

}  // namespace tovrin
