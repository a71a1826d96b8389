#include "analysis/path/route_fragility.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/parallel.h"
#include "core/quaternary_heap.h"
#include "core/reverse_graph.h"
#include "core/shortcut_index.h"
#include "core/stamp.h"
#include "core/target_distances.h"

namespace tovrin {

namespace {

// The graph's incoming arcs, built by the first search that needs them (few
// do) and then shared by every thread of the call.
class SharedReverse {
public:
    explicit SharedReverse(const ArrayGraph& graph) : graph_(graph) {}
    const ReverseAdjacency& get() {
        std::call_once(once_, [this] { reverse_ = std::make_unique<ReverseAdjacency>(graph_); });
        return *reverse_;
    }

private:
    const ArrayGraph& graph_;
    std::once_flag once_;
    std::unique_ptr<ReverseAdjacency> reverse_;
};

// Replacement distances of the edges of one route. Every query shares the
// route's target, so the exact distances to it (taken from the hierarchy) are
// computed once per route and guide a goal-directed search of the graph
// without the closed arc: it expands only the nodes whose detour is shorter
// than the replacement, instead of a ball around both ends. The result is the
// exact shortest distance, as a blocked hierarchy query gives.
class RouteDetours {
public:
    RouteDetours(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph,
                 SharedReverse& reverse)
        : graph_(graph), index_(index), reverse_(reverse), to_target_(ch), n_(graph.node_count()) {}

    void prepare(const std::vector<uint32_t>& path) {
        path_ = &path;
        to_target_.reset(path.back());
        if (node_.size() != n_) node_.assign(n_, Node{INF, 0, INVALID_ID, 0, INVALID_ID, 0, INVALID_ID, 0});
        route_stamp_.advance([this] {
            for (Node& v : node_) v.lo_stamp = v.back_lo_stamp = 0;
        });
        for (uint32_t v : touched_) node_[v].pos = INVALID_ID;
        touched_.clear();
        // Reaching a node of the route behind the closed arc finishes a detour:
        // the rest of the route is a shortest way on that avoids the arc. That
        // holds when the route visits each node once; otherwise only the
        // target counts and the searches start from the source alone.
        const std::size_t k = path.size();
        simple_ = true;
        for (std::size_t j = 0; j < k && simple_; ++j) {
            if (node_[path[j]].pos != INVALID_ID) simple_ = false;
            node_[path[j]].pos = static_cast<uint32_t>(j);
            touched_.push_back(path[j]);
        }
        if (!simple_) {
            for (uint32_t v : touched_) node_[v].pos = INVALID_ID;
            touched_.clear();
            node_[path.back()].pos = static_cast<uint32_t>(k - 1);
            touched_.push_back(path.back());
        }
        suffix_.assign(k, 0.0);
        for (std::size_t j = k - 1; j-- > 0;) suffix_[j] = cheapest_arc(path[j], path[j + 1]) + suffix_[j + 1];
        exits_.clear();
        key_lo_.clear();
        if (!simple_) return;
        // For every shortcut over an edge of the route, the first such edge:
        // what tells whether a node's shortest way to the target, taken from
        // the hierarchy, avoids a closed route edge.
        for (std::size_t j = 0; j + 1 < k; ++j) {
            if (const auto* over = index_.shortcuts_over(arc_key(path[j], path[j + 1])))
                for (uint64_t key : *over) key_lo_.try_emplace(key, static_cast<uint32_t>(j));
        }
        // The route up to a closed arc is still a shortest way to each of its
        // nodes, so a search may start from all of them at once. Their arcs
        // leaving the route are the same whichever arc is closed: collected
        // once, in order of the least total they can lead to.
        double prefix = 0.0;
        for (std::size_t j = 0; j + 1 < k; ++j) {
            const uint32_t u = path[j];
            for (uint32_t e = graph_.offsets()[u]; e < graph_.offsets()[u + 1]; ++e) {
                const uint32_t y = graph_.targets()[e];
                if (y == path[j + 1]) continue;  // along the route, or the closed arc itself
                const uint32_t p = node_[y].pos;
                if (p != INVALID_ID && p <= j) continue;  // back onto the route
                const double g = prefix + graph_.weights()[e];
                const double rest = p != INVALID_ID ? suffix_[p] : to_target_.get(y);
                if (rest == INF) continue;
                exits_.push_back({g + rest, g, y, static_cast<uint32_t>(j), p});
            }
            prefix += cheapest_arc(u, path[j + 1]);
        }
        std::stable_sort(exits_.begin(), exits_.end(), [](const Exit& x, const Exit& y) { return x.f < y.f; });
    }

