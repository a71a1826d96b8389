#include "core/dijkstra.h"

#include <algorithm>
#include <limits>

#include "core/quaternary_heap.h"

namespace tovrin {

namespace {
constexpr double INF = std::numeric_limits<double>::infinity();
}

ShortestPathTree dijkstra(const TovrinGraph& graph, uint32_t source) {
    const uint32_t n = graph.node_count();
    ShortestPathTree tree;
    tree.distances.assign(n, INF);
    tree.predecessors.assign(n, NO_PREDECESSOR);
    QuaternaryHeap heap;
    heap.reserve(n);
    tree.distances[source] = 0.0;
    heap.push(source, 0.0);
    double* dist = tree.distances.data();
    uint32_t* pred = tree.predecessors.data();
    while (!heap.empty()) {
        auto [u, d] = heap.pop();
        if (d > dist[u]) continue;
        auto ts = graph.outgoing_targets(u);
        auto ws = graph.outgoing_weights(u);
        for (std::size_t k = 0; k < ts.size(); ++k) {
            uint32_t v = ts[k];
            double nd = d + ws[k];
            if (dist[v] > nd) {
                dist[v] = nd;
                pred[v] = u;
                heap.push(v, nd);
            }
        }
    }
    return tree;
}

double dijkstra_pair(const TovrinGraph& graph, uint32_t source, uint32_t target) {
    const uint32_t n = graph.node_count();
    if (source >= n || target >= n) return INF;
    std::vector<double> dist(n, INF);
    QuaternaryHeap heap;
    heap.reserve(n);
    dist[source] = 0.0;
    heap.push(source, 0.0);
    while (!heap.empty()) {
        auto [u, d] = heap.pop();
        if (u == target) return d;
        if (d > dist[u]) continue;
        auto ts = graph.outgoing_targets(u);
        auto ws = graph.outgoing_weights(u);
        for (std::size_t k = 0; k < ts.size(); ++k) {
            uint32_t v = ts[k];
            double nd = d + ws[k];
            if (dist[v] > nd) {
                dist[v] = nd;
                heap.push(v, nd);
            }
        }
    }
    return INF;
}

std::vector<uint32_t> extract_path(const ShortestPathTree& tree, uint32_t /*source*/, uint32_t target) {
    std::vector<uint32_t> path;
    if (target >= tree.distances.size() || tree.distances[target] == INF) return path;
    // Bounded by the node count so a malformed tree cannot loop forever.
    for (uint32_t v = target; v != NO_PREDECESSOR && path.size() <= tree.distances.size();
         v = tree.predecessors[v])
        path.push_back(v);
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace tovrin
