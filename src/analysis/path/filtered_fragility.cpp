#include "analysis/path/filtered_fragility.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/landmarks.h"
#include "core/parallel.h"
#include "core/quaternary_heap.h"
#include "core/reverse_graph.h"
#include "core/shortcut_index.h"
#include "core/stamp.h"
#include "core/target_distances.h"

namespace tovrin {

namespace {

constexpr const char* WHO = "filtered_route_fragility";
// Each thread of the verification first builds its own search state over the
// whole graph; below this many edges one thread is faster.
constexpr std::size_t PARALLEL_AFTER = 64;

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

// Certificates for the route edges: a search from u (route position i) in
// the graph without the arcs u->v, which ends at the first node of the route
// behind the edge, at position p > i, whose way on stays within the limit:
// prefix to u + search distance + route suffix from p. That walk avoids every
// arc u->v (the route visits each node once), so it bounds the replacement
// distance. Keys add the landmark lower bound to the route's target, and a
// node whose key exceeds the limit is never queued.
class DetourSearch {
public:
    DetourSearch(const ArrayGraph& graph, const LandmarkData* landmarks, const std::vector<uint32_t>& path,
                 const std::vector<double>& prefix)
        : graph_(graph), lm_(landmarks), path_(path), prefix_(prefix),
          node_(graph.node_count(), Node{INF, -1.0, 0, INVALID_ID, INVALID_ID}) {
        for (std::size_t j = 0; j < path.size(); ++j) node_[path[j]].pos = static_cast<uint32_t>(j);
        // A junction has an arc that leaves the route other than back.
        junction_.assign(path.size(), false);
        for (std::size_t j = 0; j + 1 < path.size(); ++j) {
            for (uint32_t e = graph.offsets()[path[j]]; e < graph.offsets()[path[j] + 1]; ++e) {
                const uint32_t y = graph.targets()[e];
                if (y != path[j + 1] && (j == 0 || y != path[j - 1])) junction_[j] = true;
            }
        }
        if (lm_ != nullptr) {
            const uint32_t t = path.back();
            from_.resize(lm_->num_landmarks);
            to_.resize(lm_->num_landmarks);
            for (uint32_t l = 0; l < lm_->num_landmarks; ++l) {
                from_[l] = lm_->dist_from[l][t];
                to_[l] = lm_->dist_to[l][t];
            }
        }
    }

    // Looks for a walk around edge i of at most `limit`. The search starts a
    // few junctions back along the route (the route up to there is a shortest
    // way, free of the edge), since the best way around often leaves the
    // route before u. A walk found avoids a whole stretch of route edges, not
    // only edge i: each of them is marked in `certified`, so the same walk
    // serves the edges after i without a search of their own.
    void certify(std::size_t i, double limit, std::vector<char>& certified) {
        const std::size_t k = path_.size() - 1;
        const double total = prefix_[k];
        std::size_t j0 = i;
        for (int seen = 0; j0 > 0; --j0) {
            if (junction_[j0] && ++seen > JUNCTIONS_BACK) break;
        }
        stamp_.advance([this] {
            for (Node& x : node_) x.stamp = 0;
        });
        const uint32_t u = path_[i], v = path_[i + 1];
        heap_.clear();
        const uint32_t start = path_[j0];
        visit(start, prefix_[j0]);
        node_[start].pred = INVALID_ID;
        if (!(node_[start].dist + node_[start].pot <= limit)) return;
        heap_.push(start, node_[start].dist + node_[start].pot);
        const uint32_t* off = graph_.offsets().data();
        const uint32_t* tgt = graph_.targets().data();
        const double* wgt = graph_.weights().data();
        uint32_t settled = 0;
        while (!heap_.empty()) {
            const auto [x, key] = heap_.pop();
            const Node& nx = node_[x];
            if (key > nx.dist + nx.pot) continue;  // stale
            // A screen must stay cheaper than the exact search it saves: one
            // that finds nothing soon leaves the edge to the verification.
            if (++settled > SETTLE_LIMIT) return;
            const double g = nx.dist;
            for (uint32_t e = off[x]; e < off[x + 1]; ++e) {
                const uint32_t y = tgt[e];
                if (x == u && y == v) continue;  // the closed arcs
                const double nd = g + wgt[e];
                Node& ny = node_[y];
                if (ny.pos != INVALID_ID && ny.pos > i) {
                    // Back onto the route behind the edge: the rest is known.
                    if (nd + (total - prefix_[ny.pos]) <= limit) {
                        mark(x, j0, ny.pos, certified);
                        return;
                    }
                    continue;
                }
                if (!(nd <= limit)) continue;
                if (stamp_.is_current(ny.stamp)) {
                    if (ny.dist <= nd) continue;
                    ny.dist = nd;
                } else {
                    visit(y, nd);
                }
                ny.pred = x;
                const double f = nd + ny.pot;
                if (f > limit) continue;
                heap_.push(y, f);
            }
        }
    }

private:
    // The walk: route to position j0, the search tree from there to x, one
    // arc to the route node at position p, route to the target. It avoids
    // every route edge in [j0, p) that its middle part does not walk along.
    void mark(uint32_t x, std::size_t j0, std::size_t p, std::vector<char>& certified) {
        used_.clear();
        uint32_t b = path_[p];
        for (uint32_t a = x; a != INVALID_ID; b = a, a = node_[a].pred) {
            const uint32_t pa = node_[a].pos;
            if (pa != INVALID_ID && node_[b].pos == pa + 1) used_.push_back(pa);
        }
        for (std::size_t j = j0; j < p; ++j) {
            if (std::find(used_.begin(), used_.end(), static_cast<uint32_t>(j)) == used_.end()) certified[j] = 1;
        }
    }

