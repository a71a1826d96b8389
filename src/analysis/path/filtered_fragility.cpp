#include "analysis/path/filtered_fragility.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/array_graph.h"
#include "core/blocked_ch_query.h"
#include "core/ch_query.h"
#include "core/contraction_hierarchy.h"
#include "core/landmarks.h"
#include "core/quaternary_heap.h"
#include "core/shortcut_index.h"

namespace tovrin {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr const char* WHO = "filtered_route_fragility";

void check_landmarks(const LandmarkData& lm, uint32_t n) {
    if (lm.dist_from.size() != lm.num_landmarks || lm.dist_to.size() != lm.num_landmarks)
        throw std::invalid_argument(std::string(WHO) + ": the landmark table is inconsistent (" +
                                    std::to_string(lm.num_landmarks) + " landmarks but " +
                                    std::to_string(lm.dist_from.size()) + " and " +
                                    std::to_string(lm.dist_to.size()) + " rows)");
    for (uint32_t i = 0; i < lm.num_landmarks; ++i) {
        if (lm.dist_from[i].size() != n || lm.dist_to[i].size() != n)
            throw std::invalid_argument(std::string(WHO) + ": the landmark table was built for a graph of " +
                                        std::to_string(lm.dist_from[i].size()) + " nodes but the graph has " +
                                        std::to_string(n) + "; pass the table built from this graph");
    }
}

// The level at the given percentile of all levels. A NaN or negative
// percentile takes the smallest level (a float-to-integer conversion of such
// values would be undefined), one of 1 or more the largest.
uint32_t level_threshold(const std::vector<uint32_t>& level, double percentile) {
    std::vector<uint32_t> copy(level);
    const std::size_t n = copy.size();
    const double x = static_cast<double>(n) * percentile;
    std::size_t idx = 0;
    if (x >= static_cast<double>(n))
        idx = n - 1;
    else if (x > 0.0)
        idx = std::min<std::size_t>(static_cast<std::size_t>(x), n - 1);
    // Only the value at idx is needed, which selection gives without a full sort.
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(idx), copy.end());
    return copy[idx];
}

// Bounded search for a way from u to v that avoids every arc u->v. Any way
// within the budget is a certificate, so the search stops at the first one.
// With landmarks, keys are distance plus the landmark lower bound to v, and
// nodes whose key exceeds the budget are never queued.
class DetourSearch {
public:
    DetourSearch(const ArrayGraph& graph, const LandmarkData* landmarks)
        : graph_(graph), lm_(landmarks), node_(graph.node_count(), Node{INF, 0.0, 0}) {
        if (lm_ != nullptr) {
            from_.resize(lm_->num_landmarks);
            to_.resize(lm_->num_landmarks);
        }
    }

    // Length of a way found within the budget, +inf when there is none.
    double find(uint32_t u, uint32_t v, double budget) {
        if (!(budget >= 0.0)) return INF;
        if (++stamp_ == 0) {
            for (Node& x : node_) x.stamp = 0;
            stamp_ = 1;
        }
        if (lm_ != nullptr) {
            for (uint32_t l = 0; l < lm_->num_landmarks; ++l) {
                from_[l] = lm_->dist_from[l][v];
                to_[l] = lm_->dist_to[l][v];
            }
        }
        heap_.clear();
        visit(u, 0.0);
        heap_.push(u, node_[u].pot);
        const uint32_t* off = graph_.offsets.data();
        const uint32_t* tgt = graph_.targets.data();
        const double* wgt = graph_.weights.data();
        while (!heap_.empty()) {
            const auto [x, key] = heap_.pop();
            const Node& nx = node_[x];
            if (key > nx.dist + nx.pot) continue;  // stale
            const double g = nx.dist;
            for (uint32_t e = off[x]; e < off[x + 1]; ++e) {
                const uint32_t y = tgt[e];
                if (x == u && y == v) continue;  // the closed arcs
                const double nd = g + wgt[e];
                if (!(nd <= budget)) continue;
                if (y == v) return nd;
                Node& ny = node_[y];
                if (ny.stamp == stamp_) {
                    if (ny.dist <= nd) continue;
                    ny.dist = nd;
                } else {
                    visit(y, nd);
                }
                const double f = nd + ny.pot;
                if (f > budget) continue;
                heap_.push(y, f);
            }
        }
        return INF;
    }

private:
    struct Node {
        double dist;
        double pot;
        uint32_t stamp;
    };

