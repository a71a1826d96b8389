"""Replacement paths and landmark tables on the Luxembourg road network.

Prints ratios measured in one run against a single-source Dijkstra of our own
(dijkstra_pair to the target id = node count, which settles every node):
  * hershberger_suri on routes of 50 to 200 edges of the symmetric network
    (every road usable both ways at its smaller travel time): target at most
    4 single-source runs per route, and at least 10x faster than
    route_fragility on the same routes;
  * precompute_landmarks with 16 landmarks: target at most 40 single-source runs;
  * for information, hershberger_suri on the directed network (where some edges
    need a search of their own) and bernstein_approx, both checked against
    route_fragility.

Usage:
  PYTHONPATH=build:python python bench/bench_replacement.py [--routes 20]
"""

import argparse
import time

import numpy as np

import _tovrin as tv
from common import best_of, luxembourg_coo, symmetric_graph


def directed_graph(n, tails, heads, weights):
    return tv.Graph.from_coo(n, tails.astype(np.uint32), heads.astype(np.uint32), weights)


def pick_routes(graph, count, seed):
    rng = np.random.default_rng(seed)
    n = graph.node_count
    routes = []
    while len(routes) < count:
        s, t = (int(x) for x in rng.integers(0, n, 2))
        r = tv.hershberger_suri(graph, s, t)
        if 50 <= len(r.edge_fragilities) <= 200:
            routes.append((s, t))
    return routes


REPEATS = 3  # each call is timed this many times and its fastest run kept: the machine may be shared


def single_source_time(graph, sources):
    n = graph.node_count
    return sum(best_of(lambda: tv.dijkstra_pair(graph, s, n), REPEATS)[0] for s in sources) / len(sources)


def timed(fn, pairs):
    total, out = 0.0, []
    for s, t in pairs:
        dt, r = best_of(lambda: fn(s, t), REPEATS)
        total += dt
        out.append(r)
    return total / len(pairs), out


def worst_relative_gap(results, reference):
    gap = 0.0
    for r, ref in zip(results, reference):
        assert r.primary_path == ref.primary_path or abs(r.primary_distance - ref.primary_distance) < 1e-6
        for e, f in zip(r.edge_fragilities, ref.edge_fragilities):
            a, b = e.replacement_distance, f.replacement_distance
            if a == b:
                continue
            if np.isinf(a) or np.isinf(b):
                return float("inf")
            gap = max(gap, abs(a - b) / b)
    return gap


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", type=int, default=20)
    args = parser.parse_args()
    n, tails, heads, weights = luxembourg_coo()
    sym = symmetric_graph(n, tails, heads, weights)
    print(f"== Luxembourg, symmetric: {sym.node_count} nodes, {sym.edge_count} arcs, {tv.max_threads()} threads")
    sources = [int(x) for x in np.random.default_rng(1).integers(0, n, 10)]
    sssp = single_source_time(sym, sources)
    print(f"single-source Dijkstra: {sssp * 1e3:.1f} ms")

    routes = pick_routes(sym, args.routes, 5)
    hs_time, hs = timed(lambda s, t: tv.hershberger_suri(sym, s, t), routes)
    edges = np.mean([len(r.edge_fragilities) for r in hs])
    print(f"hershberger_suri: {hs_time * 1e3:.1f} ms per route ({edges:.0f} edges on average) "
          f"= {hs_time / sssp:.2f} single-source runs (target <= 4)")

    has_rf = hasattr(tv, "route_fragility") and hasattr(tv, "build_ch")
    if has_rf:
        t0 = time.perf_counter()
        ch = tv.build_ch(sym)
        idx = tv.ShortcutIndex(ch)
        print(f"build_ch: {time.perf_counter() - t0:.1f} s")
        rf_time, rf = timed(lambda s, t: tv.route_fragility(ch, idx, sym, s, t), routes)
        print(f"route_fragility: {rf_time * 1e3:.1f} ms per route; hershberger_suri is "
              f"{rf_time / hs_time:.1f}x faster (target >= 10); worst relative gap {worst_relative_gap(hs, rf):.2e}")
        threads = tv.max_threads()
        try:
            tv.set_max_threads(1)
            rf1_time, _ = timed(lambda s, t: tv.route_fragility(ch, idx, sym, s, t), routes)
            hs1_time, _ = timed(lambda s, t: tv.hershberger_suri(sym, s, t), routes)
        finally:
            tv.set_max_threads(threads)
        print(f"on one thread: route_fragility {rf1_time * 1e3:.1f} ms, hershberger_suri {hs1_time * 1e3:.1f} ms "
              f"per route ({rf1_time / hs1_time:.1f}x)")
    ba_time, ba = timed(lambda s, t: tv.bernstein_approx(sym, s, t), routes)
    print(f"bernstein_approx: {ba_time * 1e3:.1f} ms per route = {ba_time / sssp:.2f} single-source runs; "
          f"worst relative gap to exact {worst_relative_gap(ba, hs):.2e} (bound 0.1)")

    lm_time, lm = best_of(lambda: tv.precompute_landmarks(sym, 16, 42), REPEATS)
    print(f"precompute_landmarks(16): {lm_time * 1e3:.0f} ms = {lm_time / sssp:.1f} single-source runs "
          f"(target <= 40), {lm.num_landmarks} landmarks")

    dg = directed_graph(n, tails, heads, weights)
    print(f"== Luxembourg, directed: {dg.node_count} nodes, {dg.edge_count} arcs")
    dsssp = single_source_time(dg, sources)
    droutes = pick_routes(dg, max(args.routes // 2, 1), 6)
    dhs_time, dhs = timed(lambda s, t: tv.hershberger_suri(dg, s, t), droutes)
    print(f"hershberger_suri: {dhs_time * 1e3:.1f} ms per route = {dhs_time / dsssp:.2f} single-source runs")
    dba_time, dba = timed(lambda s, t: tv.bernstein_approx(dg, s, t), droutes)
    print(f"bernstein_approx: {dba_time * 1e3:.1f} ms per route = {dba_time / dsssp:.2f} single-source runs; "
          f"worst relative gap to exact {worst_relative_gap(dba, dhs):.2e} (bound 0.1)")
    if has_rf:
        dch = tv.build_ch(dg)
        didx = tv.ShortcutIndex(dch)
        drf_time, drf = timed(lambda s, t: tv.route_fragility(dch, didx, dg, s, t), droutes)
        print(f"route_fragility: {drf_time * 1e3:.1f} ms per route ({drf_time / dhs_time:.1f}x hershberger_suri); "
              f"worst relative gap {worst_relative_gap(dhs, drf):.2e}")


if __name__ == "__main__":
    main()
