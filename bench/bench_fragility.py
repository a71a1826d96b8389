"""Route, batch and edge fragility against references measured in the same run.

Prints:
  * route_fragility over random routes, single-threaded, against the leave-one-out
    baseline: one scipy.sparse.csgraph.dijkstra from the route's source per route
    edge, on the matrix with that arc removed (timed on a sample of the edges and
    extrapolated to all of them; the sampled values are checked against ours);
  * batch_fragility of 1,000 pairs: speed-up with T threads against one thread;
  * edge_fragility of the whole graph: single-threaded time against the same
    number of plain hierarchy queries (CHQuery.distance over the arcs' ends),
    and the wall time with all cores.

Networks: Luxembourg (travel_time in ms as float64 weights) and a 1000 x 1000
grid with random weights. Usage:
  PYTHONPATH=build:python python bench/bench_fragility.py [--routes 200] [--grid-size 1000] [--skip-grid]
      [--skip-luxembourg]
"""

import argparse
import math
import time

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from common import cheapest_arc_matrix, luxembourg_graph


def random_grid(size, seed):
    g = tv.make_grid_graph(size, size)
    src, dst, _ = g.to_coo()
    w = np.random.default_rng(seed).uniform(1.0, 100.0, len(src))
    return tv.Graph.from_coo(g.node_count, src, dst, w)


class LeaveOneOut:
    """The reference matrix as int64 CSR arrays (as a caller building it by
    hand holds them), from which each question deletes one arc."""

    def __init__(self, graph):
        m = cheapest_arc_matrix(graph.node_count, *graph.to_coo())
        self.n = graph.node_count
        self.dst, self.w, self.indptr = m.indices.astype(np.int64), m.data, m.indptr.astype(np.int64)

    def distance_without(self, s, t, u, v):
        row = slice(self.indptr[u], self.indptr[u + 1])
        hit = np.nonzero(self.dst[row] == v)[0] + self.indptr[u]
        indices = np.delete(self.dst, hit)
        data = np.delete(self.w, hit)
        indptr = self.indptr.copy()
        indptr[u + 1 :] -= len(hit)
        m = sp.csr_matrix((data, indices, indptr), shape=(self.n, self.n))
        return dijkstra(m, directed=True, indices=s)[t]


def bench_routes(name, graph, ch, idx, routes, sample_edges, seed):
    n = graph.node_count
    rng = np.random.default_rng(seed)
    pairs = rng.integers(0, n, size=(routes, 2)).tolist()
    before = tv.max_threads()
    tv.set_max_threads(1)
    try:
        tv.route_fragility(ch, idx, graph, *pairs[0])  # warm up
        t0 = time.perf_counter()
        results = [tv.route_fragility(ch, idx, graph, s, t) for s, t in pairs]
        ours = time.perf_counter() - t0
    finally:
        tv.set_max_threads(before)
    edges = [(s, t, e) for (s, t), r in zip(pairs, results) for e in r.edge_fragilities]
    total = len(edges)
    print(f"route_fragility: {routes} routes, {total} route edges, {ours:.3f} s single-threaded "
          f"({ours / max(total, 1) * 1e6:.1f} us per edge)")
    if total == 0:
        return
    loo = LeaveOneOut(graph)
    picks = rng.choice(total, size=min(sample_edges, total), replace=False)
    agree = 0
    t0 = time.perf_counter()
    for k in picks:
        s, t, e = edges[int(k)]
        ref = loo.distance_without(s, t, e.source, e.target)
        agree += (ref == e.replacement_distance) or (math.isinf(ref) and math.isinf(e.replacement_distance))
    per_edge = (time.perf_counter() - t0) / len(picks)
    baseline = per_edge * total
    print(f"  leave-one-out baseline: {per_edge * 1e3:.2f} ms per edge (sampled {len(picks)}, "
          f"{agree} agree) -> {baseline:.1f} s for all")
    print(f"  ratio baseline / route_fragility: {baseline / ours:.0f}x (target >= 500x)")


def bench_batch(graph, ch, idx, count, seed):
    n = graph.node_count
    pairs = np.random.default_rng(seed).integers(0, n, size=(count, 2)).tolist()
    threads = tv.max_threads()
    times = {}
    for t in sorted({1, threads}):
        tv.set_max_threads(t)
        t0 = time.perf_counter()
        tv.batch_fragility(ch, idx, graph, pairs)
        times[t] = time.perf_counter() - t0
    tv.set_max_threads(threads)
    speedup = times[1] / times[threads]
    print(f"batch_fragility: {count} pairs, 1 thread {times[1]:.2f} s, {threads} threads {times[threads]:.2f} s, "
          f"speed-up {speedup:.2f} (target >= {0.6 * threads:.1f})")


def bench_edges(graph, ch, idx, single_thread=True):
    threads = tv.max_threads()
    src, dst, _ = graph.to_coo()
    keys = {(int(a), int(b)) for a, b in zip(src, dst) if a != b}
    if single_thread:
        tv.set_max_threads(1)
        t0 = time.perf_counter()
        tv.edge_fragility(ch, idx, graph)
        one = time.perf_counter() - t0
        tv.set_max_threads(threads)
        q = tv.CHQuery(ch)
        dist = q.distance
        plain_pairs = list(keys)
        t0 = time.perf_counter()
        for a, b in plain_pairs:
            dist(a, b)
        plain = time.perf_counter() - t0
        print(f"edge_fragility: {len(keys)} measured arcs, 1 thread {one:.2f} s; {len(keys)} plain queries "
              f"{plain:.2f} s; ratio {one / plain:.2f} per measured arc (target <= 5 for the same number of "
              f"queries: {one / (2 * plain):.2f} counting its two queries per arc)")
    t0 = time.perf_counter()
    r = tv.edge_fragility(ch, idx, graph)
    wall = time.perf_counter() - t0
    finite = np.isfinite(r.fragility_ratio).sum()
    print(f"  edge_fragility wall time with {threads} threads: {wall:.2f} s ({finite} finite ratios)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", type=int, default=200)
    ap.add_argument("--sample-edges", type=int, default=40)
    ap.add_argument("--pairs", type=int, default=1000)
    ap.add_argument("--grid-size", type=int, default=1000)
    ap.add_argument("--skip-grid", action="store_true")
    ap.add_argument("--skip-luxembourg", action="store_true")
    args = ap.parse_args()

    nets = [] if args.skip_luxembourg else [("luxembourg", luxembourg_graph)]
    if not args.skip_grid:
        nets.append((f"grid {args.grid_size}x{args.grid_size}", lambda: random_grid(args.grid_size, 11)))
    for name, load in nets:
        graph = load()
        print(f"== {name}: {graph.node_count} nodes, {graph.edge_count} arcs, {tv.max_threads()} threads")
        t0 = time.perf_counter()
        ch = tv.build_ch(graph)
        idx = tv.ShortcutIndex(ch)
        print(f"build_ch + ShortcutIndex: {time.perf_counter() - t0:.1f} s, {idx!r}")
        bench_routes(name, graph, ch, idx, args.routes, args.sample_edges, seed=7)
        bench_batch(graph, ch, idx, args.pairs, seed=8)
        bench_edges(graph, ch, idx)


if __name__ == "__main__":
    main()
