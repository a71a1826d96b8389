#include "core/constants.h"
#include "core/landmarks.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/parallel.h"
#include "core/quaternary_heap.h"
#include "core/random.h"

namespace tovrin {

namespace {

void fill_distances(const ArrayGraph& graph, uint32_t source, std::vector<double>& dist) {
    const uint32_t n = graph.node_count();
    dist.assign(n, INF);
    const uint32_t* off = graph.offsets.data();
    const uint32_t* tgt = graph.targets.data();
    const double* wgt = graph.weights.data();
    QuaternaryHeap heap;
    heap.reserve(n);
    dist[source] = 0.0;
    heap.push(source, 0.0);
    while (!heap.empty()) {
        const auto [u, d] = heap.pop();
        if (d > dist[u]) continue;
        for (uint32_t e = off[u]; e < off[u + 1]; ++e) {
            const double nd = d + wgt[e];
            const uint32_t v = tgt[e];
            if (nd < dist[v]) {
                dist[v] = nd;
                heap.push(v, nd);
            }
        }
    }
}

}  // namespace

ArrayGraph reverse_graph(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    std::vector<uint32_t> offsets(static_cast<std::size_t>(n) + 1, 0);
    for (uint32_t v : graph.targets) ++offsets[v + 1];
    for (uint32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
    std::vector<uint32_t> targets(graph.targets.size());
    std::vector<double> weights(graph.weights.size());
    // A counting sort by head keeps the tails of each row in ascending order.
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            const uint32_t pos = next[graph.targets[e]]++;
            targets[pos] = u;
            weights[pos] = graph.weights[e];
        }
    }
    return ArrayGraph(std::move(offsets), std::move(targets), std::move(weights));
}

std::vector<double> single_source_distances(const ArrayGraph& graph, uint32_t source) {
    check_node_id(source, graph.node_count(), "single_source_distances");
    std::vector<double> dist;
    fill_distances(graph, source, dist);
    return dist;
}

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
        run_both([&] { fill_distances(graph, landmark, forward); },
                 [&] { fill_distances(reversed, landmark, backward); }, n > 1000);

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
