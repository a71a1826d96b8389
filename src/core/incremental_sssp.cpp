/*
 * Keeps per-source Dijkstra distances twice: once over the intact graph (the baseline) and once
 * with the arcs of removed roads flagged closed (the current distances). One settle loop serves
 * both the full searches and the repairs. Reopening a road clears its flags, relaxes its arcs from
 * the current distances and re-settles only the nodes that improve. compute_current must fill
 * closed_arc_ and current_ before restore_edge reads them, and the baseline must already hold one
 * row per source.
 */
#include "core/incremental_sssp.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/constants.h"
#include "core/parallel.h"
#include "core/quaternary_heap.h"

namespace tovrin {

namespace {

// Settles nodes popped from `heap`, relaxing every arc not flagged closed;
// `dist` holds tentative distances and only ever decreases. Serves both the
// full search (heap holding the source) and the repair after a reopening
// (heap holding the nodes the reopened arcs improved).
void settle(const AdjacencyGraph& g, const uint8_t* closed, std::vector<double>& dist, QuaternaryHeap& heap) {
    const uint32_t* offsets = g.offsets.data();
    const uint32_t* targets = g.targets.data();
    const double* weights = g.weights.data();
    double* d = dist.data();
    while (!heap.empty()) {
        const auto [x, dx] = heap.pop();
        // A node is pushed again on every improvement, so the heap can hold outdated entries; one
        // whose key exceeds the node's distance is skipped. Example: y pushed at 10 and then at 7
        // has d=7 when the entry at 10 pops, so it is ignored.
        if (dx > d[x]) continue;
        const uint32_t end = offsets[x + 1];
        for (uint32_t k = offsets[x]; k < end; ++k) {
            // A null `closed` means no arc is closed and skips the flag test.
            if (closed != nullptr && closed[k]) continue;
            const uint32_t y = targets[k];
            const double nd = dx + weights[k];
            // The strict comparison keeps an equally short route from pushing the node again.
            if (d[y] > nd) {
                d[y] = nd;
                heap.push(y, nd);
            }
        }
    }
}

void search(const AdjacencyGraph& g, const uint8_t* closed, uint32_t source, std::vector<double>& dist,
            QuaternaryHeap& heap) {
    // The row and the heap may come from an earlier source's search, so both are reset before the
    // source is seeded.
    dist.assign(g.node_count, SSSP_UNREACHED);
    heap.clear();
    dist[source] = 0.0;
    heap.push(source, 0.0);
    settle(g, closed, dist, heap);
}

// Arc flags for the removed roads; empty when nothing is removed. Keys naming
// a node the graph does not have close nothing.
std::vector<uint8_t> closed_arcs(const AdjacencyGraph& g, const RoadKeySet& removed) {
    std::vector<uint8_t> closed;
    if (removed.empty()) return closed;
    closed.assign(g.targets.size(), 0);
    for (const uint64_t key : removed) {
        // road_key puts the smaller id in the high half. Example: key (3<<32)|7 gives a=3, b=7 and
        // closes every arc 3->7 and 7->3.
        const uint64_t a = key >> 32, b = key & 0xFFFFFFFFu;
        // Without this test, arc_begin would index offsets past its end.
        if (a >= g.node_count || b >= g.node_count) continue;
        for (uint32_t k = g.arc_begin(static_cast<uint32_t>(a)); k < g.arc_end(static_cast<uint32_t>(a)); ++k)
            if (g.targets[k] == b) closed[k] = 1;
        for (uint32_t k = g.arc_begin(static_cast<uint32_t>(b)); k < g.arc_end(static_cast<uint32_t>(b)); ++k)
            if (g.targets[k] == a) closed[k] = 1;
    }
    return closed;
}

void check_sources(const AdjacencyGraph& g, const std::vector<uint32_t>& sources) {
    // Checked before any search uses a source as an index into dist.
    for (const uint32_t s : sources) check_node_id(s, g.node_count, "IncrementalSssp");
}

}  // namespace

AdjacencyGraph::AdjacencyGraph(const ArrayGraph& graph)
    : node_count(graph.node_count()),
      offsets(graph.offsets()),
      targets(graph.targets()),
      weights(graph.weights()),
      node_ids(node_count) {
    for (uint32_t i = 0; i < node_count; ++i) node_ids[i] = i;
}

std::vector<double> dijkstra_avoiding(const AdjacencyGraph& graph, uint32_t source, const RoadKeySet& avoid) {
    check_node_id(source, graph.node_count, "dijkstra_avoiding");
    // An empty flag array is passed as null so settle never tests flags.
    const std::vector<uint8_t> closed = closed_arcs(graph, avoid);
    std::vector<double> dist;
    QuaternaryHeap heap;
    search(graph, closed.empty() ? nullptr : closed.data(), source, dist, heap);
    return dist;
}

std::shared_ptr<const DistanceTable> IncrementalSssp::compute_baseline(const AdjacencyGraph& graph,
                                                                       const std::vector<uint32_t>& sources,
                                                                       bool parallel) {
    check_sources(graph, sources);
    // Task i writes only row i, so the threads share no row.
    auto table = std::make_shared<DistanceTable>(sources.size());
    parallel_for(
        sources.size(), [] { return QuaternaryHeap(); },
        [&](QuaternaryHeap& heap, std::size_t i) { search(graph, nullptr, sources[i], (*table)[i], heap); },
        parallel);
    return table;
}

IncrementalSssp::IncrementalSssp(std::shared_ptr<const AdjacencyGraph> graph, std::vector<uint32_t> sources,
                                 RoadKeySet removed, bool parallel)
    : graph_(std::move(graph)), sources_(std::move(sources)), removed_(std::move(removed)) {
    if (!graph_) throw std::invalid_argument("IncrementalSssp: no graph");
    // compute_current copies the baseline when nothing is closed, so the baseline must exist
    // first.
    baseline_ = compute_baseline(*graph_, sources_, parallel);
    compute_current(parallel);
}

IncrementalSssp::IncrementalSssp(std::shared_ptr<const AdjacencyGraph> graph, std::vector<uint32_t> sources,
                                 RoadKeySet removed, std::shared_ptr<const DistanceTable> baseline, bool parallel)
    : graph_(std::move(graph)), sources_(std::move(sources)), removed_(std::move(removed)),
      baseline_(std::move(baseline)) {
    if (!graph_) throw std::invalid_argument("IncrementalSssp: no graph");
    check_sources(*graph_, sources_);
    // compute_current copies these rows, and restore_edge indexes them by node id, so their sizes
    // are checked up front.
    if (!baseline_ || baseline_->size() != sources_.size())
        throw std::invalid_argument("IncrementalSssp: the baseline needs one distance row per source");
    for (const auto& row : *baseline_)
        if (row.size() != graph_->node_count)
            throw std::invalid_argument("IncrementalSssp: a baseline row does not have one distance per node");
    compute_current(parallel);
}

void IncrementalSssp::compute_current(bool parallel) {
    closed_arc_ = closed_arcs(*graph_, removed_);
    current_.assign(sources_.size(), {});
    if (closed_arc_.empty()) {
        // Nothing closed: the current network is the intact one.
        for (std::size_t i = 0; i < sources_.size(); ++i) current_[i] = (*baseline_)[i];
        return;
    }
    const uint8_t* closed = closed_arc_.data();
    parallel_for(
        sources_.size(), [] { return QuaternaryHeap(); },
        [&](QuaternaryHeap& heap, std::size_t i) { search(*graph_, closed, sources_[i], current_[i], heap); },
        parallel);
}

void IncrementalSssp::restore_edge(uint32_t u, uint32_t v) {
    const AdjacencyGraph& g = *graph_;
    check_node_id(u, g.node_count, "IncrementalSssp.restore_edge");
    check_node_id(v, g.node_count, "IncrementalSssp.restore_edge");
    // A zero from erase means the key was not in the set.
    if (removed_.erase(road_key(u, v)) == 0) return;  // open already: the distances are exact
    // Reopen the road's arcs and find the cheapest one each way (+inf where
    // the road has no arc in that direction).
    double w_uv = INF, w_vu = INF;
    // Every parallel arc is reopened, but only the cheapest one in each direction can shorten a
    // route.
    for (uint32_t k = g.arc_begin(u); k < g.arc_end(u); ++k)
        if (g.targets[k] == v) {
            closed_arc_[k] = 0;
            w_uv = std::min(w_uv, g.weights[k]);
        }
    for (uint32_t k = g.arc_begin(v); k < g.arc_end(v); ++k)
        if (g.targets[k] == u) {
            closed_arc_[k] = 0;
            w_vu = std::min(w_vu, g.weights[k]);
        }
    // The road has no arc in the graph, so no distance can change.
    if (w_uv == INF && w_vu == INF) return;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        std::vector<double>& c = current_[i];
        const std::vector<double>& b = (*baseline_)[i];
        // Both ends at their intact distances: the road cannot shorten anything.
        if (c[u] == b[u] && c[v] == b[v]) continue;
        relax_from(c, u, v, w_uv, w_vu);
    }
}

void IncrementalSssp::relax_from(std::vector<double>& dist, uint32_t u, uint32_t v, double w_uv, double w_vu) {
    QuaternaryHeap heap;
    // Only the reopened road's two directions are tested here; settle spreads any improvement from
    // the ends through the other open arcs.
    if (dist[v] > dist[u] + w_uv) {
        dist[v] = dist[u] + w_uv;
        heap.push(v, dist[v]);
    }
    if (dist[u] > dist[v] + w_vu) {
        dist[u] = dist[v] + w_vu;
        heap.push(u, dist[u]);
    }
    if (heap.empty()) return;
    // The repair still honours the other closed roads' flags, so it cannot route through them.
    settle(*graph_, closed_arc_.empty() ? nullptr : closed_arc_.data(), dist, heap);
}

}  // namespace tovrin
