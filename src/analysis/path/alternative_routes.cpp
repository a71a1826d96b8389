#include "analysis/path/alternative_routes.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/dijkstra.h"
#include "core/stamp.h"

namespace tovrin {

std::vector<AlternateRouteResult> find_alternative_routes(const ContractionResult& ch, uint32_t source,
                                                          uint32_t target, const ViaPathConfig& config) {
    const uint32_t n = ch.num_nodes();
    check_node_id(source, n, "find_alternative_routes");
    check_node_id(target, n, "find_alternative_routes");
    std::vector<AlternateRouteResult> accepted;
    if (source == target || config.max_alternatives == 0) return accepted;

    CHQuery query(ch);
    const RouteResult shortest = query.route(source, target);
    const double D = shortest.distance;
    if (!(D < INF)) return accepted;

    // Complete searches over each side of the hierarchy: without a stopping
    // rule each covers its root's whole upward search space.
    std::vector<double> d_f, d_b;
    dijkstra_distances(ch.up_offsets().data(), ch.up_targets().data(), ch.up_weights().data(), n, source, d_f);
    dijkstra_distances(ch.down_offsets().data(), ch.down_targets().data(), ch.down_weights().data(), n, target, d_b);

    std::unordered_set<uint64_t> route_arcs;
    std::vector<uint8_t> on_route(n, 0);
    for (std::size_t i = 0; i + 1 < shortest.path.size(); ++i)
        route_arcs.insert(arc_key(shortest.path[i], shortest.path[i + 1]));
    for (uint32_t v : shortest.path) on_route[v] = 1;

    const double limit = config.max_stretch * D;  // NaN: no score lies within it
    std::vector<std::pair<double, uint32_t>> candidates;  // (score, via node)
    for (uint32_t v = 0; v < n; ++v) {
        if (on_route[v] || !(d_f[v] < INF) || !(d_b[v] < INF)) continue;
        const double score = d_f[v] + d_b[v];
        if (score <= limit) candidates.emplace_back(score, v);
    }
    // Equal scores are taken in ascending node id, so the result is fixed.
    std::sort(candidates.begin(), candidates.end());

    StampedSet seen(n);  // nodes of the candidate route
    for (const auto& [score, via] : candidates) {
        if (accepted.size() >= config.max_alternatives) break;
        const RouteResult r1 = query.route(source, via);
        if (!(r1.distance < INF)) continue;
        const RouteResult r2 = query.route(via, target);
        if (!(r2.distance < INF)) continue;

        AlternateRouteResult alt;
        alt.path = r1.path;
        alt.path.insert(alt.path.end(), r2.path.begin() + 1, r2.path.end());
        alt.distance = r1.distance + r2.distance;
        alt.stretch = alt.distance / D;
        if (alt.stretch > config.max_stretch) continue;

        // The two halves may cross: a route through a node twice holds a loop,
        // which is no alternative way to travel.
        seen.clear();
        bool simple = true;
        for (uint32_t v : alt.path) {
            if (seen.contains(v)) {
                simple = false;
                break;
            }
            seen.insert(v);
        }
        if (!simple) continue;

        const std::size_t arcs = alt.path.size() - 1;
        std::size_t shared = 0;
        for (std::size_t i = 0; i < arcs; ++i)
            if (route_arcs.count(arc_key(alt.path[i], alt.path[i + 1]))) ++shared;
        alt.sharing = arcs > 0 ? static_cast<double>(shared) / static_cast<double>(arcs) : 0.0;
        if (alt.sharing >= config.max_sharing) continue;

        const bool duplicate = std::any_of(accepted.begin(), accepted.end(),
                                           [&](const AlternateRouteResult& a) { return a.path == alt.path; });
        if (duplicate) continue;
        accepted.push_back(std::move(alt));
    }
    return accepted;
}

}  // namespace tovrin
