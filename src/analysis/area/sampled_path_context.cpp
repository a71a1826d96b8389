/*
 * Builds and uses a fixed sample of connected origin-destination pairs on an area graph.
 * build_sampled_path_context draws the pairs and stores one intact distance row per distinct
 * source, in the same order as sources, so pair_distances can read any table with that layout
 * through source_index. degradation_score turns those distances into one damage value. The Monte
 * Carlo strategy scores every removal level of every run with it, then summarises each level
 * across runs.
 */
#include "analysis/area/sampled_path_context.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "analysis/area/closed_roads.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/statistics.h"

namespace tovrin {

namespace {

bool reached(double d) { return d < SSSP_UNREACHED; }  // false for NaN and +inf too

}  // namespace

SampledPathContext build_sampled_path_context(const ArrayGraph& graph, uint32_t count, uint64_t seed) {
    SampledPathContext ctx;
    ctx.adjacency = std::make_shared<const AdjacencyGraph>(graph);
    const uint32_t n = graph.node_count();
    // For count 0, for example, 20 pairs are wanted in at most 100 draws; fewer come back when
    // draws repeat a node or land on unreachable targets.
    const uint64_t wanted = count == 0 ? 20 : count;
    const uint64_t attempts = 5 * wanted;
    auto table = std::make_shared<DistanceTable>();
    if (n > 0) {
        Rng64 rng(seed);
        // Intact distances of the sources that own a kept pair; a source
        // drawn again reuses them. Others are searched again if redrawn (the
        // same distances), which keeps memory to one row per kept source.
        std::unordered_map<uint32_t, std::vector<double>> spare;
        const RoadKeySet none;
        for (uint64_t attempt = 0; attempt < attempts && ctx.pairs.size() < wanted; ++attempt) {
            const uint32_t s = static_cast<uint32_t>(bounded(rng, n));
            const uint32_t t = static_cast<uint32_t>(bounded(rng, n));
            if (s == t) continue;
            const auto known = ctx.source_index.find(s);
            const std::vector<double>* dist = nullptr;
            if (known != ctx.source_index.end()) {
                dist = &(*table)[known->second];
            } else {
                auto it = spare.find(s);
                // A source's row is searched once and stays in spare even when its pair is
                // rejected, so a later draw of that source reuses it.
                if (it == spare.end()) it = spare.emplace(s, dijkstra_avoiding(*ctx.adjacency, s, none)).first;
                dist = &it->second;
            }
            const double d = (*dist)[t];
            // Unreached, NaN and zero distances are all rejected, so every kept pair has a
            // positive denominator for its ratio.
            if (!(reached(d) && d > 0.0)) continue;
            ctx.pairs.push_back({s, t, d});
            if (known == ctx.source_index.end()) {
                ctx.source_index.emplace(s, static_cast<uint32_t>(ctx.sources.size()));
                ctx.sources.push_back(s);
                auto it = spare.find(s);
                // The row moves from spare into the table at the position the source just took in
                // sources, which keeps table rows aligned with source_index.
                table->push_back(std::move(it->second));
                spare.erase(it);
            }
        }
    }
    ctx.baseline = std::move(table);
    return ctx;
}

std::vector<double> sssp_avoiding(const SampledPathContext& context, uint32_t source, const RoadKeySet& removed) {
    return dijkstra_avoiding(*context.adjacency, source, removed);
}

std::vector<double> pair_distances(const SampledPathContext& context, const DistanceTable& current) {
    std::vector<double> out;
    out.reserve(context.pairs.size());
    for (const SampledPair& p : context.pairs) {
        // at() throws std::out_of_range for a pair whose source is not in the context; a table
        // shorter than the sources throws the same way below.
        const uint32_t slot = context.source_index.at(p.source);
        if (slot >= current.size() || p.target >= current[slot].size())
            throw std::out_of_range("pair_distances: a distance row is missing");
        out.push_back(current[slot][p.target]);
    }
    return out;
}

double degradation_score(const std::vector<SampledPair>& pairs, const std::vector<double>& distances) {
    const std::size_t n = std::min(pairs.size(), distances.size());
    if (n == 0) return 0.0;
    double sum = 0.0;
    std::size_t connected = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (reached(distances[i])) {
            // Cut pairs add nothing to the ratio mean and count only through the connected share.
            // Example: 10 pairs with 8 reached at a mean ratio of 1.5 give 0.4 * 0.1 + 0.6 * 0.2 =
            // 0.16. With every pair cut the mean is 0, and the score is 0.4 * -0.2 + 0.6 = 0.52.
            sum += distances[i] / pairs[i].baseline_distance;
            ++connected;
        }
    const double mean = connected > 0 ? sum / static_cast<double>(connected) : 0.0;
    return 0.4 * std::min(1.0, (mean - 1.0) / 5.0) +
           0.6 * (1.0 - static_cast<double>(connected) / static_cast<double>(n));
}

void summarize_progressive_level(KLevelResult& level) {
    const std::size_t n = level.run_values.size();
    // A level without run values keeps its zeroed statistics.
    if (n == 0) return;
    const RunSummary summary = summarize_runs(level.run_values);
    const std::vector<double>& s = summary.sorted;
    // Counted on the sorted values: the share of runs at or above 0.99 becomes
    // fraction_disconnected.
    const auto high = std::count_if(s.begin(), s.end(), [](double x) { return x >= 0.99; });
    level.mean_composite = summary.mean;
    level.std_composite = summary.std_dev;
    level.p25 = sorted_percentile(s, 25);
    level.p50 = summary.p50;
    level.p75 = sorted_percentile(s, 75);
    level.p90 = summary.p90;
    level.iqr = level.p75 - level.p25;
    level.fraction_disconnected = static_cast<double>(high) / static_cast<double>(n);
}

ProgressiveFragilityResult progressive_start(const ProgressiveFragilityConfig& config, std::size_t candidates,
                                             double baseline_composite, bool numbered) {
    ProgressiveFragilityResult r;
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(candidates, UINT32_MAX));
    // Example: 4 candidates and k_max 5 give K = 3 and four levels; 0 or 1 candidate gives K = 0
    // and a curve of level 0 only.
    const uint32_t k = n == 0 ? 0 : std::min(n - 1, config.k_max);
    r.k_max_used = k;
    r.curve.assign(static_cast<std::size_t>(k) + 1, KLevelResult{});
    if (numbered)
        for (uint32_t i = 0; i <= k; ++i) r.curve[i].k = i;
    r.curve[0].mean_composite = baseline_composite;
    return r;
}

