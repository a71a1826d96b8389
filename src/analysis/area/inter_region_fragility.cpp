/*
 * Measures how travel between the centrals of two adjacent regions degrades as the arcs crossing
 * their shared border are cut. inter_region_fragility sorts the region pairs, resolves each pair's
 * two centrals from the ends of its first crossing arc, and runs one intact search from the source
 * central that serves as the baseline. run_pair then replays shuffled removal orders on an
 * IncrementalSssp engine, filling one level per removal count. summarize_inter_region_level
 * reduces each level to a mean, a deviation and a disconnected share, and the pair's two AUCs
 * average these over the levels.
 */
#include "analysis/area/inter_region_fragility.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/incremental_sssp.h"
#include "core/random.h"
#include "core/statistics.h"

namespace tovrin {

namespace {

using Arc = std::pair<uint32_t, uint32_t>;

// A NaN distance fails both tests and counts as lost, as does any value at or above
// SSSP_UNREACHED.
bool reached(double d) { return std::isfinite(d) && d < SSSP_UNREACHED; }

// One pair's curve. Each run closes the roads of its first K shuffled arcs,
// searches once, then reopens them in reverse order, repairing the distances
// after each. A road closes both directions, so it reopens only when the last
// arc of the prefix that names it is put back: every level is exactly the
// network with the run's first k arcs removed.
void run_pair(const std::shared_ptr<const AdjacencyGraph>& adjacency, const std::vector<Arc>& arcs, uint32_t source,
              uint32_t target, const std::shared_ptr<const DistanceTable>& baseline,
              const InterRegionFragilityConfig& config, InterRegionPairResult& pair) {
    const uint32_t k_used = pair.k_used;
    // Index i holds level k = k_used - i: with k_used = 3 the curve runs k = 3, 2, 1, 0, so runs
    // fill it front to back as arcs are reopened.
    pair.curve.assign(static_cast<std::size_t>(k_used) + 1, InterRegionLevel{});
    for (uint32_t i = 0; i <= k_used; ++i) {
        pair.curve[i].k = k_used - i;
        pair.curve[i].run_values.reserve(config.monte_carlo_runs);
    }
    std::vector<Arc> order;
    std::unordered_map<uint64_t, uint32_t> closing;  // road key -> arcs of the prefix naming it
    for (uint32_t r = 0; r < config.monte_carlo_runs; ++r) {
        // Run r draws from seed + r and shuffles a fresh copy of the arcs, so every pair's run r
        // starts from the same random stream.
        Rng64 rng(config.seed + r);
        order = arcs;
        shuffle(order, rng);
        closing.clear();
        RoadKeySet removed;
        for (uint32_t i = 0; i < k_used; ++i) {
            const uint64_t key = road_key(order[i].first, order[i].second);
            // The count records how many prefix arcs name this road; with both directions of one
            // road in the prefix it reaches 2, and the road is restored only after both are put
            // back.
            ++closing[key];
            removed.insert(key);
        }
        IncrementalSssp engine(adjacency, {source}, std::move(removed), baseline, false);
        // Row 0 is the single source; this first value is the level with all k_used arcs removed.
        pair.curve[0].run_values.push_back(engine.current()[0][target]);
        for (uint32_t i = 0; i < k_used; ++i) {
            // Arcs are reopened from the end of the prefix, so after i + 1 reopenings the first
            // k_used - 1 - i stay removed, matching curve[i + 1].k.
            const auto [a, b] = order[k_used - 1 - i];
            if (--closing[road_key(a, b)] == 0) engine.restore_edge(a, b);
            pair.curve[i + 1].run_values.push_back(engine.current()[0][target]);
        }
    }
    double inflation = 0.0, disconnection = 0.0;
    for (InterRegionLevel& level : pair.curve) {
        summarize_inter_region_level(level);
        // A level where every run lost the target keeps mean 0 and adds only to disconnection.
        // With baseline 100 and level means 150 and 100, inflation sums 0.5 + 0 and averages to
        // 0.25 over two levels.
        if (pair.baseline_seconds > 0.0 && level.mean_seconds > 0.0)
            inflation += level.mean_seconds / pair.baseline_seconds - 1.0;
        disconnection += level.disconnected_frac;
    }
    // The divisor counts every level, the intact one at k = 0 included.
    const double levels = static_cast<double>(k_used) + 1.0;
    pair.auc_inflation = inflation / levels;
    pair.auc_disconnection = disconnection / levels;
}

}  // namespace

void summarize_inter_region_level(InterRegionLevel& level) {
    const std::vector<double>& values = level.run_values;
    // A level with no run values keeps its fields as they are.
    if (values.empty()) return;
    // The connected runs in run order.
    std::vector<double> connected;
    for (const double x : values)
        if (reached(x)) connected.push_back(x);
    // For example 10 runs with 3 lost give 0.3.
    level.disconnected_frac =
        static_cast<double>(values.size() - connected.size()) / static_cast<double>(values.size());
    // With every run lost, the mean and deviation keep their existing values.
    if (connected.empty()) return;
    level.mean_seconds = mean_of(connected);
    level.std_seconds = sample_std_dev(connected, level.mean_seconds);
}

InterRegionFragilityResult inter_region_fragility(const ReducedGraph& reduced, const InterRegionFragilityConfig& config) {
    InterRegionFragilityResult result;
    // An invalid reduced graph yields a result with no pairs.
    if (!reduced.valid()) return result;
    const ArrayGraph& graph = *reduced.graph;
    const uint32_t n = graph.node_count();
    // One adjacency is shared by every pair's baseline search and engine.
    auto adjacency = std::make_shared<const AdjacencyGraph>(graph);

    // Region pairs in index order: the map's own order is not fixed.
    std::vector<const std::pair<const RegionPair, std::vector<Arc>>*> entries;
    entries.reserve(reduced.border_arcs.size());
    for (const auto& entry : reduced.border_arcs) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* x, const auto* y) {
        return std::make_pair(x->first.region_a, x->first.region_b) <
               std::make_pair(y->first.region_a, y->first.region_b);
    });

    for (const auto* entry : entries) {
        const std::vector<Arc>& arcs = entry->second;
        if (arcs.empty()) continue;
        // Source and target regions come from the two ends of the first crossing arc only.
        const auto [u, v] = arcs.front();
        // Every index is range-checked before use, so a malformed entry skips its pair instead of
        // reading out of range.
        if (u >= n || v >= n || u >= reduced.node_region.size() || v >= reduced.node_region.size()) continue;
        const std::string& from = reduced.node_region[u];
        const std::string& to = reduced.node_region[v];
        if (from.empty() || to.empty()) continue;
        const auto cs = reduced.central_of.find(from);
        const auto ct = reduced.central_of.find(to);
        if (cs == reduced.central_of.end() || ct == reduced.central_of.end()) continue;
        const uint32_t source = cs->second, target = ct->second;
        if (source >= n || target >= n) continue;
        bool arcs_valid = true;
        // All crossing arcs must lie in the graph before any is closed by the engine.
        for (const auto& [a, b] : arcs) arcs_valid = arcs_valid && a < n && b < n;
        if (!arcs_valid) continue;

        // One intact search serves the baseline and every run of the pair.
        const auto baseline = IncrementalSssp::compute_baseline(*adjacency, {source}, false);
        const double base = (*baseline)[0][target];
        // Centrals that cannot reach each other even intact leave the pair out.
        if (!reached(base)) continue;

        InterRegionPairResult pair;
        pair.source_region = from;
        pair.target_region = to;
        pair.baseline_seconds = base;
        pair.shared_border_edges = static_cast<uint32_t>(arcs.size());
        // For example 7 crossing arcs with k_max 20 give k_used 7 and a curve of 8 levels.
        pair.k_used = std::min(pair.shared_border_edges, config.k_max);
        run_pair(adjacency, arcs, source, target, baseline, config, pair);
        result.pairs.push_back(std::move(pair));
    }
    return result;
}

}  // namespace tovrin
