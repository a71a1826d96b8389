#include "analysis/area/betweenness_ranking.h"

#include <algorithm>
#include <numeric>

#include "core/constants.h"
#include "core/parallel.h"
#include "core/random.h"

namespace tovrin {

namespace {

// Fixed, so block boundaries (and the summation order) never follow the
// machine; enough blocks to keep a few threads busy.
constexpr std::size_t SOURCE_BLOCKS = 32;

}  // namespace

std::vector<double> stable_edge_betweenness(const ArrayGraph& graph, const BetweennessConfig& config) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets.size();
    std::vector<double> scores(m, 0.0);
    if (n == 0 || m == 0) return scores;

    const bool sampled = config.sample_sources > 0 && config.sample_sources < n;
    std::vector<uint32_t> sources(n);
    std::iota(sources.begin(), sources.end(), 0u);
    if (sampled) {
        Rng64 rng(config.seed);
        shuffle(sources, rng);
        sources.resize(config.sample_sources);
    }

    const std::size_t blocks = std::min(SOURCE_BLOCKS, sources.size());
    std::vector<std::vector<double>> partial(blocks);
    parallel_for_each(
        blocks,
        [&](std::size_t b) {
            const std::size_t lo = sources.size() * b / blocks;
            const std::size_t hi = sources.size() * (b + 1) / blocks;
            partial[b] = edge_betweenness_over_sources(
                graph, std::vector<uint32_t>(sources.begin() + lo, sources.begin() + hi), config.range_limit);
        },
        blocks > 1);
    for (const std::vector<double>& block : partial)
        for (std::size_t e = 0; e < m; ++e) scores[e] += block[e];

    if (sampled) {
        const double scale = static_cast<double>(n) / static_cast<double>(config.sample_sources);
        for (double& x : scores) x *= scale;
    }
    return scores;
}

uint32_t credited_arc(const ArrayGraph& graph, const std::vector<double>& arc_scores, uint32_t u, uint32_t v) {
    if (u >= graph.node_count()) return INVALID_ID;
    uint32_t best = INVALID_ID;
    double best_score = 0.0;
    for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
        if (graph.targets[e] != v) continue;
        const double score = e < arc_scores.size() ? arc_scores[e] : 0.0;
        if (best == INVALID_ID || score > best_score) {
            best = e;
            best_score = score;
        }
    }
    return best;
}

double credited_arc_score(const ArrayGraph& graph, const std::vector<double>& arc_scores, uint32_t u, uint32_t v) {
    const uint32_t e = credited_arc(graph, arc_scores, u, v);
    return e != INVALID_ID && e < arc_scores.size() ? arc_scores[e] : 0.0;
}

std::vector<uint32_t> rank_by_score(const std::vector<double>& scores) {
    std::vector<uint32_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return scores[a] > scores[b]; });
    return order;
}

}  // namespace tovrin
