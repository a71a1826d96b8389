#include "core/ch_query.h"

#include <algorithm>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/parallel.h"

namespace tovrin {

namespace {

// Relaxes the arcs of row x of one search graph, x settled at distance d: a
// node reached shorter takes the new distance, x as predecessor and the
// current stamp, and is pushed.
inline void relax_row(const uint32_t* offsets, const uint32_t* targets, const double* weights, uint32_t x, double d,
                      QueryWorkspace::Entry* dist, uint32_t stamp, QuaternaryHeap& heap) {
    const uint32_t end = offsets[x + 1];
    for (uint32_t k = offsets[x]; k < end; ++k) {
        const uint32_t y = targets[k];
        const double nd = d + weights[k];
        QueryWorkspace::Entry& ey = dist[y];
        const double cur = ey.stamp == stamp ? ey.distance : INF;
        if (nd < cur) {
            ey = {nd, x, stamp};
            heap.push(y, nd);
        }
    }
}

// One settle step of one side of the bidirectional search. Returns true when
// that side is finished (heap empty, or its smallest key exceeds best).
inline bool search_step(QuaternaryHeap& heap, QueryWorkspace::Entry* mine,
                        const QueryWorkspace::Entry* other, const uint32_t* offsets,
                        const uint32_t* targets, const double* weights, uint32_t stamp,
                        double& best, uint32_t& meeting) {
    if (heap.empty()) return true;
    const auto top = heap.pop();
    const uint32_t x = top.node;
    const double d = top.key;
    if (d > best) return true;
    if (d > mine[x].distance) return false;  // stale: x was stamped when it was pushed
    const QueryWorkspace::Entry& ox = other[x];
    if (ox.stamp == stamp) {
        const double through = ox.distance + d;
        if (best > through) {
            best = through;
            meeting = x;
        }
    }
    relax_row(offsets, targets, weights, x, d, mine, stamp, heap);
    return false;
}

}  // namespace

void QueryWorkspace::reserve(uint32_t n) {
    forward.assign(n, Entry{0.0, 0, 0});
    backward.assign(n, Entry{0.0, 0, 0});
    initialised = true;
}

void QueryWorkspace::begin_search(uint32_t n, uint32_t source, uint32_t target) {
    if (!initialised) reserve(n);
    const uint32_t current = stamp.advance([this] {
        for (auto& e : forward) e.stamp = 0;
        for (auto& e : backward) e.stamp = 0;
    });
    forward_heap.clear();
    backward_heap.clear();
    forward[source] = {0.0, INVALID_ID, current};
    backward[target] = {0.0, INVALID_ID, current};
    forward_heap.push(source, 0.0);
    backward_heap.push(target, 0.0);
}

CHQuery::CHQuery(const ContractionResult& ch) : ch_(&ch), num_nodes_(ch.num_nodes()) {}

CHQuery::SearchResult CHQuery::search(uint32_t source, uint32_t target) {
    if (source == target) return {0.0, source};
    ws_.begin_search(num_nodes_, source, target);
    const uint32_t stamp = ws_.stamp.current();
    QueryWorkspace::Entry* fw = ws_.forward.data();
    QueryWorkspace::Entry* bw = ws_.backward.data();

    const ContractionResult& ch = *ch_;
    double best = INF;
    uint32_t meeting = INVALID_ID;
    bool forward_done = false, backward_done = false;
    while (!forward_done || !backward_done) {
        if (!forward_done)
            forward_done = search_step(ws_.forward_heap, fw, bw, ch.up_offsets().data(), ch.up_targets().data(),
                                       ch.up_weights().data(), stamp, best, meeting);
        if (!backward_done)
            backward_done = search_step(ws_.backward_heap, bw, fw, ch.down_offsets().data(),
                                        ch.down_targets().data(), ch.down_weights().data(), stamp, best,
                                        meeting);
    }
    return {best, meeting};
}

double CHQuery::distance(uint32_t source, uint32_t target) {
    check_node_id(source, num_nodes_, "CHQuery.distance");
    check_node_id(target, num_nodes_, "CHQuery.distance");
    return search(source, target).distance;
}

RouteResult CHQuery::route(uint32_t source, uint32_t target) {
    check_node_id(source, num_nodes_, "CHQuery.route");
    check_node_id(target, num_nodes_, "CHQuery.route");
    RouteResult result;
    const SearchResult found = search(source, target);
    result.distance = found.distance;
    if (found.distance == INF) return result;
    build_path(source, target, found.meeting, result.path);
    return result;
}

void CHQuery::build_path(uint32_t source, uint32_t target, uint32_t meeting, std::vector<uint32_t>& path) {
    path.clear();
    path.push_back(source);
    if (source == target || meeting == INVALID_ID) return;
    const uint32_t stamp = ws_.stamp.current();
    const auto& fw = ws_.forward;
    const auto& bw = ws_.backward;

    // Forward chain meeting -> ... -> (not) source, walked back to front. The
    // length bound only guards against a damaged hierarchy.
    chain_.clear();
    for (uint32_t v = meeting; v != source && chain_.size() < num_nodes_;) {
        if (fw[v].stamp != stamp) break;
        chain_.push_back(v);
        const uint32_t p = fw[v].predecessor;
        if (p == INVALID_ID) break;
        v = p;
    }
    uint32_t a = source;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        unpack_arc(a, *it, path);
        a = *it;
    }

