/*
 * Chooses which of u's parallel arcs to v stands for the pair by its betweenness score, and ranks
 * positions by score, highest first.
 */
#include "analysis/area/betweenness_ranking.h"

#include <algorithm>
#include <numeric>

#include "core/constants.h"

namespace tovrin {

uint32_t credited_arc(const ArrayGraph& graph, const std::vector<double>& arc_scores, uint32_t u, uint32_t v) {
    // An out-of-range u returns INVALID_ID before any offset is read.
    if (u >= graph.node_count()) return INVALID_ID;
    uint32_t best = INVALID_ID;
    double best_score = 0.0;
    for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) {
        if (graph.targets()[e] != v) continue;
        // An arc index past the end of arc_scores counts as score 0 instead of being read.
        const double score = e < arc_scores.size() ? arc_scores[e] : 0.0;
        // Strict > keeps the earliest arc in the row on equal scores.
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
    // For example, scores {2, 5, 2} give order {1, 0, 2}: the tie keeps 0 before 2.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return scores[a] > scores[b]; });
    return order;
}

}  // namespace tovrin