    static constexpr int JUNCTIONS_BACK = 2;
    static constexpr uint32_t SETTLE_LIMIT = 512;
    struct Node {
        double dist;
        double pot;  // lower bound to the target, -1 until computed
        uint32_t stamp;
        uint32_t pos;   // position on the route, INVALID_ID off it
        uint32_t pred;  // search tree
    };

    void visit(uint32_t x, double dist) {
        Node& n = node_[x];
        n.stamp = stamp_.current();
        n.dist = dist;
        // The target is the same for every edge of the call: each bound is
        // computed once (the tables are read at scattered places).
        if (n.pot < 0.0) n.pot = potential(x);
    }

    // Lower bound on the distance from x to the route's target, valid on
    // directed graphs.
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
    const std::vector<uint32_t>& path_;
    const std::vector<double>& prefix_;
    std::vector<Node> node_;
    std::vector<bool> junction_;
    std::vector<uint32_t> used_;
    std::vector<double> from_;  // d(L, target) per landmark
    std::vector<double> to_;    // d(target, L) per landmark
    StampCounter stamp_;
    QuaternaryHeap heap_;
};

// Exact replacement distance of one route edge: a goal-directed search from
// the source in the graph without the arcs u->v, keyed by distance plus the
// exact distance to the target in the full graph (from the hierarchy; never
// more than the distance without the arcs, and consistent). A node of the
// route behind the edge ends a way: the route's own suffix is the shortest
// rest, free of the edge. The search ends when no key can beat the best way.
// One object per thread.
class ExactReplacement {
public:
    ExactReplacement(const ContractionResult& ch, const ArrayGraph& graph, const std::vector<uint32_t>& path,
                     const std::vector<double>& suffix, bool simple)
        : graph_(graph),
          path_(path),
          suffix_(suffix),
          to_target_(ch),
          node_(graph.node_count(), Node{INF, 0, INVALID_ID}) {
        to_target_.reset(path.back());
        // On a route that repeats a node only the target ends a way early.
        if (simple) {
            for (std::size_t j = 0; j < path.size(); ++j) node_[path[j]].pos = static_cast<uint32_t>(j);
        } else {
            node_[path.back()].pos = static_cast<uint32_t>(path.size() - 1);
        }
    }

    double replacement(std::size_t i) {
        stamp_.advance([this] {
            for (Node& x : node_) x.stamp = 0;
        });
        const uint32_t u = path_[i], v = path_[i + 1];
        const uint32_t s = path_.front();
        const double hs = to_target_.get(s);
        if (hs == INF) return INF;
        heap_.clear();
        node_[s].dist = 0.0;
        node_[s].stamp = stamp_.current();
        heap_.push(s, hs);
        double best = INF;
        const uint32_t* off = graph_.offsets().data();
        const uint32_t* tgt = graph_.targets().data();
        const double* wgt = graph_.weights().data();
        while (!heap_.empty()) {
            const auto [x, key] = heap_.pop();
            if (key >= best) break;
            const double g = node_[x].dist;
            if (key > g + to_target_.get(x)) continue;  // stale
            for (uint32_t e = off[x]; e < off[x + 1]; ++e) {
                const uint32_t y = tgt[e];
                if (x == u && y == v) continue;  // the closed arcs
                const double nd = g + wgt[e];
                Node& ny = node_[y];
                if (stamp_.is_current(ny.stamp) && ny.dist <= nd) continue;
                if (ny.pos != INVALID_ID && ny.pos > i) {
                    ny.dist = nd;
                    ny.stamp = stamp_.current();
                    const double through = nd + suffix_[ny.pos];
                    if (through < best) best = through;
                    continue;
                }
                const double hy = to_target_.get(y);
                if (hy == INF) continue;
                const double f = nd + hy;
                if (f >= best) continue;
                ny.dist = nd;
                ny.stamp = stamp_.current();
                heap_.push(y, f);
            }
        }
        return best;
    }

private:
    struct Node {
        double dist;
        uint32_t stamp;
        uint32_t pos;  // position on the route behind which a way may end
    };