    // Backward chain meeting -> ... -> target over the backward predecessors.
    chain_.clear();
    for (uint32_t v = meeting; v != target && chain_.size() < num_nodes_;) {
        if (bw[v].stamp != stamp) break;
        const uint32_t p = bw[v].predecessor;
        if (p == INVALID_ID) break;
        chain_.push_back(p);
        v = p;
    }
    a = meeting;
    for (uint32_t c : chain_) {
        unpack_arc(a, c, path);
        a = c;
    }
}

void CHQuery::unpack_arc(uint32_t a, uint32_t b, std::vector<uint32_t>& out) {
    const auto& map = ch_->shortcut_map();
    // An explicit stack instead of recursion: the nesting of shortcuts can be
    // as deep as the hierarchy. It terminates because a middle node is always
    // below both ends of its arc in level (checked for every loaded hierarchy).
    stack_.clear();
    stack_.emplace_back(a, b);
    while (!stack_.empty()) {
        const auto [x, y] = stack_.back();
        stack_.pop_back();
        const auto it = map.find(arc_key(x, y));
        if (it == map.end() || it->second == INVALID_ID) {
            out.push_back(y);
            continue;
        }
        const uint32_t m = it->second;
        stack_.emplace_back(m, y);  // expanded second
        stack_.emplace_back(x, m);  // expanded first
    }
}

namespace {

struct Settled {
    uint32_t node;
    double distance;
};

// Scratch of one-sided searches: a stamped distance array and a heap.
struct OneSidedScratch {
    std::vector<QueryWorkspace::Entry> dist;
    StampCounter stamp;
    QuaternaryHeap heap;
    std::vector<Settled> settled;  // an origin's own search space
};

// Plain Dijkstra over one search graph of the hierarchy, from `source` until
// the heap is empty: every node it settles, with its final distance.
void upward_search(const uint32_t* offsets, const uint32_t* targets, const double* weights, uint32_t n,
                   uint32_t source, OneSidedScratch& scratch, std::vector<Settled>& out) {
    out.clear();
    if (scratch.dist.empty()) scratch.dist.assign(n, QueryWorkspace::Entry{0.0, 0, 0});
    const uint32_t stamp = scratch.stamp.advance([&scratch] {
        for (auto& e : scratch.dist) e.stamp = 0;
    });
    QueryWorkspace::Entry* dist = scratch.dist.data();
    QuaternaryHeap& heap = scratch.heap;
    heap.clear();
    dist[source] = {0.0, INVALID_ID, stamp};
    heap.push(source, 0.0);
    while (!heap.empty()) {
        const auto top = heap.pop();
        const uint32_t x = top.node;
        const double d = top.key;
        if (d > dist[x].distance) continue;
        out.push_back({x, d});
        relax_row(offsets, targets, weights, x, d, dist, stamp, heap);
    }
}

struct BucketEntry {
    uint32_t column;
    double distance;
};

// Destinations handled per round: bounds the bucket memory (one entry per
// node settled by each destination's search) whatever the matrix shape.
constexpr std::size_t COLUMNS_PER_ROUND = 1024;

}  // namespace

