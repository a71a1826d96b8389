#include "core/blocked_ch_query.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/shortcut_index.h"

namespace tovrin {

namespace {

// Above this many closed pairs a hash set beats a scan of the list.
constexpr std::size_t SMALL_BLOCKED = 8;

}  // namespace

BlockedCHQuery::BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph)
    : BlockedCHQuery(ch, index, graph, nullptr) {}

BlockedCHQuery::BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph,
                               std::shared_ptr<const ReverseAdjacency> reverse)
    : ch_(&ch), index_(&index), graph_(&graph), num_nodes_(ch.num_nodes()), reverse_(std::move(reverse)), plain_(ch) {
    check_hierarchy_index_and_graph_match(ch, index, graph, "BlockedCHQuery");
    if (!reverse_) reverse_ = std::make_shared<const ReverseAdjacency>(graph);
    if (reverse_->offsets.size() != static_cast<std::size_t>(num_nodes_) + 1 ||
        reverse_->sources.size() != graph.targets().size())
        throw std::invalid_argument("BlockedCHQuery: the reverse adjacency belongs to another graph");
}

double BlockedCHQuery::distance_blocking(uint32_t source, uint32_t target,
                                         const std::vector<ArcPair>& blocked_edges) {
    check_node_id(source, num_nodes_, "BlockedCHQuery.distance_blocking");
    check_node_id(target, num_nodes_, "BlockedCHQuery.distance_blocking");
    if (source == target) return 0.0;
    // The hierarchy's distance is a lower bound; a route of that length that
    // uses no closed arc settles the question without a search.
    const RouteResult route = plain_.route(source, target);
    if (!(route.distance < INF)) return INF;
    set_blocked(blocked_edges.data(), blocked_edges.size());
    bool clear = true;
    for (std::size_t k = 0; clear && k + 1 < route.path.size(); ++k)
        clear = !pair_blocked(route.path[k], route.path[k + 1]);
    if (clear) return route.distance;
    return search(source, target, blocked_edges.data(), blocked_edges.size());
}

void BlockedCHQuery::set_blocked(const ArcPair* blocked, std::size_t count) {
    if (blocked_tails_.size() != num_nodes_) blocked_tails_.resize(num_nodes_);
    blocked_tails_.clear();
    blocked_pairs_.clear();
    blocked_set_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        blocked_pairs_.push_back(arc_key(blocked[i].first, blocked[i].second));
        if (blocked[i].first < num_nodes_) blocked_tails_.insert(blocked[i].first);
    }
    if (blocked_pairs_.size() > SMALL_BLOCKED) blocked_set_.insert(blocked_pairs_.begin(), blocked_pairs_.end());
}

bool BlockedCHQuery::pair_blocked(uint32_t from, uint32_t to) const {
    if (!blocked_tails_.contains(from)) return false;
    const uint64_t key = arc_key(from, to);
    if (blocked_pairs_.size() > SMALL_BLOCKED) return blocked_set_.count(key) != 0;
    for (uint64_t k : blocked_pairs_)
        if (k == key) return true;
    return false;
}

double BlockedCHQuery::search(uint32_t source, uint32_t target, const ArcPair* blocked, std::size_t count) {
    if (source == target) return 0.0;
    set_blocked(blocked, count);
    ws_.begin_search(num_nodes_, source, target);
    const uint32_t stamp = ws_.stamp.current();
    QueryWorkspace::Entry* fw = ws_.forward.data();
    QueryWorkspace::Entry* bw = ws_.backward.data();

    const ArrayGraph& g = *graph_;
    const ReverseAdjacency& rev = *reverse_;

    // A bidirectional Dijkstra search of the graph without the closed arcs:
    // forward over outgoing arcs, backward over incoming ones. Both sides are
    // complete, so the classic stop applies: once the two smallest keys add up
    // to at least the best meeting, nothing shorter remains. (Hierarchy arcs
    // would only add exact shortcuts to nodes the same order of pops reaches
    // anyway, so they are left out.) Keys leave a heap in order, so the last
    // popped key of a side bounds that heap from below.
    double best = INF;
    double last_f = 0.0, last_b = 0.0;
    const auto relax = [&](QueryWorkspace::Entry* mine, const QueryWorkspace::Entry* other, QuaternaryHeap& heap,
                           uint32_t x, uint32_t y, double nd) {
        QueryWorkspace::Entry& ey = mine[y];
        if (ey.stamp == stamp && ey.distance <= nd) return;
        ey = {nd, x, stamp};
        heap.push(y, nd);
        const QueryWorkspace::Entry& oy = other[y];
        if (oy.stamp == stamp && nd + oy.distance < best) best = nd + oy.distance;
    };

    for (;;) {
        {
            auto& heap = ws_.forward_heap;
            if (heap.empty()) break;
            const auto top = heap.pop();
            const uint32_t x = top.node;
            const double d = top.key;
            if (d <= fw[x].distance) {
                if (d + last_b >= best) break;
                last_f = d;
                for (uint32_t k = g.offsets()[x]; k < g.offsets()[x + 1]; ++k) {
                    const uint32_t y = g.targets()[k];
                    if (pair_blocked(x, y)) continue;
                    relax(fw, bw, heap, x, y, d + g.weights()[k]);
                }
            }
        }
        {
            auto& heap = ws_.backward_heap;
            if (heap.empty()) break;
            const auto top = heap.pop();
            const uint32_t x = top.node;
            const double d = top.key;
            if (d <= bw[x].distance) {
                if (d + last_f >= best) break;
                last_b = d;
                for (uint32_t k = rev.offsets[x]; k < rev.offsets[x + 1]; ++k) {
                    const uint32_t y = rev.sources[k];
                    if (pair_blocked(y, x)) continue;
                    relax(bw, fw, heap, x, y, d + rev.weights[k]);
                }
            }
        }
    }
    return best;
}

}  // namespace tovrin