ProgressiveFragilityResult monte_carlo_strategy(const ArrayGraph&, const ContractionResult&, const ShortcutIndex&,
                                                const ProgressiveFragilityConfig& config,
                                                const std::vector<NodePair>& candidates,
                                                const SubgraphResult& subgraph, double baseline_composite) {
    ProgressiveFragilityResult r = progressive_start(config, candidates.size(), baseline_composite, true);
    const uint32_t k = r.k_max_used;
    if (k == 0 || !subgraph.graph) return r;
    const SampledPathContext ctx =
        build_sampled_path_context(*subgraph.graph, config.base_config.od_sample_count, 999999 + config.base_seed);
    if (ctx.pairs.empty()) return r;

    // Candidates as subgraph arcs, each at its first arc's weight.
    const AdjacencyGraph& adj = *ctx.adjacency;
    std::vector<MappedArc> mapped;
    mapped.reserve(candidates.size());
    for (const auto& [a, b] : candidates) {
        const auto ia = subgraph.original_to_new.find(a), ib = subgraph.original_to_new.find(b);
        if (ia == subgraph.original_to_new.end() || ib == subgraph.original_to_new.end()) continue;
        const uint32_t u = ia->second, v = ib->second;
        if (u >= adj.node_count || v >= adj.node_count) continue;
        for (uint32_t e = adj.arc_begin(u); e < adj.arc_end(u); ++e)
            if (adj.targets[e] == v) {
                // Only the first u->v arc is tried: if its weight is SSSP_UNREACHED, the candidate
                // is dropped even when a parallel arc exists.
                if (adj.weights[e] != SSSP_UNREACHED) mapped.push_back({u, v, adj.weights[e]});
                break;
            }
    }
    // With fewer than two mapped arcs nothing is removed, and every level above 0 stays zeroed.
    if (mapped.size() < 2) return r;
    // A shorter mapped list removes no more arcs than it has.
    const uint32_t removals = static_cast<uint32_t>(std::min<std::size_t>(k, mapped.size()));

    // One slot per run and level, so the values do not depend on the schedule.
    const uint32_t runs = config.monte_carlo_runs;
    std::vector<std::vector<double>> scores(runs);
    auto run = [&](std::size_t index) {
        // Run i always uses seed base_seed + i, so the same configuration repeats its results
        // whatever the thread count.
        Rng64 rng(config.base_seed + index);
        std::vector<MappedArc> order = mapped;
        shuffle(order, rng);
        // Counted keys keep a road closed while any arc of the prefix still names it.
        CountedRoadKeys closed;
        for (uint32_t i = 0; i < removals; ++i) closed.close(order[i].u, order[i].v);
        IncrementalSssp engine(ctx.adjacency, ctx.sources, closed.keys(), ctx.baseline, false);
        std::vector<double>& mine = scores[index];
        mine.assign(static_cast<std::size_t>(removals) + 1, 0.0);
        mine[removals] = degradation_score(ctx.pairs, pair_distances(ctx, engine.current()));
        // Reopening in reverse order walks the curve down: after putting back
        // position i the first i arcs remain removed. A road reopens only when
        // no remaining arc of the prefix names it.
        for (uint32_t i = removals - 1; i >= 1; --i) {
            if (closed.release(order[i].u, order[i].v)) engine.restore_edge(order[i].u, order[i].v);
            mine[i] = degradation_score(ctx.pairs, pair_distances(ctx, engine.current()));
        }
    };
    // Runs go in parallel only when there are more than two.
    parallel_for_each(runs, run, runs > 2);

    for (uint32_t level = 1; level <= removals; ++level) {
        KLevelResult& l = r.curve[level];
        l.run_values.reserve(runs);
        // Level 0 gets no run values and keeps the baseline composite set by progressive_start.
        for (uint32_t i = 0; i < runs; ++i) l.run_values.push_back(scores[i][level]);
        summarize_progressive_level(l);
    }
    return r;
}

}  // namespace tovrin