    // Shortest source-target distance without the arcs from node i to node
    // i + 1 of the route.
    double replacement(std::size_t i) { return simple_ ? from_prefix(i) : from_source(i); }

private:
    struct Exit {
        double f;           // distance through the arc plus the least possible rest
        double g;           // distance to the arc's head
        uint32_t head;
        uint32_t tail_pos;  // position of the arc's tail on the route
        uint32_t head_pos;  // position of the head on the route, or INVALID_ID
    };

    void begin() {
        stamp_.advance([this] {
            for (Node& v : node_) v.stamp = v.seen = 0;
        });
        heap_.clear();
    }

    // Reachability of the route behind the closed arc, one node per step,
    // walking incoming arcs. A closed arc that cuts the target off makes the
    // goal-directed search sweep all it can reach; this walk in lockstep ends
    // such a search as soon as the side that can still reach the target is
    // exhausted. walk_state_ becomes +1 once a node before the arc is found
    // (a detour exists) and -1 when the walk is exhausted without one.
    void start_walk(std::size_t i) {
        queue_.clear();
        queue_head_ = 0;
        walk_state_ = 0;
        const std::vector<uint32_t>& path = *path_;
        for (std::size_t j = i + 1; j < path.size(); ++j) {
            node_[path[j]].seen = stamp_.current();
            queue_.push_back(path[j]);
        }
    }
    void walk_step(std::size_t i) {
        if (walk_state_ != 0) return;
        if (queue_head_ == queue_.size()) {
            walk_state_ = -1;
            return;
        }
        const uint32_t x = queue_[queue_head_++];
        const uint32_t a = (*path_)[i], b = (*path_)[i + 1];
        const ReverseAdjacency& rev = reverse_.get();
        for (uint32_t k = rev.offsets[x]; k < rev.offsets[x + 1]; ++k) {
            const uint32_t y = rev.sources[k];
            if (stamp_.is_current(node_[y].seen) || (y == a && x == b)) continue;
            const uint32_t p = node_[y].pos;
            if (p != INVALID_ID && p <= i) {
                walk_state_ = 1;
                return;
            }
            node_[y].seen = stamp_.current();
            queue_.push_back(y);
        }
    }

    // Offers distance nd to y. A node of the route behind the closed arc ends
    // a detour there; one before it is already reached at its exact distance.
    void relax(uint32_t y, double nd, std::size_t i, double& best) {
        if (stamp_.is_current(node_[y].stamp) && node_[y].dist <= nd) return;
        const uint32_t p = node_[y].pos;
        if (p != INVALID_ID) {
            if (simple_ && p <= i) return;
            node_[y].dist = nd;
            node_[y].stamp = stamp_.current();
            const double through = nd + suffix_[p];
            if (through < best) best = through;
            return;
        }
        const double hy = to_target_.get(y);
        if (hy == INF) return;
        const double fy = nd + hy;
        if (fy >= best) return;
        node_[y].dist = nd;
        node_[y].stamp = stamp_.current();
        // A node whose shortest way on avoids the closed edge needs no
        // expansion: every detour through it costs at least fy, which that
        // way achieves.
        if (simple_ && way_lo(y) > i) {
            best = fy;
            return;
        }
        heap_.push(y, fy);
    }

    // First route edge inside the expansion of the pair (a, b): a shortcut of
    // the map is looked up in the route's table, a leaf is an input arc.
    uint32_t pair_lo(uint32_t a, uint32_t b) const {
        const auto it = key_lo_.find(arc_key(a, b));
        if (it != key_lo_.end()) return it->second;
        const uint32_t pa = node_[a].pos;
        return (pa != INVALID_ID && node_[b].pos == pa + 1) ? pa : INVALID_ID;
    }
    uint32_t arc_lo(uint32_t x, uint32_t y, uint32_t middle) const {
        const uint32_t px = node_[x].pos;
        if (middle == INVALID_ID) return (px != INVALID_ID && node_[y].pos == px + 1) ? px : INVALID_ID;
        return std::min(pair_lo(x, middle), pair_lo(middle, y));
    }