    void visit(uint32_t x, double dist) {
        Node& n = node_[x];
        n.stamp = stamp_;
        n.dist = dist;
        n.pot = potential(x);
    }

    // Lower bound on the distance from x to the target, valid on directed graphs.
    double potential(uint32_t x) const {
        if (lm_ == nullptr) return 0.0;
        double lb = 0.0;
        for (uint32_t l = 0; l < lm_->num_landmarks; ++l) {
            const double lx = lm_->dist_from[l][x];  // d(L, x)
            if (lx < INF && from_[l] < INF) lb = std::max(lb, from_[l] - lx);
            const double xl = lm_->dist_to[l][x];  // d(x, L)
            if (xl < INF && to_[l] < INF) lb = std::max(lb, xl - to_[l]);
        }
        return lb;
    }

    const ArrayGraph& graph_;
    const LandmarkData* lm_;
    std::vector<Node> node_;
    std::vector<double> from_;  // d(L, target) per landmark
    std::vector<double> to_;    // d(target, L) per landmark
    uint32_t stamp_ = 0;
    QuaternaryHeap heap_;
};

// Whether removing every arc between u and v (both directions) disconnects
// them in the undirected view: a breadth-first search from each end in
// lockstep, which ends as soon as they meet or the smaller side is exhausted.
class BridgeTest {
public:
    BridgeTest(const ArrayGraph& graph, const ReverseAdjacency& reverse)
        : graph_(graph), reverse_(reverse), seen_(graph.node_count(), 0) {}

    bool cut(uint32_t u, uint32_t v) {
        // Like the whole-graph bridge search, a pair carried by three or more
        // arcs never counts as a bridge.
        if (arcs_between(u, v) + arcs_between(v, u) >= 3) return false;
        if (stamp_ >= 0xFFFFFFF0u) {
            std::fill(seen_.begin(), seen_.end(), 0u);
            stamp_ = 0;
        }
        const uint32_t a = ++stamp_, b = ++stamp_;
        std::vector<uint32_t>* q[2] = {&qa_, &qb_};
        std::size_t head[2] = {0, 0};
        const uint32_t mark[2] = {a, b};
        qa_.assign(1, u);
        qb_.assign(1, v);
        seen_[u] = a;
        seen_[v] = b;
        for (;;) {
            for (int side = 0; side < 2; ++side) {
                std::vector<uint32_t>& queue = *q[side];
                if (head[side] == queue.size()) return true;
                const uint32_t x = queue[head[side]++];
                const uint32_t mine = mark[side], other = mark[1 - side];
                auto offer = [&](uint32_t y) {
                    if (seen_[y] == other) return true;
                    if (seen_[y] != mine) {
                        seen_[y] = mine;
                        queue.push_back(y);
                    }
                    return false;
                };
                for (uint32_t e = graph_.offsets[x]; e < graph_.offsets[x + 1]; ++e) {
                    const uint32_t y = graph_.targets[e];
                    if (between(x, y, u, v)) continue;
                    if (offer(y)) return false;
                }
                for (uint32_t k = reverse_.offsets[x]; k < reverse_.offsets[x + 1]; ++k) {
                    const uint32_t y = reverse_.sources[k];
                    if (between(x, y, u, v)) continue;
                    if (offer(y)) return false;
                }
            }
        }
    }

private:
    static bool between(uint32_t x, uint32_t y, uint32_t u, uint32_t v) {
        return (x == u && y == v) || (x == v && y == u);
    }
    uint32_t arcs_between(uint32_t x, uint32_t y) const {
        uint32_t c = 0;
        for (uint32_t e = graph_.offsets[x]; e < graph_.offsets[x + 1]; ++e) c += graph_.targets[e] == y;
        return c;
    }

    const ArrayGraph& graph_;
    const ReverseAdjacency& reverse_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;
    std::vector<uint32_t> qa_, qb_;
};

double cheapest_arc(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    double w = INF;
    for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
        if (graph.targets[e] == v && graph.weights[e] < w) w = graph.weights[e];
    return w;
}

