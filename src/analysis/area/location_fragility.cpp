/*
 * Measures how cut off a point becomes as arcs on its shortest-path tree are closed.
 * location_fragility snaps the point to its nearest node, extracts an octagonal study area
 * (contracting degree-2 chains when large), takes distances from one full-graph Dijkstra search,
 * samples targets and assigns each a compass sector, and collects the tight arcs as candidates. K
 * candidates are then closed by random orders run in parallel, by a betweenness ranking, or by
 * greedily taking the closure of greatest risk, each level scored by evaluate_isolation against
 * one shared baseline table. The curve gives the AUC, and a final engine with that strategy's
 * closures gives the per-sector inflation, coverage and asymmetry.
 */
#include "analysis/area/location_fragility.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/area/betweenness_ranking.h"
#include "analysis/area/closed_roads.h"
#include "analysis/path/betweenness.h"
#include "core/contraction_hierarchy.h"
#include "core/dijkstra.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/setting_checks.h"
#include "core/statistics.h"
#include "core/subgraph.h"
#include "geo/degree2_contraction.h"

namespace tovrin {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

// NaN is not below SSSP_UNREACHED, so it counts as unreachable.
bool unreachable(double d) { return !(d < SSSP_UNREACHED); }

// The risks of the engine's current state.
IsolationEvaluation evaluate_engine(const IncrementalSssp& engine, const std::vector<uint32_t>& targets,
                                    const std::vector<uint32_t>& bins, uint32_t angular_bins) {
    // Only row 0 is read: every engine here has the single source centre.
    return evaluate_isolation(engine.current()[0], engine.baseline()[0], targets, bins, angular_bins);
}

// The node among 0 .. count - 1 closest to the finite point `at` by
// great-circle distance, lowest id on ties; `count` when none qualifies. A node
// without a coordinate, or with a NaN or infinite one, has no distance and is
// skipped: taken as it comes, the first such node would win every search.
template <typename CoordOf>
uint32_t nearest_node(uint32_t count, const Coord& at, CoordOf coord_of) {
    uint32_t nearest = count;
    double best = INFINITY;
    for (uint32_t u = 0; u < count; ++u) {
        const std::optional<Coord> c = coord_of(u);
        if (!has_position(c)) continue;
        const double d = haversine_m(at, *c);
        if (d < best) {
            best = d;
            nearest = u;
        }
    }
    return nearest;
}

RoadKeySet keys_of(const std::vector<ShortestPathArc>& arcs, std::size_t count) {
    RoadKeySet out;
    // Takes at most count arcs, fewer when the list is shorter; arcs sharing a road key collapse
    // to one entry.
    for (std::size_t i = 0; i < count && i < arcs.size(); ++i) out.insert(road_key(arcs[i].u, arcs[i].v));
    return out;
}

}  // namespace

void check_location_config(const LocationFragilityConfig& config, const char* who, const std::string& name) {
    check_member(config.strategy, who);
    // Zero bins would leave no sector to assign and divide by zero in compass_sector. name
    // prefixes each field name in the messages.
    if (config.angular_bins == 0)
        throw std::invalid_argument(std::string(who) + ": " + name + "angular_bins must be positive");
    check_positive_finite(config.radius_meters, who, name + "radius_meters");
}

// For 7 arcs at 0.35: ceil(2.45) = 3 removed. A fraction of 1 or more leaves k at total, and a
// zero product is raised to 1, as is a total of 0.
uint32_t removal_count(uint32_t total, float fraction) {
    uint32_t k = total;  // a NaN fraction, as a negative one, removes every arc
    if (fraction >= 0.0f) {
        // Single precision on purpose: 10 arcs at 0.1 remove one, not two.
        const float product = std::ceil(static_cast<float>(total) * fraction);
        if (product < static_cast<float>(total)) k = static_cast<uint32_t>(product);
    }
    return k == 0 ? 1 : k;
}

