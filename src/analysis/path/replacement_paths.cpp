#include "analysis/path/replacement_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/dijkstra.h"
#include "core/landmarks.h"
#include "core/reverse_graph.h"
#include "core/parallel.h"
#include "core/quaternary_heap.h"
#include "core/stamp.h"

namespace tovrin {

namespace {

// For every node, the route position where its tree path meets the route
// (route nodes carry their own position); INVALID_ID where the tree does not reach.
// Each chain is walked once: labelled nodes end every later walk.
std::vector<uint32_t> tree_labels(const std::vector<uint32_t>& pred, const std::vector<uint32_t>& pos) {
    std::vector<uint32_t> label = pos;
    std::vector<uint32_t> chain;
    const uint32_t n = static_cast<uint32_t>(pred.size());
    for (uint32_t v = 0; v < n; ++v) {
        if (label[v] != INVALID_ID) continue;
        uint32_t u = v;
        while (label[u] == INVALID_ID && pred[u] != INVALID_ID) {
            chain.push_back(u);
            u = pred[u];
        }
        for (uint32_t x : chain) label[x] = label[u];
        chain.clear();
    }
    return label;
}

// Range "take the minimum" updates over the route edges, read once per edge
// at the end: each update touches O(log k) nodes instead of its whole range.
class RangeMin {
public:
    explicit RangeMin(std::size_t k) : k_(k), t_(2 * k, INF) {}
    void update(std::size_t lo, std::size_t hi, double c) {
        for (lo += k_, hi += k_; lo < hi; lo >>= 1, hi >>= 1) {
            if (lo & 1) { t_[lo] = std::min(t_[lo], c); ++lo; }
            if (hi & 1) { --hi; t_[hi] = std::min(t_[hi], c); }
        }
    }
    double at(std::size_t i) const {
        double m = INF;
        for (i += k_; i >= 1; i >>= 1) m = std::min(m, t_[i]);
        return m;
    }

private:
    std::size_t k_;
    std::vector<double> t_;
};

// A* from the source to the target on the graph without the arcs u->v of one
// route edge, guided by the exact distances to the target in the whole graph
// (closing arcs only lengthens them, so the guide stays consistent). Only
// detours shorter than `bound` (a known replacement) are explored; the search
// stops once `bound` is within `slack` of every distance still possible.
class DetourSearch {
public:
    explicit DetourSearch(uint32_t n) : g_(n, INF), reached_(n) {}