bool visits_each_node_once(const std::vector<uint32_t>& path) {
    std::vector<uint32_t> sorted(path);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

FilteredFragilityResult filtered_route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                                 const ArrayGraph& graph, const LandmarkData& landmarks,
                                                 uint32_t source, uint32_t target, FilterConfig config) {
    check_same_sources(ch, shortcut_index, graph, WHO);
    const uint32_t n = graph.node_count();
    if (ch.level.size() != n)
        throw std::invalid_argument(std::string(WHO) + ": the hierarchy has " + std::to_string(ch.level.size()) +
                                    " levels for " + std::to_string(n) + " nodes");
    check_landmarks(landmarks, n);
    check_node_id(source, n, WHO);
    check_node_id(target, n, WHO);

    FilteredFragilityResult r;
    {
        CHQuery query(ch);
        RouteResult route = query.route(source, target);
        if (!(route.distance < INF) || route.path.size() < 2) return r;
        r.primary_distance = route.distance;
        r.primary_path = std::move(route.path);
    }
    const std::vector<uint32_t>& path = r.primary_path;
    const std::size_t k = path.size() - 1;
    r.edge_fragilities.reserve(k);

    // Screens reason about the route as a simple path of positive length: a
    // prefix and a suffix then never use the edge they surround, and a
    // bridge on it separates source from target.
    const bool simple = visits_each_node_once(path);
    const double primary = r.primary_distance;
    const bool alt = config.use_alt_filter && landmarks.num_landmarks >= 1;
    const bool level_filter = config.use_ch_level_filter && !alt;  // the landmark filter admits every edge anyway
    const bool detours = simple && primary > 0.0 && (alt || config.use_ch_level_filter);
    uint32_t min_level = 0;
    if (detours && level_filter) min_level = level_threshold(ch.level, config.ch_level_percentile);

    std::vector<double> prefix(k + 1, 0.0);
    for (std::size_t j = 0; j < k; ++j) prefix[j + 1] = prefix[j] + cheapest_arc(graph, path[j], path[j + 1]);
    // A hair below the threshold, so rounding in the sums never certifies a
    // detour that is in fact just above it.
    double limit = config.skip_ratio_threshold * primary;
    if (limit < INF) limit -= 4 * std::numeric_limits<double>::epsilon() * limit;

    std::unique_ptr<DetourSearch> search;
    if (detours) search = std::make_unique<DetourSearch>(graph, alt ? &landmarks : nullptr);
    std::shared_ptr<const ReverseAdjacency> reverse;
    std::unique_ptr<BridgeTest> bridges;
    std::unique_ptr<BlockedCHQuery> blocked;

    for (std::size_t i = 0; i < k; ++i) {
        const uint32_t u = path[i], v = path[i + 1];
        EdgeFragility e;
        e.source = u;
        e.target = v;
        bool done = false;
        if (detours && (alt || (ch.level[u] >= min_level && ch.level[v] >= min_level))) {
            const double around = prefix[i] + (prefix[k] - prefix[i + 1]);
            const double d = search->find(u, v, limit - around);
            if (d < INF && around + d <= limit) {
                e.replacement_distance = primary;
                e.fragility_ratio = 1.0;
                done = true;
            }
        }
        if (!done && simple) {
            if (!reverse) reverse = std::make_shared<const ReverseAdjacency>(graph);
            if (!bridges) bridges = std::make_unique<BridgeTest>(graph, *reverse);
            if (bridges->cut(u, v)) {
                e.replacement_distance = INF;
                e.fragility_ratio = INF;
                done = true;
            }
        }
        if (done) {
            ++r.edges_screened;
        } else {
            if (!reverse) reverse = std::make_shared<const ReverseAdjacency>(graph);
            if (!blocked) blocked = std::make_unique<BlockedCHQuery>(ch, shortcut_index, graph, reverse);
            const ArcPair closed{u, v};
            const double rep = blocked->search(source, target, &closed, 1);
            e.replacement_distance = rep;
            e.fragility_ratio = rep < INF ? rep / primary : INF;
            ++r.edges_computed;
        }
        r.edge_fragilities.push_back(e);
    }
    return r;
}

}  // namespace tovrin