Polygon octagon_around(const Coord& center, double radius_m) {
    Polygon p;
    // 111320 metres per degree of latitude; the longitude offset is widened by 1 / cos(lat), so at
    // latitude 60 it is twice the latitude offset.
    const double dlat = radius_m / 111320.0;
    const double dlon = radius_m / (std::cos(center.lat * PI / 180.0) * 111320.0);
    for (int i = 0; i < 8; ++i) {
        // Eight vertices 45 degrees apart; angle 0 is due north (cosine on latitude) and angles
        // turn toward east. The first vertex is repeated to close the ring.
        const double a = i * TWO_PI * 0.125;
        p.vertices.emplace_back(center.lat + dlat * std::cos(a), center.lon + dlon * std::sin(a));
    }
    p.vertices.push_back(p.vertices.front());
    return p;
}

std::vector<ShortestPathArc> shortest_path_edges(const AdjacencyGraph& adjacency, const std::vector<double>& dist) {
    std::vector<ShortestPathArc> out;
    const auto finite = [](double d) { return std::isfinite(d) && d < SSSP_UNREACHED; };
    for (uint32_t u = 0; u < adjacency.node_count; ++u) {
        const double du = dist[u];
        if (!finite(du)) continue;
        for (uint32_t e = adjacency.arc_begin(u); e < adjacency.arc_end(u); ++e) {
            const uint32_t v = adjacency.targets[e];
            const double dv = dist[v];
            if (!finite(dv)) continue;
            const double w = adjacency.weights[e];
            // Keeps an arc that is tight under the given distances, with a tolerance relative to
            // the larger of 1, du and dv: du 1000, w 50, dv 1050.0004 differ by 0.0004, below
            // 0.00105, so the arc is kept.
            if (std::fabs(du + w - dv) < 1e-6 * std::max({1.0, du, dv}))
                out.push_back({u, v, w, adjacency.node_ids[u], adjacency.node_ids[v]});
        }
    }
    return out;
}

uint32_t compass_sector(const Coord& center, const Coord& target, uint32_t angular_bins) {
    const double phi1 = center.lat * PI / 180.0;
    const double phi2 = target.lat * PI / 180.0;
    const double dlambda = (target.lon - center.lon) * PI / 180.0;
    // Initial great-circle bearing from the centre, clockwise from north, in (-pi, pi], then moved
    // to [0, 2 pi). With 8 bins a target due east gives pi / 2 / (pi / 4) = sector 2.
    double theta = std::atan2(std::cos(phi2) * std::sin(dlambda),
                              std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dlambda));
    if (theta < 0) theta += TWO_PI;
    const double sector = theta / (TWO_PI / angular_bins);
    // theta lies in [0, 2 pi] (NaN for NaN coordinates): guard the cast.
    if (!(sector >= 0.0) || !(sector < 4294967296.0)) return 0;
    // The modulo folds a bearing that rounds to exactly 2 pi back into sector 0.
    return static_cast<uint32_t>(sector) % angular_bins;
}

