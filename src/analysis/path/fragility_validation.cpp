/*
 * Checks replacement distances, each after closing the arcs of one route edge, against a plain
 * Dijkstra run on a copy of the graph without those arcs. Both entry points draw the same
 * pseudo-random pairs from the seed, ask a hierarchy-based method for each edge of the shortest
 * route, and feed every answer with its reference into `compare`, which gathers counts and the
 * largest error in one report. `validate_fragility` checks `route_fragility` as a whole, while
 * `validate_shortcut_interaction` drives a blocked query directly with a single closed arc pair.
 */
#include "analysis/path/fragility_validation.h"

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/path/route_fragility.h"
#include "core/array_graph.h"
#include "core/blocked_ch_query.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/dijkstra.h"
#include "core/hierarchy_graph_match.h"
#include "core/setting_checks.h"
#include "core/shortcut_index.h"

namespace tovrin {

namespace {

// Infinity is matched only by infinity. When exactly one side is infinite, the edge counts as a
// mismatch but leaves `diff` at 0, so `max_absolute_error` covers finite pairs only. For example,
// 10.0000005 against 10 with tolerance 1e-6 gives a diff of 5e-7, which is no mismatch.
void compare(FragilityValidationReport& report, double value, double reference, double tolerance) {
    bool mismatch = false;
    double diff = 0.0;
    if (reference == INF) {
        mismatch = value < INF;
    } else if (value == INF) {
        mismatch = true;
    } else {
        diff = std::fabs(value - reference);
        mismatch = diff > tolerance;
    }
    if (mismatch) {
        ++report.mismatches;
        report.passed = false;
    }
    if (diff > report.max_absolute_error) report.max_absolute_error = diff;
}

// A full copy of the graph is built for every edge tested, so each reference costs the whole
// graph's size plus one Dijkstra run.
double reference_distance(const ArrayGraph& graph, uint32_t s, uint32_t t, uint32_t u, uint32_t v) {
    const auto copy = graph_without_edge(graph, u, v);
    return dijkstra_pair(*copy, s, t);
}

// Calls visit(s, t) for every draw with distinct ends, in draw order.
template <typename Visit>
void sample_pairs(const ArrayGraph& graph, const FragilityValidationConfig& config, Visit visit) {
    const uint32_t n = graph.node_count();
    if (n == 0) return;  // nothing can be drawn
    std::mt19937 rng(static_cast<uint32_t>(config.seed & 0xFFFFFFFFu));
    // Each sample takes two draws, reduced modulo n. A draw with s equal to t still uses up one of
    // the `sample_count` samples, so fewer pairs than that may be visited.
    for (uint32_t i = 0; i < config.sample_count; ++i) {
        const uint32_t s = static_cast<uint32_t>(rng()) % n;
        const uint32_t t = static_cast<uint32_t>(rng()) % n;
        if (s != t) visit(s, t);
    }
}

}  // namespace

std::unique_ptr<ArrayGraph> graph_without_edge(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    const uint32_t n = graph.node_count();
    std::vector<EdgeRecord> edges;
    edges.reserve(graph.targets().size());
    for (uint32_t x = 0; x < n; ++x) {
        for (uint32_t e = graph.offsets()[x]; e < graph.offsets()[x + 1]; ++e) {
            // Every parallel arc from u to v is left out, while arcs from v to u stay.
            if (x == u && graph.targets()[e] == v) continue;
            EdgeRecord r;
            r.source = x;
            r.target = graph.targets()[e];
            r.weight = graph.weights()[e];
            edges.push_back(std::move(r));
        }
    }
    return std::make_unique<ArrayGraph>(n, std::move(edges));
}

FragilityValidationReport validate_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph, const FragilityValidationConfig& config) {
    // Every comparison with a NaN tolerance is false, so the report would
    // pass whatever the answers were.
    check_not_nan(config.tolerance, "validate_fragility", "tolerance");
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "validate_fragility");
    FragilityValidationReport report;
    sample_pairs(graph, config, [&](uint32_t s, uint32_t t) {
        const FragilityResult r = route_fragility(ch, shortcut_index, graph, s, t);
        // Pairs with no route are not counted in `pairs_tested`.
        if (!(r.primary_distance < INF)) return;
        ++report.pairs_tested;
        for (const EdgeFragility& e : r.edge_fragilities) {
            ++report.edges_tested;
            compare(report, e.replacement_distance, reference_distance(graph, s, t, e.source, e.target),
                    config.tolerance);
        }
    });
    return report;
}

FragilityValidationReport validate_shortcut_interaction(const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ArrayGraph& graph,
                                                        const FragilityValidationConfig& config) {
    check_not_nan(config.tolerance, "validate_shortcut_interaction", "tolerance");
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "validate_shortcut_interaction");
    FragilityValidationReport report;
    // With no nodes there is nothing to draw, and the queries are not built.
    if (graph.node_count() == 0) return report;
    CHQuery query(ch);
    BlockedCHQuery blocked(ch, shortcut_index, graph);
    sample_pairs(graph, config, [&](uint32_t s, uint32_t t) {
        const RouteResult route = query.route(s, t);
        // Routes of a single node have no edge to close.
        if (!(route.distance < INF) || route.path.size() < 2) return;
        for (std::size_t i = 0; i + 1 < route.path.size(); ++i) {
            const ArcPair closed{route.path[i], route.path[i + 1]};
            // The blocked query gets one closed pair, so it must skip every arc u->v that the copy
            // drops, shortcuts included.
            const double value = blocked.search(s, t, &closed, 1);
            compare(report, value, reference_distance(graph, s, t, closed.first, closed.second), config.tolerance);
            ++report.edges_tested;
        }
        ++report.pairs_tested;
    });
    return report;
}

}  // namespace tovrin
