#include "core/landmarks.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/constants.h"
#include "core/dijkstra.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/reverse_graph.h"

namespace tovrin {

LandmarkData precompute_landmarks(const ArrayGraph& graph, uint32_t num_landmarks, uint64_t seed) {
    LandmarkData data;
    const uint32_t n = graph.node_count();
    if (n == 0 || num_landmarks == 0) return data;
    const uint32_t k = std::min(num_landmarks, n);
    const ArrayGraph reversed = reverse_graph(graph);

    Rng64 rng(seed);
    uint32_t landmark = static_cast<uint32_t>(bounded(rng, n));

    std::vector<double> nearest;
    while (true) {
        std::vector<double> forward, backward;
        run_both([&] { dijkstra_distances(graph, landmark, forward); },
                 [&] { dijkstra_distances(reversed, landmark, backward); }, n > 1000);

        if (nearest.empty()) {
            nearest = forward;
        } else {
            for (uint32_t v = 0; v < n; ++v) nearest[v] = std::min(nearest[v], forward[v]);
        }
        data.dist_from.push_back(std::move(forward));
        data.dist_to.push_back(std::move(backward));
        ++data.num_landmarks;
        if (data.num_landmarks >= k) break;

        // The next landmark is the node farthest from the chosen ones; ties go
        // to the lowest id. Landmarks are chosen by forward distances only.
        double best = 0.0;
        uint32_t pick = 0;
        for (uint32_t v = 0; v < n; ++v) {
            const double d = nearest[v];
            if (d < INF && d > best) {
                best = d;
                pick = v;
            }
        }
        if (best == 0.0) break;  // nothing left at a positive finite distance
        landmark = pick;
    }
    return data;
}

double LandmarkData::lower_bound(uint32_t source, uint32_t target) const {
    if (num_landmarks == 0 || dist_from.empty()) return 0.0;
    const uint32_t n = static_cast<uint32_t>(dist_from.front().size());
    check_node_id(source, n, "LandmarkData.lower_bound");
    check_node_id(target, n, "LandmarkData.lower_bound");
    double bound = 0.0;
    for (std::size_t i = 0; i < dist_from.size(); ++i) {
        // d(L,t) <= d(L,s) + d(s,t) and d(s,L) <= d(s,t) + d(t,L): valid on
        // directed graphs, and on symmetric ones equal to |d(L,s) - d(L,t)|.
        const double from_s = dist_from[i][source], from_t = dist_from[i][target];
        if (from_s < INF && from_t < INF) bound = std::max(bound, from_t - from_s);
        const double to_s = dist_to[i][source], to_t = dist_to[i][target];
        if (to_s < INF && to_t < INF) bound = std::max(bound, to_s - to_t);
    }
    return bound;
}

}  // namespace tovrin