IsolationEvaluation evaluate_isolation(const std::vector<double>& current, const std::vector<double>& baseline,
                                       const std::vector<uint32_t>& targets, const std::vector<uint32_t>& bins,
                                       uint32_t angular_bins) {
    IsolationEvaluation ev;
    ev.bin_inflation.assign(angular_bins, 0.0);
    std::vector<double> sums(angular_bins, 0.0);
    std::vector<uint32_t> counts(angular_bins, 0);
    std::vector<char> covered(angular_bins, 0);
    uint64_t reach = 0, lost = 0, connected = 0;
    double total = 0.0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const uint32_t t = targets[i];
        const uint32_t b = bins[i];
        // Targets unreachable even at baseline are ignored entirely; reach counts the rest and
        // lost those the closures cut off.
        if (unreachable(baseline[t])) continue;
        ++reach;
        if (unreachable(current[t])) {
            ++lost;
            continue;
        }
        // The baseline is floored at 1 and the ratio capped at 6: baseline 200 and current 500
        // give 2.5.
        const double ratio = std::min(6.0, current[t] / std::max(baseline[t], 1.0));
        sums[b] += ratio;
        total += ratio;
        ++counts[b];
        covered[b] = 1;
        ++connected;
    }
    if (reach == 0) return ev;
    ev.disconnected_fraction = static_cast<double>(lost) / static_cast<double>(reach);
    // Maps a mean ratio of 1 to 6 onto 0 to 1: a mean of 2.5 gives 0.3. With every reachable
    // target lost, inflation is 1.
    ev.inflation = connected == 0 ? 1.0 : std::min(1.0, (total / static_cast<double>(connected) - 1.0) / 5.0);
    uint32_t covered_bins = 0;
    for (char c : covered) covered_bins += c ? 1 : 0;
    // Bins holding no connected target, including bins that received no target at all, count as
    // uncovered: 6 covered of 8 gives 0.25.
    ev.uncovered_fraction = 1.0 - static_cast<double>(covered_bins) / angular_bins;
    // Inflation 0.3, disconnection 0.1 and uncovered 0.25 give 0.09 + 0.05 + 0.05 = 0.19, then
    // clamped to [0, 1].
    ev.risk = 0.3 * ev.inflation + 0.5 * ev.disconnected_fraction + 0.2 * ev.uncovered_fraction;
    if (ev.risk > 1.0) ev.risk = 1.0;
    if (ev.risk < 0.0) ev.risk = 0.0;
    for (uint32_t b = 0; b < angular_bins; ++b)
        if (counts[b] > 0) ev.bin_inflation[b] = sums[b] / counts[b] - 1.0;
    return ev;
}

std::vector<double> run_location_trial(const std::shared_ptr<const AdjacencyGraph>& adjacency, uint32_t centre,
                                       const std::vector<ShortestPathArc>& order, uint32_t K,
                                       const std::vector<uint32_t>& targets, const std::vector<uint32_t>& bins,
                                       uint32_t angular_bins, const std::shared_ptr<const DistanceTable>& baseline) {
    // Only k arcs can be closed when the order is shorter than K, yet K + 1 values are still
    // produced.
    const uint32_t k = static_cast<uint32_t>(std::min<std::size_t>(K, order.size()));
    CountedRoadKeys closed;
    for (uint32_t i = 0; i < k; ++i) closed.close(order[i].u, order[i].v);
    IncrementalSssp engine(adjacency, {centre}, closed.keys(), baseline, false);
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(K) + 1);
    // Value 0 is the level with all k arcs closed, matching level k = K.
    values.push_back(evaluate_engine(engine, targets, bins, angular_bins).risk);
    // Value i + 1 has the first K - 1 - i arcs of the order removed: an order
    // shorter than K keeps all its arcs removed until K - 1 - i falls below
    // its length.
    for (uint32_t i = 0; i < K; ++i) {
        // With K = 3 and an order of 2: i = 0 reopens nothing, so value 1 repeats value 0; i = 1
        // reopens order[1] and i = 2 reopens order[0]. A road is restored only when release
        // reports its last closed arc reopened.
        const uint32_t position = K - 1 - i;
        if (position < k) {
            const ShortestPathArc& arc = order[position];
            if (closed.release(arc.u, arc.v)) engine.restore_edge(arc.u, arc.v);
        }
        values.push_back(evaluate_engine(engine, targets, bins, angular_bins).risk);
    }
    return values;
}

void summarize_location_level(LocationKLevel& level) {
    if (level.run_values.empty()) return;
    // A level with one run value gets that value as mean and percentiles.
    const RunSummary summary = summarize_runs(level.run_values);
    level.mean_isolation_risk = summary.mean;
    level.std_isolation_risk = summary.std_dev;
    level.p50 = summary.p50;
    level.p90 = summary.p90;
}

