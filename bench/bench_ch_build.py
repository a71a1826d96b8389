"""Contraction-hierarchy build speed, measured against references from the same run.

1. Sequential build of Luxembourg (travel_time as float64 weights) against 40
   single-source scipy.sparse.csgraph.dijkstra runs; target: ratio <= 1.
2. Parallel build (automatic batch size, one worker per hardware thread) on a
   side x side grid with random weights against the sequential build; target:
   speed-up >= 0.5 * T with T = min(cores, 8). Query times of both hierarchies
   are compared too (target: parallel within 1.5x of sequential).
3. Size of each hierarchy in bytes per input arc (the saved file, which holds
   every array and map entry once).

The grids' top cores grow dense, and with them the build time, much faster than the
node count: on 8 cores the parallel build takes ~2 s at 200 x 200, ~23 s at 500 x 500
and more than half an hour at 1000 x 1000 (the sequential one ~9 s, ~160 s, hours);
choose --side accordingly.

Usage: python bench/bench_ch_build.py [--side 1000] [--skip-lux] [--skip-grid]
"""

import argparse
import os
import tempfile
import time

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import tovrin

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "luxembourg")


def timed(fn, *args):
    t0 = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - t0


def timed_with_cpu(fn, *args):
    """Wall and process CPU seconds: their ratio shows how many cores a build
    really kept busy, which a loaded machine hides from the wall-clock speed-up."""
    c0 = time.process_time()
    out, wall = timed(fn, *args)
    return out, wall, time.process_time() - c0


def bytes_per_arc(ch, arcs):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "h.tvch")
        ch.save(path)
        return os.path.getsize(path) / max(1, arcs)


def parallel_config():
    config = tovrin.CHBuildConfig()
    config.parallel = True
    return config


def query_seconds(ch, pairs):
    q = tovrin.CHQuery(ch)
    t0 = time.perf_counter()
    for s, t in pairs:
        q.distance(s, t)
    return time.perf_counter() - t0


def bench_luxembourg():
    first_out = np.fromfile(os.path.join(DATA, "first_out"), dtype="<u4")
    head = np.fromfile(os.path.join(DATA, "head"), dtype="<u4")
    weights = np.fromfile(os.path.join(DATA, "travel_time"), dtype="<u4").astype(np.float64)
    n = len(first_out) - 1
    graph = tovrin.Graph(first_out, head, weights)
    matrix = sp.csr_matrix((weights, head.astype(np.int64), first_out.astype(np.int64)), shape=(n, n))
    sources = np.random.default_rng(1).integers(0, n, 40)
    t0 = time.perf_counter()
    for s in sources:
        dijkstra(matrix, directed=True, indices=int(s))
    reference = time.perf_counter() - t0
    ch, build = timed(tovrin.build_ch, graph)
    print(f"luxembourg: {n} nodes, {len(head)} arcs")
    print(f"  40 scipy dijkstra runs   {reference:8.3f} s")
    print(f"  sequential build         {build:8.3f} s   ratio {build / reference:6.2f}  (target <= 1)")
    print(f"  hierarchy size           {bytes_per_arc(ch, len(head)):8.1f} bytes per input arc  {ch}")
    report = tovrin.validate(graph, tovrin.CHQuery(ch), "sampled", 2000)
    print(f"  sampled validation       {report}")


def bench_grid(side):
    cores = os.cpu_count() or 1
    threads = min(cores, 8)
    base = tovrin.make_grid_graph(side, side)
    src, dst, _ = base.to_coo()
    rng = np.random.default_rng(7)
    weights = rng.uniform(1.0, 100.0, len(src))
    graph = tovrin.Graph.from_coo(side * side, src, dst, weights)
    print(f"grid {side}x{side}: {graph.node_count} nodes, {graph.edge_count} arcs, "
          f"{cores} hardware threads (the build uses all of them; T = {threads})")
    par, t_par, c_par = timed_with_cpu(tovrin.build_ch_with_config, graph, parallel_config())
    print(f"  parallel build           {t_par:8.3f} s   (cpu {c_par:.3f} s, {c_par / t_par:.1f} cores busy)",
          flush=True)
    seq, t_seq, c_seq = timed_with_cpu(tovrin.build_ch, graph)
    print(f"  sequential build         {t_seq:8.3f} s   (cpu {c_seq:.3f} s)")
    print(f"  speed-up                 {t_seq / t_par:8.2f}    (target >= {0.5 * threads:.1f})")
    print(f"  cpu work par/seq         {c_par / c_seq:8.2f}")
    pairs = [tuple(map(int, p)) for p in rng.integers(0, side * side, (5000, 2))]
    q_seq, q_par = query_seconds(seq, pairs), query_seconds(par, pairs)
    print(f"  query time par/seq       {q_par / q_seq:8.2f}    (target <= 1.5)")
    print(f"  size seq / par           {bytes_per_arc(seq, graph.edge_count):6.1f} / "
          f"{bytes_per_arc(par, graph.edge_count):6.1f} bytes per input arc")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--skip-lux", action="store_true")
    parser.add_argument("--skip-grid", action="store_true")
    args = parser.parse_args()
    if not args.skip_lux:
        bench_luxembourg()
    if not args.skip_grid:
        bench_grid(args.side)


if __name__ == "__main__":
    main()