std::vector<double> CHQuery::distance_matrix(const std::vector<uint32_t>& origins,
                                             const std::vector<uint32_t>& destinations) const {
    // Every id is checked here, before any thread starts.
    for (uint32_t o : origins) check_node_id(o, num_nodes_, "CHQuery.distance_matrix");
    for (uint32_t d : destinations) check_node_id(d, num_nodes_, "CHQuery.distance_matrix");
    const std::size_t rows = origins.size();
    const std::size_t cols = destinations.size();
    std::vector<double> result(rows * cols, INF);
    if (rows == 0 || cols == 0) return result;

    // Many-to-many instead of |origins| x |destinations| point-to-point
    // queries. A point-to-point query returns the minimum, over the nodes v
    // that both upward searches reach, of up(origin, v) + down(v, destination),
    // and each upward search is the same whatever the other end is. So each
    // destination's backward search runs once and files its settled nodes in
    // per-node buckets, and each origin's forward search reads the buckets of
    // the nodes it settles: the same values, with one search per row and per
    // column instead of two per entry.
    const ContractionResult& ch = *ch_;
    const uint32_t n = num_nodes_;
    // Per-thread scratch kept across the loops and rounds, sized by its first
    // search: a thread left without work allocates nothing.
    ScratchPool<OneSidedScratch> pool;
    const auto make_scratch = [&pool] { return pool.claim(); };
    std::vector<std::vector<Settled>> backward;
    std::vector<std::size_t> bucket_offsets(static_cast<std::size_t>(n) + 1);
    std::vector<std::size_t> cursor;
    std::vector<BucketEntry> buckets;

    for (std::size_t first = 0; first < cols; first += COLUMNS_PER_ROUND) {
        const std::size_t width = std::min(COLUMNS_PER_ROUND, cols - first);
        backward.assign(width, {});
        parallel_for(width, make_scratch, [&](OneSidedScratch* scratch, std::size_t j) {
            upward_search(ch.down_offsets().data(), ch.down_targets().data(), ch.down_weights().data(), n,
                          destinations[first + j], *scratch, backward[j]);
        });
        pool.reset();

        // Buckets: for every node, the (column, distance) pairs that reached
        // it, as one CSR table.
        std::fill(bucket_offsets.begin(), bucket_offsets.end(), 0);
        std::size_t total = 0;
        for (const auto& list : backward) {
            for (const Settled& e : list) ++bucket_offsets[e.node + 1];
            total += list.size();
        }
        for (uint32_t v = 0; v < n; ++v) bucket_offsets[v + 1] += bucket_offsets[v];
        buckets.resize(total);
        cursor.assign(bucket_offsets.begin(), bucket_offsets.end() - 1);
        for (std::size_t j = 0; j < width; ++j) {
            for (const Settled& e : backward[j])
                buckets[cursor[e.node]++] = {static_cast<uint32_t>(first + j), e.distance};
            std::vector<Settled>().swap(backward[j]);
        }

        parallel_for(rows, make_scratch, [&](OneSidedScratch* scratch, std::size_t i) {
            std::vector<Settled>& forward = scratch->settled;
            upward_search(ch.up_offsets().data(), ch.up_targets().data(), ch.up_weights().data(), n, origins[i],
                          *scratch, forward);
            double* row = result.data() + i * cols;
            for (const Settled& f : forward) {
                const BucketEntry* b = buckets.data() + bucket_offsets[f.node];
                const BucketEntry* e = buckets.data() + bucket_offsets[f.node + 1];
                for (; b < e; ++b) {
                    const double through = f.distance + b->distance;
                    if (through < row[b->column]) row[b->column] = through;
                }
            }
        });
        pool.reset();
    }
    return result;
}

}  // namespace tovrin
