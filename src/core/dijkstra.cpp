#include "core/dijkstra.h"

#include <algorithm>
#include <limits>
#include <typeinfo>
#include <unordered_map>

#include "core/binary_heap.h"
#include "core/constants.h"
#include "core/quaternary_heap.h"

namespace tovrin {

namespace {

// Row access through the virtual interface, for any graph implementation.
struct VirtualRows {
    const TovrinGraph& graph;
    Span<uint32_t> targets(uint32_t u) const { return graph.outgoing_targets(u); }
    Span<double> weights(uint32_t u) const { return graph.outgoing_weights(u); }
    void prefetch(uint32_t) const {}
};

// The same rows read straight from the CSR arrays: no virtual call per
// settled node in the hot loop.
struct CsrRows {
    const uint32_t* offsets;
    const uint32_t* target_array;
    const double* weight_array;
    Span<uint32_t> targets(uint32_t u) const {
        return {target_array + offsets[u], static_cast<std::size_t>(offsets[u + 1] - offsets[u])};
    }
    Span<double> weights(uint32_t u) const {
        return {weight_array + offsets[u], static_cast<std::size_t>(offsets[u + 1] - offsets[u])};
    }
    void prefetch(uint32_t u) const {
        __builtin_prefetch(target_array + offsets[u]);
        __builtin_prefetch(weight_array + offsets[u]);
    }
};

// Tentative distances in an array of one entry per node, +inf where unreached.
struct DenseDistances {
    double* d;
    double get(uint32_t v) const { return d[v]; }
    void set(uint32_t v, double x) { d[v] = x; }
    // Lowers v's distance to x when x is smaller; true when it did.
    bool improve(uint32_t v, double x) {
        if (!(d[v] > x)) return false;
        d[v] = x;
        return true;
    }
};

// Tentative distances of the reached nodes only: a search that stays within a
// radius then costs what the radius holds, not what the graph holds.
struct SparseDistances {
    std::unordered_map<uint32_t, double> d;
    double get(uint32_t v) const {
        const auto it = d.find(v);
        return it == d.end() ? INF : it->second;
    }
    void set(uint32_t v, double x) { d[v] = x; }
    bool improve(uint32_t v, double x) {
        const auto [slot, fresh] = d.emplace(v, x);
        if (fresh) return true;
        if (!(x < slot->second)) return false;
        slot->second = x;
        return true;
    }
};

// Every tentative distance counts.
struct Unbounded {
    bool operator()(double) const { return true; }
};

// Settles nodes from `source` until `stop(u)` says so for a popped node;
// `relaxed(v, u)` is told of every improvement, and only tentative distances
// that `admit` accepts enter the heap. Returns the stopping distance or +inf
// once the reachable part is exhausted. The heap decides which of several
// equal keys settles first.
template <typename Rows, typename Heap, typename Distances, typename Admit, typename Stop, typename Relaxed>
double search(const Rows& rows, Heap& heap, Distances& dist, uint32_t source, Admit admit, Stop stop,
              Relaxed relaxed) {
    dist.set(source, 0.0);
    heap.push(source, 0.0);
    while (!heap.empty()) {
        const auto [u, d] = heap.pop();
        if (d > dist.get(u)) continue;
        // The first time a node leaves the heap it carries its latest (and,
        // with non-negative weights, final) distance, so it is never stale:
        // stopping only on current entries stops at the same pop.
        if (stop(u)) return d;
        // The next node to settle is usually the new top: start fetching its
        // row while this one is relaxed.
        if (!heap.empty()) rows.prefetch(heap.top_node());
        const auto ts = rows.targets(u);
        const auto ws = rows.weights(u);
        for (std::size_t k = 0; k < ts.size(); ++k) {
            const uint32_t v = ts[k];
            const double nd = d + ws[k];
            // Strict: an equal path found later keeps the first predecessor.
            if (admit(nd) && dist.improve(v, nd)) {
                relaxed(v, u);
                heap.push(v, nd);
            }
        }
    }
    return INF;
}

// The whole-graph search: distances in `dist` (n entries, +inf), the 4-ary heap.
template <typename Rows, typename Stop, typename Relaxed>
double search_all(const Rows& rows, double* dist, uint32_t n, uint32_t source, Stop stop, Relaxed relaxed) {
    QuaternaryHeap heap;
    heap.reserve(n);
    DenseDistances distances{dist};
    return search(rows, heap, distances, source, Unbounded{}, stop, relaxed);
}

template <typename Stop, typename Relaxed>
double search_graph(const TovrinGraph& graph, double* dist, uint32_t source, Stop stop, Relaxed relaxed) {
    const uint32_t n = graph.node_count();
    // Exact type only: a subclass may override the row operations.
    if (typeid(graph) == typeid(ArrayGraph)) {
        const auto& csr = static_cast<const ArrayGraph&>(graph);
        return search_all(CsrRows{csr.offsets().data(), csr.targets().data(), csr.weights().data()}, dist, n, source,
                          stop, relaxed);
    }
    return search_all(VirtualRows{graph}, dist, n, source, stop, relaxed);
}

}  // namespace

ShortestPathTree dijkstra(const TovrinGraph& graph, uint32_t source) {
    const uint32_t n = graph.node_count();
    check_node_id(source, n, "dijkstra");
    ShortestPathTree tree;
    tree.distances.assign(n, INF);
    tree.predecessors.assign(n, INVALID_ID);
    uint32_t* pred = tree.predecessors.data();
    search_graph(
        graph, tree.distances.data(), source, [](uint32_t) { return false; },
        [pred](uint32_t v, uint32_t u) { pred[v] = u; });
    return tree;
}

double dijkstra_pair(const TovrinGraph& graph, uint32_t source, uint32_t target) {
    const uint32_t n = graph.node_count();
    check_node_id(source, n, "dijkstra_pair");
    // A target that is no node never pops: the whole reachable part is
    // settled and the answer is +inf, like any unreachable target.
    std::vector<double> dist(n, INF);
    return search_graph(
        graph, dist.data(), source, [target](uint32_t u) { return u == target; }, [](uint32_t, uint32_t) {});
}

void dijkstra_distances(const uint32_t* offsets, const uint32_t* targets, const double* weights, uint32_t n,
                        uint32_t source, std::vector<double>& dist) {
    dist.assign(n, INF);
    search_all(
        CsrRows{offsets, targets, weights}, dist.data(), n, source, [](uint32_t) { return false; },
        [](uint32_t, uint32_t) {});
}

void dijkstra_distances(const ArrayGraph& graph, uint32_t source, std::vector<double>& dist) {
    dijkstra_distances(graph.offsets().data(), graph.targets().data(), graph.weights().data(), graph.node_count(),
                       source, dist);
}

std::pair<uint32_t, double> first_settled_within(const ArrayGraph& graph, uint32_t source, double radius,
                                                 const std::function<bool(uint32_t)>& wanted) {
    BinaryHeap heap;
    SparseDistances distances;
    uint32_t hit = INVALID_ID;
    const double d = search(
        CsrRows{graph.offsets().data(), graph.targets().data(), graph.weights().data()}, heap, distances, source,
        [radius](double nd) { return nd < radius; },
        [&](uint32_t u) {
            if (!wanted(u)) return false;
            hit = u;
            return true;
        },
        [](uint32_t, uint32_t) {});
    return {hit, d};
}

std::vector<uint32_t> extract_path(const ShortestPathTree& tree, uint32_t target) {
    std::vector<uint32_t> path;
    if (target >= tree.distances.size() || tree.distances[target] == INF) return path;
    // Bounded by the node count so a malformed tree cannot loop forever.
    for (uint32_t v = target; v != INVALID_ID && path.size() <= tree.distances.size();
         v = tree.predecessors[v])
        path.push_back(v);
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace tovrin