LocationFragilityResult location_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                           const LocationFragilityConfig& config) {
    const char* who = "location_fragility";
    check_location_config(config, who, "");
    check_finite(config.center.lat, who, "center.lat");
    check_finite(config.center.lon, who, "center.lon");
    if (ch.num_nodes() != graph.node_count())
        throw std::invalid_argument(std::string(who) + ": the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    " nodes but the graph has " + std::to_string(graph.node_count()));
    check_has_coordinates(graph, who);

    LocationFragilityResult result;
    result.strategy_used = config.strategy;
    const uint32_t bins_count = config.angular_bins;

    const uint32_t nearest =
        nearest_node(graph.node_count(), config.center, [&](uint32_t u) { return graph.node_coordinate(u); });
    // No node with a usable coordinate leaves the result empty.
    if (nearest == graph.node_count()) return result;

    // Study area, shrunk at degree-2 chains when large.
    const SubgraphResult sub = extract_subgraph(graph, octagon_around(config.center, 1.1 * config.radius_meters));
    if (!sub.graph || sub.graph->node_count() < 3) return result;
    std::shared_ptr<const ArrayGraph> work = sub.graph;
    std::vector<uint32_t> work_to_full = sub.new_to_original;
    // Contraction runs only above 500 nodes and is kept only if at least 10 nodes remain; the two
    // id maps are composed so work_to_full always gives full-graph ids.
    if (sub.graph->node_count() > 500) {
        SimplificationResult contracted = contract_degree2(*sub.graph, {}, {}, false);
        if (contracted.graph && contracted.graph->node_count() >= 10) {
            work = contracted.graph;
            std::vector<uint32_t> ids(contracted.new_to_original.size());
            for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = sub.new_to_original[contracted.new_to_original[i]];
            work_to_full = std::move(ids);
        }
    }
    result.subgraph_nodes = work->node_count();
    result.subgraph_edges = static_cast<uint32_t>(work->edge_count());

    auto adjacency_owned = std::make_shared<AdjacencyGraph>(*work);
    // Full-graph ids go into the adjacency so the arcs found below carry them as original_u and
    // original_v.
    adjacency_owned->node_ids = work_to_full;
    const std::shared_ptr<const AdjacencyGraph> adjacency = adjacency_owned;
    const uint32_t n = adjacency->node_count;

    // Centre: the nearest node itself, or the working node closest to it.
    uint32_t centre = n;
    for (uint32_t k = 0; k < n; ++k)
        if (work_to_full[k] == nearest) {
            centre = k;
            break;
        }
    // The nearest node may be absent from the working graph, for example contracted away; the
    // working node closest to its coordinate stands in.
    if (centre == n) {
        centre = nearest_node(n, graph.coords()[nearest], [&](uint32_t k) { return work->node_coordinate(k); });
        if (centre == n) return result;
    }

    // Full-graph distances from the nearest node: one search serves every
    // working node (the same values a hierarchy query per node would give).
    const ShortestPathTree tree = dijkstra(graph, nearest);
    std::vector<double> dist(n);
    uint32_t reachable = 0;
    for (uint32_t k = 0; k < n; ++k) {
        dist[k] = tree.distances[work_to_full[k]];
        if (std::isfinite(dist[k])) ++reachable;
    }
    result.reachable_nodes = reachable;
    // The centre plus at least one target must be reachable.
    if (reachable < 2) return result;

    // Targets and their sectors.
    std::vector<uint32_t> targets;
    for (uint32_t k = 0; k < n; ++k)
        if (k != centre && std::isfinite(dist[k])) targets.push_back(k);
    {
        Rng64 rng(config.seed);
        // Shuffling before truncating to sample_count makes the targets a random sample that the
        // seed reproduces.
        shuffle(targets, rng);
    }
    if (targets.size() > config.sample_count) targets.resize(config.sample_count);
    std::vector<uint32_t> bins(targets.size(), 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto c = graph.node_coordinate(work_to_full[targets[i]]);
        // A target without a coordinate stays in sector 0.
        if (c) bins[i] = compass_sector(config.center, *c, bins_count);
    }

    // Candidates are working-graph arcs tight under the full-graph distances from the nearest
    // node.
    const std::vector<ShortestPathArc> candidates = shortest_path_edges(*adjacency, dist);
    result.sp_edges_total = static_cast<uint32_t>(candidates.size());
    if (candidates.empty()) return result;
    const uint32_t K = removal_count(result.sp_edges_total, config.removal_fraction);
    result.sp_edges_removed = K;

    // Intact working-graph distances from the centre: every risk compares against this one table,
    // shared by all engines and threads.
    const std::shared_ptr<const DistanceTable> baseline =
        IncrementalSssp::compute_baseline(*adjacency, {centre}, false);

    if (config.strategy == SelectionStrategy::MONTE_CARLO) {
        result.curve.resize(static_cast<std::size_t>(K) + 1);
        // As in the trial, index 0 is the most-removed level and the last index is k = 0.
        for (uint32_t j = 0; j <= K; ++j) result.curve[j].k = K - j;
        const uint32_t runs = config.monte_carlo_runs;
        // One slot per run, merged in run order after the loop.
        std::vector<std::vector<double>> values(runs);
        parallel_for_each(
            runs,
            [&](std::size_t r) {
                std::vector<ShortestPathArc> order = candidates;
                // Run 0 draws from seed itself, the same shuffle the final sector step rebuilds.
                Rng64 rng(config.seed + r);
                shuffle(order, rng);
                values[r] = run_location_trial(adjacency, centre, order, K, targets, bins, bins_count, baseline);
            },
            runs > 2);
        for (const std::vector<double>& run : values)
            for (uint32_t j = 0; j <= K; ++j) result.curve[j].run_values.push_back(run[j]);
        for (LocationKLevel& level : result.curve) summarize_location_level(level);
    } else if (config.strategy == SelectionStrategy::GREEDY_BETWEENNESS) {
        BetweennessConfig bc;
        bc.sample_sources = config.betweenness_samples;
        bc.range_limit = 0.0;
        bc.seed = config.seed;
        const std::vector<double> arc_scores = edge_betweenness(*work, bc).edge_scores;
        std::vector<double> scores(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i)
            scores[i] = credited_arc_score(*work, arc_scores, candidates[i].u, candidates[i].v);
        // With fewer than K open roads the levels past the last one keep
        // every candidate road closed.
        const std::vector<uint32_t> levels = open_road_levels(
            rank_by_score(scores), K, [&](uint32_t i) { return std::make_pair(candidates[i].u, candidates[i].v); });
        std::vector<ShortestPathArc> order;
        order.reserve(levels.size());
        for (uint32_t i : levels) {
            order.push_back(candidates[i]);
            // The sequence records full-graph node ids, which the final step matches against the
            // candidates.
            result.removal_sequence.emplace_back(order.back().original_u, order.back().original_v);
        }
        // One deterministic trial, so each level holds a single run value.
        const std::vector<double> values =
            run_location_trial(adjacency, centre, order, K, targets, bins, bins_count, baseline);
        result.curve.resize(static_cast<std::size_t>(K) + 1);
        for (uint32_t j = 0; j <= K; ++j) {
            result.curve[j].k = K - j;
            result.curve[j].mean_isolation_risk = values[j];
            result.curve[j].run_values = {values[j]};
        }
    } else {
        // Here index step holds level k = step, ascending, unlike the other strategies; index 0 is
        // left as resized and serves as the level before any closure.
        result.curve.resize(static_cast<std::size_t>(K) + 1);
        std::vector<ShortestPathArc> remaining = candidates;
        LevelRoads closed;
        std::vector<double> risks;
        for (uint32_t step = 1; step <= K; ++step) {
            LocationKLevel& level = result.curve[step];
            level.k = step;
            if (remaining.empty()) {
                // Every candidate road is closed: the state stays as it is.
                level.mean_isolation_risk = result.curve[step - 1].mean_isolation_risk;
                level.run_values = {level.mean_isolation_risk};
                continue;
            }
            risks.assign(remaining.size(), -1.0);
            // Each thread keeps one copy of the closed roads and adds and
            // takes back the candidate's road; a plain search gives the same
            // distances as a fresh engine without its set-up per candidate.
            parallel_for(
                remaining.size(), [&] { return closed.keys(); },
                [&](RoadKeySet& trial, std::size_t i) {
                    const uint64_t k = road_key(remaining[i].u, remaining[i].v);
                    trial.insert(k);  // open: the list holds no arc of a closed road
                    const std::vector<double> current = dijkstra_avoiding(*adjacency, centre, trial);
                    trial.erase(k);
                    risks[i] = evaluate_isolation(current, (*baseline)[0], targets, bins, bins_count).risk;
                },
                remaining.size() > 8);
            // Sequential rule: the first strictly largest risk in list order.
            double best_risk = -1.0;
            std::size_t best_index = 0;
            for (std::size_t i = 0; i < risks.size(); ++i)
                if (risks[i] > best_risk) {
                    best_risk = risks[i];
                    best_index = i;
                }
            const ShortestPathArc winner = remaining[best_index];
            closed.close(winner.u, winner.v);
            result.removal_sequence.emplace_back(winner.original_u, winner.original_v);
            level.mean_isolation_risk = best_risk;
            level.run_values = {best_risk};
            // The winner leaves the list with every arc of its road; the others keep their order.
            remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                           [&](const ShortestPathArc& arc) { return !closed.open(arc.u, arc.v); }),
                            remaining.end());
        }
    }

    // With K = 2 and level risks 0.4, 0.2 and 0.1 the AUC is 0.7 / 3, about 0.233.
    double auc = 0.0;
    for (const LocationKLevel& level : result.curve) {
        if (level.k == K) result.isolation_risk = level.mean_isolation_risk;
        if (level.k == 0) result.baseline_isolation_risk = level.mean_isolation_risk;
        auc += level.mean_isolation_risk;
    }
    result.auc_normalized = auc / (static_cast<double>(K) + 1.0);

    // Sectors after the removals.
    RoadKeySet final_removed;
    // Monte Carlo sectors use only run 0's order and its first K arcs, not an average over runs.
    if (config.strategy == SelectionStrategy::MONTE_CARLO) {
        std::vector<ShortestPathArc> order = candidates;
        Rng64 rng(config.seed);
        shuffle(order, rng);
        final_removed = keys_of(order, K);
    } else {
        // Every candidate arc whose full-graph ends appear in the removal sequence is closed.
        const std::set<std::pair<uint32_t, uint32_t>> pairs(result.removal_sequence.begin(),
                                                            result.removal_sequence.end());
        for (const ShortestPathArc& arc : candidates)
            if (pairs.count({arc.original_u, arc.original_v})) final_removed.insert(road_key(arc.u, arc.v));
    }
    IncrementalSssp engine(adjacency, {centre}, std::move(final_removed), baseline, false);
    const IsolationEvaluation ev = evaluate_engine(engine, targets, bins, bins_count);
    // Coverage is the share of sectors still holding a connected target.
    result.directional_coverage = 1.0 - ev.uncovered_fraction;
    result.directional_fragility = ev.bin_inflation;
    double total = 0.0;
    for (double f : result.directional_fragility) total += f;
    if (total > 0.0) {
        double s = 0.0;
        // Sum of squared shares of the total inflation: all inflation in one sector gives 1, an
        // even spread over 4 sectors gives 0.25. Left unset when the total is not positive.
        for (double f : result.directional_fragility) s += (f / total) * (f / total);
        result.directional_asymmetry = s;
    }
    return result;
}

}  // namespace tovrin
