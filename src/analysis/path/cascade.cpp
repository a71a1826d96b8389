#include "analysis/path/cascade.h"
#include "core/constants.h"
#include "core/setting_checks.h"

#include <algorithm>
#include <limits>

namespace tovrin {

namespace {

// Parallel betweenness adds per-thread sums in a varying order, so an arc whose
// load did not change can come back a few ulps above its old value; an
// overload has to exceed the capacity by more than this relative margin.
constexpr double OVERLOAD_RTOL = 1e-9;

// The per-arc lists of the configuration. A wrong capacity length is reported
// under the name of the call made: the betweenness search would report it as
// its own. The edge_pce length text names cascade_fragility from both calls,
// one fixed text that callers match. A NaN PCE makes its arc's capacity NaN,
// which no load exceeds.
void check_per_arc_lists(const ArrayGraph& graph, const CascadeFragilityConfig& config, const char* who) {
    const std::size_t m = graph.targets().size();
    if (config.capacity_source == CascadeCapacity::PCE_WEIGHTED) {
        check_per_edge(config.edge_pce.size(), m, "cascade_fragility", "edge_pce", "edge_count for PCE_WEIGHTED");
        check_each_not_nan(config.edge_pce, who, "edge_pce");
    }
    check_empty_or_per_edge(config.betweenness_config.edge_capacity.size(), m, who,
                            "betweenness_config.edge_capacity");
}

CascadeFragilityResult run_cascade(const ArrayGraph& graph, const CascadeFragilityConfig& config,
                                   const std::vector<double>& initial_load) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets().size();
    CascadeFragilityResult result;

    std::vector<double> capacity(m, INF);
    const double alpha = config.alpha;
    if (config.capacity_source == CascadeCapacity::PCE_WEIGHTED) {
        double sum = 0.0;
        std::size_t count = 0;
        for (double p : config.edge_pce)
            if (p > 0.0) {
                sum += p;
                ++count;
            }
        const double mean_pce = count > 0 ? sum / static_cast<double>(count) : 1.0;
        for (std::size_t e = 0; e < m; ++e)
            if (initial_load[e] > 0.0) capacity[e] = (config.edge_pce[e] / mean_pce * alpha + 1.0) * initial_load[e];
    } else {
        for (std::size_t e = 0; e < m; ++e)
            if (initial_load[e] > 0.0) capacity[e] = (alpha + 1.0) * initial_load[e];
    }

    std::vector<char> failed(m, 0);
    std::size_t failed_count = 0;
    auto fail = [&](std::size_t e) {
        if (!failed[e]) {
            failed[e] = 1;
            ++failed_count;
        }
    };
    if (config.trigger_edges.empty()) {
        // The lowest index among the maximal loads; "equal" within the same
        // margin, so summation noise cannot move the trigger between runs.
        double best_load = -1.0;
        for (std::size_t e = 0; e < m; ++e) best_load = std::max(best_load, initial_load[e]);
        std::size_t best = 0;
        while (best + 1 < m && initial_load[best] * (1.0 + OVERLOAD_RTOL) < best_load) ++best;
        fail(best);
    } else {
        for (const auto& [u, v] : config.trigger_edges) {
            if (u >= n) continue;  // not an arc of this graph: skipped
            for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e)
                if (graph.targets()[e] == v) {
                    fail(e);
                    break;
                }
        }
    }
    result.trigger_size = static_cast<uint32_t>(failed_count);

    if (config.max_iterations > 0) {
        // Same nodes and arcs in the same order; a failed arc gets weight +inf
        // and so carries no path.
        ArrayGraph damaged(graph.offsets(), graph.targets(), graph.weights());
        std::vector<std::size_t> overloaded;
        for (uint32_t k = 0; k < config.max_iterations;) {
            std::vector<double>& damaged_weights = damaged.weights_for_update();
            for (std::size_t e = 0; e < m; ++e)
                if (failed[e]) damaged_weights[e] = INF;
            const std::vector<double> load = edge_betweenness(damaged, config.betweenness_config).edge_scores;
            overloaded.clear();
            for (std::size_t e = 0; e < m; ++e)
                if (!failed[e] && load[e] > capacity[e] * (1.0 + OVERLOAD_RTOL)) overloaded.push_back(e);
            if (overloaded.empty()) break;
            for (std::size_t e : overloaded) fail(e);
            result.iterations = ++k;
        }
    }

    std::vector<uint32_t> arc_source(m);
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) arc_source[e] = u;
    result.cascade_size = static_cast<uint32_t>(failed_count);
    result.cascade_fraction = static_cast<double>(failed_count) / static_cast<double>(m);
    result.failed_edges.reserve(failed_count);
    for (std::size_t e = 0; e < m; ++e)
        if (failed[e]) result.failed_edges.emplace_back(arc_source[e], graph.targets()[e]);
    return result;
}

}  // namespace

CascadeFragilityResult cascade_fragility(const ArrayGraph& graph, const CascadeFragilityConfig& config) {
    check_member(config.capacity_source, "cascade_fragility");
    // A NaN tolerance makes every capacity NaN, which no load exceeds.
    check_finite(config.alpha, "cascade_fragility", "alpha");
    if (graph.targets().empty()) return {};
    check_per_arc_lists(graph, config, "cascade_fragility");
    const std::vector<double> initial = edge_betweenness(graph, config.betweenness_config).edge_scores;
    return run_cascade(graph, config, initial);
}

std::vector<CascadeAlphaPoint> cascade_vs_alpha(const ArrayGraph& graph, CascadeFragilityConfig config,
                                                const std::vector<double>& alphas) {
    check_member(config.capacity_source, "cascade_vs_alpha");
    // The configuration's own alpha is never read: each run sets its own.
    check_each_finite(alphas, "cascade_vs_alpha", "alphas");
    std::vector<CascadeAlphaPoint> points;
    points.reserve(alphas.size());
    if (alphas.empty()) return points;
    if (graph.targets().empty()) {
        for (double a : alphas) points.push_back({a, 0.0, 0});
        return points;
    }
    check_per_arc_lists(graph, config, "cascade_vs_alpha");
    const std::vector<double> initial = edge_betweenness(graph, config.betweenness_config).edge_scores;
    for (double a : alphas) {
        config.alpha = a;
        const CascadeFragilityResult r = run_cascade(graph, config, initial);
        points.push_back({a, r.cascade_fraction, r.iterations});
    }
    return points;
}

}  // namespace tovrin
