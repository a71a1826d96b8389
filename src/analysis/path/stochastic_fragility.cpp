#include "analysis/path/stochastic_fragility.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "core/array_graph.h"
#include "core/blocked_ch_query.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/setting_checks.h"
#include "core/shortcut_index.h"
#include "core/stamp.h"
#include "core/statistics.h"

namespace tovrin {

namespace {

struct Probe {
    uint32_t origin;
    uint32_t destination;
    double baseline;        // hierarchy distance, the divisor of the inflation
    double route_distance;  // length of `path`, the answer while no arc of it fails
    std::vector<uint32_t> path;
};

// An arc that can fail: its index, its source and its clamped probability.
struct Exposed {
    uint32_t arc;
    uint32_t source;
    double p;
};

class ProbeSampler {
public:
    ProbeSampler(const ContractionResult& ch, uint32_t n) : query_(ch), n_(n) {}

    // Admits (a, b) when both are nodes, they differ and b is reachable from
    // a at a positive distance. A pair may be admitted more than once.
    void accept(uint32_t a, uint32_t b) {
        if (a == b || a >= n_ || b >= n_) return;
        const double d = query_.distance(a, b);
        if (!(d < INF) || !(d > 0.0)) return;
        probes.push_back(Probe{a, b, d, 0.0, {}});
    }

    // The baseline routes, kept so a run only searches for probes whose own
    // route lost an arc.
    void attach_routes() {
        for (Probe& p : probes) {
            RouteResult r = query_.route(p.origin, p.destination);
            p.route_distance = r.distance;
            p.path = std::move(r.path);
        }
    }

    std::vector<Probe> probes;

private:
    CHQuery query_;
    uint32_t n_;
};

std::vector<Probe> sample_probe_pairs(const ArrayGraph& graph, const ContractionResult& ch,
                                      const StochasticFragilityConfig& config) {
    const uint32_t n = graph.node_count();
    if (n == 0) return {};
    ProbeSampler sampler(ch, n);
    if (config.target == StochasticTarget::INTER_REGION) {
        for (const auto& [a, b] : config.od_pairs) sampler.accept(a, b);
    } else {
        Rng64 rng(config.seed);
        const uint64_t wanted = config.od_sample_count;
        // 64-bit: a large sample count must not wrap into a negative budget.
        const uint64_t attempts = wanted * 40 + 100;
        const bool location = config.target == StochasticTarget::LOCATION_ISOLATION;
        const uint32_t origin = location && config.center < n ? config.center : 0;
        for (uint64_t k = 0; k < attempts && sampler.probes.size() < wanted; ++k) {
            if (location) {
                const auto destination = static_cast<uint32_t>(bounded(rng, n));
                sampler.accept(origin, destination);
            } else {
                // The destination is drawn first.
                const auto destination = static_cast<uint32_t>(bounded(rng, n));
                const auto from = static_cast<uint32_t>(bounded(rng, n));
                sampler.accept(from, destination);
            }
        }
    }
    sampler.attach_routes();
    return std::move(sampler.probes);
}

// Per-thread state of the runs: the query, the failed arcs of the current run
// and the thread's own failure counters.
struct RunWorkspace {
    RunWorkspace(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph,
                 std::shared_ptr<const ReverseAdjacency> reverse, std::size_t m)
        : query(ch, index, graph, std::move(reverse)), failed(m), counters(m, 0) {}

    BlockedCHQuery query;
    std::vector<ArcPair> blocked;
    StampedSet failed;  // arcs failed in the current run
    std::vector<uint64_t> counters;
};

bool path_hit(const ArrayGraph& graph, const RunWorkspace& ws, const std::vector<uint32_t>& path) {
    // Parallel arcs close together, so any failed u->v arc closes the step.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const uint32_t u = path[i], v = path[i + 1];
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k)
            if (graph.targets()[k] == v && ws.failed.contains(k)) return true;
    }
    return false;
}