    const ArrayGraph& graph_;
    const std::vector<uint32_t>& path_;
    const std::vector<double>& suffix_;
    TargetDistances to_target_;
    std::vector<Node> node_;
    StampCounter stamp_;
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
        // A stamp per side: a node reached from both sides ends the test.
        const uint32_t a = stamp_.advance([this] { std::fill(seen_.begin(), seen_.end(), 0u); }, 2);
        const uint32_t b = a + 1;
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
                for (uint32_t e = graph_.offsets()[x]; e < graph_.offsets()[x + 1]; ++e) {
                    const uint32_t y = graph_.targets()[e];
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
        for (uint32_t e = graph_.offsets()[x]; e < graph_.offsets()[x + 1]; ++e) c += graph_.targets()[e] == y;
        return c;
    }

    const ArrayGraph& graph_;
    const ReverseAdjacency& reverse_;
    std::vector<uint32_t> seen_;
    StampCounter stamp_;
    std::vector<uint32_t> qa_, qb_;
};

double cheapest_arc(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    double w = INF;
    for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e)
        if (graph.targets()[e] == v && graph.weights()[e] < w) w = graph.weights()[e];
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
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, WHO);
    const uint32_t n = graph.node_count();
    if (ch.level().size() != n)
        throw std::invalid_argument(std::string(WHO) + ": the hierarchy has " + std::to_string(ch.level().size()) +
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

    // Screens reason about the route as a simple path of positive length: a
    // prefix and a suffix then never use the edge they surround, and a
    // bridge on it separates source from target.
    const bool simple = visits_each_node_once(path);
    const double primary = r.primary_distance;
    const bool alt = config.use_alt_filter && landmarks.num_landmarks >= 1;
    const bool level_filter = config.use_ch_level_filter && !alt;  // the landmark filter admits every edge anyway
    const bool detours = simple && primary > 0.0 && (alt || config.use_ch_level_filter);
    uint32_t min_level = 0;
    if (detours && level_filter) min_level = level_threshold(ch.level(), config.ch_level_percentile);

    std::vector<double> prefix(k + 1, 0.0);
    for (std::size_t j = 0; j < k; ++j) prefix[j + 1] = prefix[j] + cheapest_arc(graph, path[j], path[j + 1]);
    // A hair below the threshold, so rounding in the sums never certifies a
    // detour that is in fact just above it. No walk is within a NaN limit.
    double limit = config.skip_ratio_threshold * primary;
    if (limit < INF) limit -= 4 * std::numeric_limits<double>::epsilon() * limit;

    std::unique_ptr<DetourSearch> search;
    if (detours) search = std::make_unique<DetourSearch>(graph, alt ? &landmarks : nullptr, path, prefix);
    std::shared_ptr<const ReverseAdjacency> reverse;
    std::unique_ptr<BridgeTest> bridges;

    r.edge_fragilities.resize(k);
    std::vector<std::size_t> verify;  // edges left for an exact search
    std::vector<char> certified(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
        const uint32_t u = path[i], v = path[i + 1];
        EdgeFragility& e = r.edge_fragilities[i];
        e.source = u;
        e.target = v;
        if (detours && !certified[i] && (alt || (ch.level()[u] >= min_level && ch.level()[v] >= min_level)))
            search->certify(i, limit, certified);
        if (certified[i]) {
            e.replacement_distance = primary;
            e.fragility_ratio = 1.0;
            ++r.edges_screened;
            continue;
        }
        if (simple) {
            if (!reverse) reverse = std::make_shared<const ReverseAdjacency>(graph);
            if (!bridges) bridges = std::make_unique<BridgeTest>(graph, *reverse);
            if (bridges->cut(u, v)) {
                e.replacement_distance = INF;
                e.fragility_ratio = INF;
                ++r.edges_screened;
                continue;
            }
        }
        verify.push_back(i);
    }
    search.reset();
    bridges.reset();
    if (verify.empty()) return r;
    r.edges_computed = static_cast<uint32_t>(verify.size());

    // The route's length from every position to the target, summed from the
    // target back as route_fragility does, so equal ways give equal values.
    std::vector<double> suffix(k + 1, 0.0);
    for (std::size_t j = k; j-- > 0;) suffix[j] = cheapest_arc(graph, path[j], path[j + 1]) + suffix[j + 1];

    // The verifications are independent: spread over threads like
    // route_fragility, each with its own search.
    parallel_for(
        verify.size(), [&] { return std::make_unique<ExactReplacement>(ch, graph, path, suffix, simple); },
        [&](std::unique_ptr<ExactReplacement>& exact, std::size_t j) {
            const std::size_t i = verify[j];
            EdgeFragility& e = r.edge_fragilities[i];
            const double rep = exact->replacement(i);
            e.replacement_distance = rep;
            e.fragility_ratio = rep < INF ? rep / primary : INF;
        },
        verify.size() > PARALLEL_AFTER);
    return r;
}

}  // namespace tovrin