    double run(const ArrayGraph& graph, const std::vector<double>& h, uint32_t source, uint32_t target,
               uint32_t closed_tail, uint32_t closed_head, double bound, double slack) {
        reached_.clear();
        heap_.clear();
        const uint32_t* off = graph.offsets().data();
        const uint32_t* tgt = graph.targets().data();
        const double* wgt = graph.weights().data();
        g_[source] = 0.0;
        reached_.insert(source);
        heap_.push(source, h[source]);
        while (!heap_.empty()) {
            const auto [u, key] = heap_.pop();
            // Only a detour in hand may end the search early: with none, it
            // must run until it finds one or proves there is none.
            if (bound < INF && bound <= slack * key) break;
            if (key > g_[u] + h[u]) continue;  // a stale entry
            if (u == target) return std::min(bound, g_[u]);
            const double gu = g_[u];
            for (uint32_t e = off[u]; e < off[u + 1]; ++e) {
                const uint32_t v = tgt[e];
                if (u == closed_tail && v == closed_head) continue;
                const double ng = gu + wgt[e];
                const double nk = ng + h[v];  // +inf where v cannot reach the target
                if (!(nk < bound)) continue;
                if (!reached_.contains(v) || ng < g_[v]) {
                    reached_.insert(v);
                    g_[v] = ng;
                    heap_.push(v, nk);
                }
            }
        }
        return bound;
    }

private:
    std::vector<double> g_;
    StampedSet reached_;  // g_ holds a distance of this search
    QuaternaryHeap heap_;
};

// `slack` is 1 for exact answers, 1 + epsilon for approximate ones.
FragilityResult replacement_paths(const ArrayGraph& graph, uint32_t source, uint32_t target, double slack,
                                  const char* who) {
    const uint32_t n = graph.node_count();
    check_node_id(source, n, who);
    check_node_id(target, n, who);

    FragilityResult result;
    if (source == target) {
        result.primary_distance = 0.0;
        result.primary_path = {source};
        return result;
    }
    // The two trees are independent: on graphs worth it they grow side by side.
    const bool parallel = n > 1000;
    ShortestPathTree forward, backward;
    run_both([&] { forward = dijkstra(graph, source); }, [&] { backward = dijkstra(reverse_graph(graph), target); },
             parallel);

    result.primary_distance = forward.distances[target];
    if (!(result.primary_distance < INF)) return result;
    result.primary_path = extract_path(forward, target);
    const std::vector<uint32_t>& path = result.primary_path;
    const std::size_t k = path.size() - 1;
    const double primary = result.primary_distance;
    const std::vector<double>& d_s = forward.distances;
    const std::vector<double>& d_t = backward.distances;

    std::vector<uint32_t> pos(n, INVALID_ID);
    for (std::size_t i = 0; i <= k; ++i) pos[path[i]] = static_cast<uint32_t>(i);
    // L_s(x): the last route node on the source's tree path to x, so that
    // path avoids every route edge from L_s(x) on. L_t(y): the first route node
    // on y's tree path to the target; from there the route's own suffix is a
    // shortest way on, so y reaches the target avoiding every route edge
    // before L_t(y).
    std::vector<uint32_t> label_s, label_t;
    run_both([&] { label_s = tree_labels(forward.predecessors, pos); },
             [&] { label_t = tree_labels(backward.predecessors, pos); }, parallel);

    // What the scan reads of an arc's head, side by side: one cache line per arc.
    struct Head {
        double d_t;
        uint32_t label_t;
        uint32_t pred_s;
    };
    std::vector<Head> heads(n);
    for (uint32_t v = 0; v < n; ++v) heads[v] = {d_t[v], label_t[v], forward.predecessors[v]};

    // Every arc outside the source's tree offers its detour to exactly the
    // route edges it avoids. An arc x->y whose y hangs below x in the tree is
    // skipped together with its parallels, so a parallel arc never replaces
    // the route edge it doubles (closing an edge closes the pair).
    RangeMin best(k);
    const uint32_t* off = graph.offsets().data();
    const uint32_t* tgt = graph.targets().data();
    const double* wgt = graph.weights().data();
    for (uint32_t x = 0; x < n; ++x) {
        const uint32_t lo = label_s[x];
        if (lo == INVALID_ID) continue;
        const double dx = d_s[x];
        for (uint32_t e = off[x]; e < off[x + 1]; ++e) {
            const Head& h = heads[tgt[e]];
            if (h.label_t == INVALID_ID || lo >= h.label_t || h.pred_s == x) continue;
            const double c = (dx + wgt[e]) + h.d_t;
            if (c < INF) best.update(lo, h.label_t, c);
        }
    }
    std::vector<double> replacement(k);
    for (std::size_t i = 0; i < k; ++i) replacement[i] = best.at(i);

    // Walk any replacement path for edge i: its first node whose source-tree
    // path uses edge i is entered by a detour arc the scan has seen, unless
    // that node's target-tree path uses edge i as well. Where no node has both
    // tree paths through edge i, the scan's value is exact; that holds on
    // every graph whose arcs have reverses of equal positive weight. Nodes
    // with both paths through an edge mark it for a search of its own.
    std::vector<int64_t> marks(k + 1, 0);
    for (uint32_t v = 0; v < n; ++v) {
        const uint32_t a = label_t[v], b = label_s[v];
        if (a != INVALID_ID && b != INVALID_ID && a < b) {
            ++marks[a];
            --marks[b];
        }
    }
    std::vector<uint32_t> unsettled;
    int64_t open = 0;
    for (std::size_t i = 0; i < k; ++i) {
        open += marks[i];
        if (open > 0) unsettled.push_back(static_cast<uint32_t>(i));
    }

    if (!unsettled.empty()) {
        const uint64_t count = unsettled.size();
        // Threads pay off only when the searches are long: on small graphs
        // starting them costs more than the searches themselves.
        const bool spread = count > 2 && count * (n + graph.edge_count()) > 4000000;
        parallel_for(
            unsettled.size(), [&] { return std::make_unique<DetourSearch>(n); },
            [&](std::unique_ptr<DetourSearch>& search, std::size_t j) {
                const uint32_t i = unsettled[j];
                replacement[i] =
                    search->run(graph, d_t, source, target, path[i], path[i + 1], replacement[i], slack);
            },
            spread);
    }

    result.edge_fragilities.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        EdgeFragility& e = result.edge_fragilities[i];
        e.source = path[i];
        e.target = path[i + 1];
        e.replacement_distance = replacement[i];
        e.fragility_ratio = replacement[i] < INF ? replacement[i] / primary : INF;
    }
    return result;
}

}  // namespace

FragilityResult hershberger_suri(const ArrayGraph& graph, uint32_t source, uint32_t target) {
    return replacement_paths(graph, source, target, 1.0, "hershberger_suri");
}

FragilityResult bernstein_approx(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                 BernsteinConfig config) {
    // Checked before any work: a factor 1 + epsilon of 1 or less is no
    // approximation bound, so it is refused rather than read as "exact". A
    // NaN epsilon is taken: no search stops early against a NaN factor, so
    // every answer is the exact one.
    if (config.epsilon <= 0.0)
        throw std::invalid_argument("bernstein_approx: epsilon must be greater than 0 (got " +
                                    std::to_string(config.epsilon) + ")");
    return replacement_paths(graph, source, target, 1.0 + config.epsilon, "bernstein_approx");
}

}  // namespace tovrin