    // First route edge on the hierarchy's shortest way from v (reachable) to
    // the target, INVALID_ID when it uses none; kept for the whole route.
    uint32_t way_lo(uint32_t v) {
        if (route_stamp_.is_current(node_[v].lo_stamp)) return node_[v].lo;
        // Up the upward arcs (levels climb, so this ends), then down the
        // backward search tree of the target.
        chain_.clear();
        uint32_t x = v;
        uint32_t tail = INVALID_ID;
        for (;;) {
            if (route_stamp_.is_current(node_[x].lo_stamp)) {
                tail = node_[x].lo;
                break;
            }
            chain_.push_back(x);
            to_target_.get(x);
            const uint32_t up = to_target_.up_next(x);
            if (up == INVALID_ID) {
                tail = back_lo(x);
                // x's own way is its backward tree path
                node_[x].lo = tail;
                node_[x].lo_stamp = route_stamp_.current();
                chain_.pop_back();
                break;
            }
            x = up;
        }
        for (std::size_t c = chain_.size(); c-- > 0;) {
            const uint32_t u = chain_[c];
            tail = std::min(tail, arc_lo(u, to_target_.up_next(u), to_target_.up_middle(u)));
            node_[u].lo = tail;
            node_[u].lo_stamp = route_stamp_.current();
        }
        return node_[v].lo;
    }

    uint32_t back_lo(uint32_t v) {
        back_chain_.clear();
        uint32_t x = v;
        uint32_t tail = INVALID_ID;
        while (x != INVALID_ID && !route_stamp_.is_current(node_[x].back_lo_stamp)) {
            back_chain_.push_back(x);
            x = to_target_.back_parent(x);
        }
        if (x != INVALID_ID) tail = node_[x].back_lo;
        for (std::size_t c = back_chain_.size(); c-- > 0;) {
            const uint32_t u = back_chain_[c];
            const uint32_t p = to_target_.back_parent(u);
            if (p != INVALID_ID) tail = std::min(tail, arc_lo(u, p, to_target_.back_middle(u)));
            node_[u].back_lo = tail;
            node_[u].back_lo_stamp = route_stamp_.current();
        }
        return node_[v].back_lo;
    }

    void expand(uint32_t x, double f, std::size_t i, double& best) {
        const double gx = node_[x].dist;
        if (gx + to_target_.get(x) < f) return;  // stale
        const uint32_t a = (*path_)[i], b = (*path_)[i + 1];
        for (uint32_t e = graph_.offsets()[x]; e < graph_.offsets()[x + 1]; ++e) {
            const uint32_t y = graph_.targets()[e];
            if (x == a && y == b) continue;
            relax(y, gx + graph_.weights()[e], i, best);
        }
    }

    // Search from every prefix node: the sorted exits merged with the heap of
    // nodes off the route, until no key can beat the best detour.
    double from_prefix(std::size_t i) {
        begin();
        double best = INF;
        std::size_t next = 0;
        const std::size_t exits = exits_.size();
        // Most detours are found within a few hundred steps: the walk starts
        // only when a search runs longer.
        constexpr uint64_t WALK_AFTER = 512;
        uint64_t steps = 0;
        for (;;) {
            if (++steps > WALK_AFTER) {
                if (steps == WALK_AFTER + 1) start_walk(i);
                walk_step(i);
                if (walk_state_ < 0) return INF;
            }
            while (next < exits && exits_[next].tail_pos > i) ++next;
            const double exit_f = next < exits ? exits_[next].f : INF;
            const double heap_f = heap_.top_key();
            if (exit_f <= heap_f) {
                if (exit_f >= best) break;
                const Exit& x = exits_[next++];
                if (x.head_pos != INVALID_ID) {
                    if (x.head_pos > i && x.g + suffix_[x.head_pos] < best) best = x.g + suffix_[x.head_pos];
                } else {
                    relax(x.head, x.g, i, best);
                }
            } else {
                if (heap_f >= best) break;
                const auto top = heap_.pop();
                expand(top.node, top.key, i, best);
            }
        }
        return best;
    }

    // Plain goal-directed search from the source (routes that repeat a node).
    double from_source(std::size_t i) {
        begin();
        const uint32_t s = path_->front();
        const double hs = to_target_.get(s);
        if (hs == INF) return INF;
        double best = INF;
        node_[s].dist = 0.0;
        node_[s].stamp = stamp_.current();
        heap_.push(s, hs);
        while (!heap_.empty() && heap_.top_key() < best) {
            const auto top = heap_.pop();
            expand(top.node, top.key, i, best);
        }
        return best;
    }

