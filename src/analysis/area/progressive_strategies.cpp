/*
 * Runs the two deterministic elimination strategies, each on a fresh result from
 * progressive_start, whose level 0 already holds the baseline composite. The betweenness strategy
 * ranks the candidates once on the area subgraph and closes its chosen prefix in one incremental
 * search engine. It then walks the curve down by reopening arcs in reverse, scoring each level
 * with the sampled-path degradation score. The fragility strategy instead scores every still-open
 * candidate against the county composite at each step and keeps the best. Levels that a strategy
 * does not reach keep their zeroed values, k included.
 */
#include "analysis/area/progressive_strategies.h"

#include <algorithm>
#include <utility>

#include "analysis/area/betweenness_ranking.h"
#include "analysis/area/closed_roads.h"
#include "analysis/area/sampled_path_context.h"
#include "analysis/path/betweenness.h"
#include "core/array_graph.h"
#include "core/constants.h"
#include "core/parallel.h"

namespace tovrin {

namespace {

// One mapped candidate: the pair it came from, its endpoints in the subgraph, the weight of its
// credited arc and that arc's betweenness score.
struct RankedArc {
    uint32_t original_u = 0, original_v = 0;  // full-graph ids
    uint32_t u = 0, v = 0;                    // subgraph ids
    double weight = 0.0;
    double score = 0.0;
};

}  // namespace

ProgressiveFragilityResult greedy_betweenness_strategy(const ArrayGraph&, const ContractionResult&,
                                                       const ShortcutIndex&, const ProgressiveFragilityConfig& config,
                                                       const std::vector<NodePair>& candidates,
                                                       const SubgraphResult& subgraph, double baseline_composite) {
    ProgressiveFragilityResult r = progressive_start(config, candidates.size(), baseline_composite, false);
    const uint32_t k = r.k_max_used;
    // With no removal allowed (fewer than two candidates, or k_max 0) or with no subgraph, only
    // the baseline level is returned.
    if (k == 0 || !subgraph.graph) return r;
    const ArrayGraph& sg = *subgraph.graph;

    BetweennessConfig bc;
    bc.sample_sources = config.base_config.betweenness_samples;
    bc.range_limit = 0.0;
    bc.seed = config.base_config.seed;
    bc.deterministic = false;
    // One score per subgraph arc; the bounds check below gives score 0 to an arc index past the
    // end of this vector.
    const std::vector<double> arc_scores = edge_betweenness(sg, bc).edge_scores;

    // Each candidate stands for the arc of its pair that the search credited
    // (among parallel arcs, the one on the shortest paths); equal scores keep
    // candidate order.
    std::vector<RankedArc> arcs;
    arcs.reserve(candidates.size());
    for (const auto& [a, b] : candidates) {
        const auto ia = subgraph.original_to_new.find(a), ib = subgraph.original_to_new.find(b);
        // Candidates with an endpoint outside the subgraph are dropped, so arcs can be shorter
        // than candidates.
        if (ia == subgraph.original_to_new.end() || ib == subgraph.original_to_new.end()) continue;
        const uint32_t u = ia->second, v = ib->second;
        const uint32_t e = credited_arc(sg, arc_scores, u, v);
        if (e != INVALID_ID) arcs.push_back({a, b, u, v, sg.weights()[e], e < arc_scores.size() ? arc_scores[e] : 0.0});
    }
    if (arcs.empty()) return r;
    std::vector<double> scores(arcs.size());
    for (std::size_t i = 0; i < arcs.size(); ++i) scores[i] = arcs[i].score;
    const std::vector<uint32_t> rank = rank_by_score(scores);

    // At least 20 origin-destination pairs are sampled, whatever od_sample_count says, using the
    // county seed.
    const uint32_t count = std::max<uint32_t>(20, config.base_config.od_sample_count);
    const SampledPathContext ctx = build_sampled_path_context(sg, count, config.base_config.seed);
    if (ctx.pairs.empty()) return r;

    // Levels past the last open road are not reached and stay zero.
    const std::vector<uint32_t> levels =
        open_road_levels(rank, k, [&](uint32_t i) { return std::make_pair(arcs[i].u, arcs[i].v); });
    // removals falls below k when the ranking runs out of arcs on roads that are not yet closed.
    const uint32_t removals = static_cast<uint32_t>(levels.size());
    std::vector<const RankedArc*> chosen(removals);
    for (uint32_t i = 0; i < removals; ++i) chosen[i] = &arcs[levels[i]];

    RoadKeySet closed;
    for (const RankedArc* c : chosen) closed.insert(road_key(c->u, c->v));
    // The engine starts with every chosen road closed, so the deepest level is measured first and
    // each shallower level needs only one restored road.
    IncrementalSssp engine(ctx.adjacency, ctx.sources, std::move(closed), ctx.baseline);
    auto fill = [&](uint32_t level) {
        KLevelResult& l = r.curve[level];
        l.k = level;
        l.mean_composite = degradation_score(ctx.pairs, pair_distances(ctx, engine.current()));
        // removed_edge is the arc whose removal took the curve from level - 1 to level.
        l.removed_edge = {chosen[level - 1]->original_u, chosen[level - 1]->original_v};
    };
    fill(removals);
    // Putting c(i+1) back leaves c(1) .. c(i) removed.
    for (uint32_t i = removals - 1; i >= 1; --i) {
        engine.restore_edge(chosen[i]->u, chosen[i]->v);
        fill(i);
    }
    r.removal_sequence.reserve(removals);
    for (const RankedArc* c : chosen) r.removal_sequence.emplace_back(c->original_u, c->original_v);
    return r;
}

ProgressiveFragilityResult greedy_fragility_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                     const ShortcutIndex& shortcut_index,
                                                     const ProgressiveFragilityConfig& config,
                                                     const std::vector<NodePair>& candidates,
                                                     double baseline_composite) {
    // No subgraph is needed here: each composite comes from the county area prepared below.
    ProgressiveFragilityResult r = progressive_start(config, candidates.size(), baseline_composite, false);
    const uint32_t k = r.k_max_used;
    if (k == 0) return r;

    CountyFragilityConfig county = config.base_config;
    // The configuration's own blocked list is cleared, so only the arcs this strategy chooses are
    // ever blocked.
    county.blocked_edges.clear();
    if (config.recompute_mode == RecomputeMode::FAST_APPROXIMATE) county.skip_spectral = true;

    // Bridges, spectral values and accessibility do not depend on the blocked
    // list: computed once, they serve every candidate's composite.
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, county, nullptr, "progressive_fragility");
    CompositeTerms fixed;
    if (!area.empty()) fixed = composite_terms(county_structure(graph, ch, shortcut_index, county, area));
    auto composite = [&](const std::vector<NodePair>& blocked) {
        if (area.empty()) return 0.0;  // the county index of an empty area
        CountyFragilityResult measured;
        measure_sampled_pairs(area, county, blocked, measured);
        CompositeTerms terms = fixed;
        terms.fragility = composite_terms(measured).fragility;
        return combine_terms(terms, county.weights);
    };

    std::vector<NodePair> removed;
    LevelRoads closed;
    std::vector<double> scores(candidates.size());
    for (uint32_t step = 1; step <= k; ++step) {
        // -1 marks a candidate not tried this step because its road is already closed; any
        // computed composite, 0 included, beats it.
        std::fill(scores.begin(), scores.end(), -1.0);
        parallel_for_each(
            candidates.size(),
            [&](std::size_t j) {
                const auto [a, b] = candidates[j];
                // Each task writes only its own slot of scores, so the loop needs no lock; it runs
                // in parallel only above 8 candidates.
                if (!closed.open(a, b)) return;
                std::vector<NodePair> blocked = removed;
                blocked.emplace_back(a, b);
                scores[j] = composite(blocked);
            },
            candidates.size() > 8);
        // The first strictly best candidate, chosen after the loop so that the
        // schedule cannot change it.
        double best = -1.0;
        std::size_t best_j = candidates.size();
        for (std::size_t j = 0; j < candidates.size(); ++j)
            if (scores[j] > best) {
                best = scores[j];
                best_j = j;
            }
        // No open candidate is left: the loop stops early, and the higher levels stay zeroed with
        // k = 0.
        if (best_j == candidates.size()) break;
        const NodePair pick = candidates[best_j];
        removed.push_back(pick);
        closed.close(pick.first, pick.second);
        r.removal_sequence.push_back(pick);
        KLevelResult& l = r.curve[step];
        l.k = step;
        l.mean_composite = best;
        l.removed_edge = pick;
    }
    return r;
}

}  // namespace tovrin