void run_once(uint64_t r, uint64_t seed, const std::vector<Exposed>& exposed, const std::vector<Probe>& probes,
              const ArrayGraph& graph, RunWorkspace& ws, double& value, double& disconnected_share) {
    Rng64 rng(seed + r + 1);  // wraps around, as the seed arithmetic is meant to
    ws.failed.clear();
    ws.blocked.clear();
    for (const Exposed& e : exposed) {
        const double u = unit_double(rng);
        if (e.p > u) {
            ws.blocked.emplace_back(e.source, graph.targets()[e.arc]);
            ws.failed.insert(e.arc);
            ++ws.counters[e.arc];
        }
    }
    double sum = 0.0;
    uint64_t connected = 0, disconnected = 0;
    for (const Probe& p : probes) {
        // Same answer as distance_blocking: the hierarchy's route when none of
        // its arcs failed, otherwise the search around the failed ones.
        const double d = path_hit(graph, ws, p.path)
                             ? ws.query.search(p.origin, p.destination, ws.blocked.data(), ws.blocked.size())
                             : p.route_distance;
        if (d < INF) {
            sum += d / p.baseline;
            ++connected;
        } else {
            ++disconnected;
        }
    }
    value = connected > 0 ? sum / static_cast<double>(connected) : 0.0;
    disconnected_share = static_cast<double>(disconnected) / static_cast<double>(probes.size());
}

}  // namespace

StochasticFragilityResult stochastic_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                               const ShortcutIndex& shortcut_index,
                                               const std::vector<double>& edge_probabilities,
                                               const StochasticFragilityConfig& config) {
    check_member(config.target, "stochastic_fragility");
    // No run value exceeds a NaN threshold, whose share then read 0.
    check_each_not_nan(config.exceedance_thresholds, "stochastic_fragility", "exceedance_thresholds");
    const std::size_t m = graph.targets().size();
    check_per_edge(edge_probabilities.size(), m, "stochastic_fragility", "edge_probabilities");
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "stochastic_fragility");

    StochasticFragilityResult result;
    const std::vector<Probe> probes = sample_probe_pairs(graph, ch, config);
    result.probe_pairs = static_cast<uint32_t>(std::min<std::size_t>(probes.size(), UINT32_MAX));

    // The run count is read as signed: 2^31 and more mean no runs rather than
    // a run array of many gigabytes.
    const auto signed_runs = static_cast<int32_t>(config.monte_carlo_runs);
    if (probes.empty() || signed_runs <= 0) return result;
    const uint64_t runs = static_cast<uint64_t>(signed_runs);

    // Only arcs that can fail take a draw, in CSR order.
    std::vector<Exposed> exposed;
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) {
            double p = edge_probabilities[k];
            if (p < 0.0) p = 0.0;
            if (p > 1.0) p = 1.0;
            if (p > 0.0) exposed.push_back(Exposed{k, u, p});
        }
    }

    result.run_values.assign(runs, 0.0);
    result.run_disconnected.assign(runs, 0.0);
    std::vector<uint64_t> counters(m, 0);

    const auto reverse = std::make_shared<const ReverseAdjacency>(graph);
    parallel_for_merge(
        runs, [&] { return std::make_unique<RunWorkspace>(ch, shortcut_index, graph, reverse, m); },
        [&](std::unique_ptr<RunWorkspace>& ws, std::size_t r) {
            run_once(static_cast<uint64_t>(r), config.seed, exposed, probes, graph, *ws, result.run_values[r],
                     result.run_disconnected[r]);
        },
        // Integer counts: the merge order cannot change the sums.
        [&](std::unique_ptr<RunWorkspace>& ws) {
            for (std::size_t e = 0; e < m; ++e) counters[e] += ws->counters[e];
        },
        runs > 2);

    const double R = static_cast<double>(runs);
    result.edge_failure_frequency.resize(m);
    for (std::size_t e = 0; e < m; ++e) result.edge_failure_frequency[e] = static_cast<double>(counters[e]) / R;
    result.runs = static_cast<uint32_t>(runs);

    const RunSummary summary = summarize_runs(result.run_values);
    result.mean = summary.mean;
    result.std_dev = summary.std_dev;
    result.p50 = summary.p50;
    result.p90 = summary.p90;
    result.p99 = sorted_percentile(summary.sorted, 99);
    result.mean_disconnected_fraction = mean_of(result.run_disconnected);

    result.exceedance.reserve(config.exceedance_thresholds.size());
    for (double t : config.exceedance_thresholds) {
        uint64_t above = 0;
        for (double v : result.run_values) above += v > t ? 1 : 0;
        result.exceedance.push_back(static_cast<double>(above) / R);
    }
    return result;
}

}  // namespace tovrin
