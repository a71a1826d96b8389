"""Contraction-hierarchy queries against SciPy's Dijkstra and our own.

Prints ratios measured in one run:
  * mean point-to-point query (CHQuery.distance, 10,000 random pairs) against one
    scipy.sparse.csgraph.dijkstra run from the same sources, and against our own
    dijkstra_pair on the same pairs (a prefix of them: it is slow);
  * distance_matrix 1,000 x 1,000 against SciPy's multi-source Dijkstra over the
    same origins, and its scaling with the thread count.

Networks: Luxembourg (travel_time in ms as float64 weights) and a square grid with
random weights. The grid defaults to 200 x 200: building the hierarchy of a grid
grows much faster than linearly (on a busy 8-core machine about 13 s at 200 x 200,
37 s at 300 x 300 and 100 s at 400 x 400), so --grid-size 1000 spends most of an
hour in the build; --parallel-grid builds the grid's hierarchy with the parallel
build instead (a few minutes at 1000 x 1000). Usage:
  PYTHONPATH=build:python python bench/bench_ch_query.py [--grid-size N] [--skip-grid] [--parallel-grid]
"""

import argparse
import os
import time

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from common import luxembourg_csr


def random_grid(size, seed):
    g = tv.make_grid_graph(size, size)
    src, dst, _ = g.to_coo()
    rng = np.random.default_rng(seed)
    w = rng.uniform(1.0, 100.0, len(src))
    g = tv.Graph.from_coo(g.node_count, src, dst, w)
    offsets = np.zeros(g.node_count + 1, dtype=np.int64)
    np.add.at(offsets, src.astype(np.int64) + 1, 1)
    return g, np.cumsum(offsets), dst, w


def scipy_matrix(n, offsets, targets, weights):
    # Parallel arcs: keep the cheapest (a CSR matrix would add them up).
    src = np.repeat(np.arange(n, dtype=np.int64), np.diff(np.asarray(offsets, dtype=np.int64)))
    order = np.lexsort((weights, targets, src))
    s, t, w = src[order], targets[order].astype(np.int64), weights[order]
    first = np.ones(len(s), dtype=bool)
    first[1:] = (s[1:] != s[:-1]) | (t[1:] != t[:-1])
    return sp.csr_matrix((w[first], (s[first], t[first])), shape=(n, n))


def bench(name, graph, offsets, targets, weights, matrix_size, dijkstra_pairs, seed=7, parallel=False):
    n = graph.node_count
    print(f"== {name}: {n} nodes, {graph.edge_count} arcs")
    t0 = time.perf_counter()
    if parallel:
        config = tv.CHBuildConfig()
        config.parallel = True
        ch = tv.build_ch_with_config(graph, config)
    else:
        ch = tv.build_ch(graph)
    print(f"{'parallel' if parallel else 'sequential'} build: {time.perf_counter() - t0:.2f} s  {ch!r}")
    q = tv.CHQuery(ch)
    rng = np.random.default_rng(seed)
    pairs = rng.integers(0, n, size=(10_000, 2)).tolist()

    dist = q.distance
    for s, t in pairs[:200]:  # warm the workspace and the caches
        dist(s, t)
    t0 = time.perf_counter()
    for s, t in pairs:
        dist(s, t)
    t_query = (time.perf_counter() - t0) / len(pairs)

    a = scipy_matrix(n, offsets, targets, weights)
    sources = [s for s, _ in pairs[:20]]
    t0 = time.perf_counter()
    for s in sources:
        dijkstra(a, directed=True, indices=s)
    t_scipy_one = (time.perf_counter() - t0) / len(sources)

    sub = pairs[:dijkstra_pairs]
    t0 = time.perf_counter()
    for s, t in sub:
        tv.dijkstra_pair(graph, s, t)
    t_pair = (time.perf_counter() - t0) / len(sub)

    print(f"CHQuery.distance mean: {t_query * 1e6:.2f} us over {len(pairs)} pairs")
    print(f"scipy dijkstra one source: {t_scipy_one * 1e3:.2f} ms -> ratio {t_scipy_one / t_query:.0f}x (target >= 2500x)")
    print(f"dijkstra_pair mean: {t_pair * 1e3:.2f} ms over {len(sub)} pairs -> ratio {t_pair / t_query:.0f}x (target >= 200x)")

    if matrix_size:
        origins = rng.integers(0, n, size=matrix_size, dtype=np.int64)
        dests = rng.integers(0, n, size=matrix_size, dtype=np.int64)
        t0 = time.perf_counter()
        ref = dijkstra(a, directed=True, indices=origins)[:, dests]
        t_scipy = time.perf_counter() - t0
        threads0 = tv.max_threads()
        counts = sorted({1, 2, 4, threads0})
        times, cpu = {}, {}
        for th in counts:
            tv.set_max_threads(th)
            t0, c0 = time.perf_counter(), time.process_time()
            m = q.distance_matrix(origins, dests)
            times[th], cpu[th] = time.perf_counter() - t0, time.process_time() - c0
            assert np.array_equal(m, ref) or np.allclose(m, ref, rtol=1e-12, atol=1e-9)
        tv.set_max_threads(threads0)
        print(f"scipy multi-source dijkstra ({matrix_size} sources): {t_scipy:.2f} s")
        for th in counts:
            print(f"distance_matrix {matrix_size}x{matrix_size}, {th} threads: {times[th]:.3f} s -> "
                  f"ratio {t_scipy / times[th]:.1f}x, speed-up {times[1] / times[th]:.2f} "
                  f"(cpu {cpu[th]:.3f} s; load average {os.getloadavg()[0]:.1f})")
        print(f"  (target: >= 10x with {threads0} threads, scaling with threads)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grid-size", type=int, default=200)
    ap.add_argument("--skip-grid", action="store_true")
    ap.add_argument("--parallel-grid", action="store_true")
    ap.add_argument("--dijkstra-pairs", type=int, default=500)
    args = ap.parse_args()
    o, t, w = luxembourg_csr()
    g = tv.Graph(o, t, w)
    bench("Luxembourg travel_time", g, o, t, w, 1000, args.dijkstra_pairs)
    if not args.skip_grid:
        g, o, t, w = random_grid(args.grid_size, 3)
        bench(f"grid {args.grid_size}x{args.grid_size}, random weights", g, o, t, w, 1000, args.dijkstra_pairs,
              parallel=args.parallel_grid)


if __name__ == "__main__":
    main()