    double cheapest_arc(uint32_t u, uint32_t v) const {
        double w = INF;
        for (uint32_t e = graph_.offsets()[u]; e < graph_.offsets()[u + 1]; ++e)
            if (graph_.targets()[e] == v && graph_.weights()[e] < w) w = graph_.weights()[e];
        return w;
    }

    const ArrayGraph& graph_;
    const ShortcutIndex& index_;
    SharedReverse& reverse_;
    TargetDistances to_target_;
    uint32_t n_;
    const std::vector<uint32_t>* path_ = nullptr;
    std::vector<uint32_t> touched_;
    std::vector<double> suffix_;  // route length from position j to the target
    std::vector<Exit> exits_;
    bool simple_ = false;
    // Per node, side by side: search distance and its stamp, position on the
    // route (the target alone for a non-simple route), the stamp of the
    // reachability walk, and the first route edge on the node's way to the
    // target, directly and along the backward search tree (both per route).
    struct Node {
        double dist;
        uint32_t stamp;
        uint32_t pos;
        uint32_t seen;
        uint32_t lo;
        uint32_t lo_stamp;
        uint32_t back_lo;
        uint32_t back_lo_stamp;
    };
    StampCounter route_stamp_;  // lo_stamp and back_lo_stamp
    std::unordered_map<uint64_t, uint32_t> key_lo_;
    std::vector<uint32_t> chain_;
    std::vector<uint32_t> back_chain_;
    std::vector<Node> node_;
    StampCounter stamp_;  // stamp and seen, per search
    QuaternaryHeap heap_;  // nodes off the route, merged with the sorted exits
    std::vector<uint32_t> queue_;
    std::size_t queue_head_ = 0;
    int walk_state_ = 0;
};

void fill_entry(FragilityResult& r, std::size_t i, double replacement) {
    EdgeFragility& e = r.edge_fragilities[i];
    e.source = r.primary_path[i];
    e.target = r.primary_path[i + 1];
    e.replacement_distance = replacement;
    e.fragility_ratio = replacement < INF ? replacement / r.primary_distance : INF;
}

// Primary route; true when it has edges to rate.
bool primary_route(CHQuery& query, uint32_t source, uint32_t target, FragilityResult& r) {
    RouteResult route = query.route(source, target);
    r.primary_distance = route.distance;
    r.primary_path = std::move(route.path);
    if (!(r.primary_distance < INF) || r.primary_path.size() < 2) return false;
    r.edge_fragilities.resize(r.primary_path.size() - 1);
    return true;
}

}  // namespace

FragilityResult route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                const ArrayGraph& graph, uint32_t source, uint32_t target) {
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "route_fragility");
    check_node_id(source, graph.node_count(), "route_fragility");
    check_node_id(target, graph.node_count(), "route_fragility");
    FragilityResult r;
    CHQuery query(ch);
    if (!primary_route(query, source, target, r)) return r;

    const std::size_t k = r.edge_fragilities.size();
    SharedReverse reverse(graph);
    // Short routes stay on the calling thread: each thread first pays for its
    // own distances to the target.
    parallel_for(
        k,
        [&] {
            auto detours = std::make_unique<RouteDetours>(ch, shortcut_index, graph, reverse);
            detours->prepare(r.primary_path);
            return detours;
        },
        [&](std::unique_ptr<RouteDetours>& detours, std::size_t i) { fill_entry(r, i, detours->replacement(i)); },
        k > 4);
    return r;
}

std::vector<FragilityResult> batch_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "batch_fragility");
    for (const auto& [s, t] : pairs) {
        check_node_id(s, graph.node_count(), "batch_fragility");
        check_node_id(t, graph.node_count(), "batch_fragility");
    }
    std::vector<FragilityResult> results(pairs.size());
    SharedReverse reverse(graph);
    struct Scratch {
        std::unique_ptr<CHQuery> query;
        std::unique_ptr<RouteDetours> detours;
    };
    parallel_for(
        pairs.size(),
        [&] {
            return Scratch{std::make_unique<CHQuery>(ch),
                           std::make_unique<RouteDetours>(ch, shortcut_index, graph, reverse)};
        },
        [&](Scratch& scratch, std::size_t p) {
            FragilityResult& r = results[p];
            const auto [s, t] = pairs[p];
            if (!primary_route(*scratch.query, s, t, r)) return;
            scratch.detours->prepare(r.primary_path);
            for (std::size_t i = 0; i < r.edge_fragilities.size(); ++i)
                fill_entry(r, i, scratch.detours->replacement(i));
        });
    return results;
}

}  // namespace tovrin
