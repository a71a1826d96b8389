"""Progressive elimination and inter-region fragility on the Luxembourg network
with coordinates (travel times in ms). Prints, all measured in this run:

- greedy-fragility on the 1.5 km octagon around Remich (od_sample_count 20,
  k_max 3): the cost of one candidate against half a scenario_fragility call
  with the same blocked list (target <= 0.1), and the candidate loop's
  speed-up with every thread (target 0.5 x T);
- Monte Carlo on the 3.3 km octagon around Luxembourg City (k_max_fraction
  0.05, 50 runs, 100 pairs) against recomputing every level with SciPy
  dijkstra from the pairs' sources (20 levels timed, extrapolated; target
  20x), the runs' speed-up (target 0.5 x T), and greedy-betweenness there;
- inter-region fragility on 20 regions (5 x 4 rectangles over Luxembourg,
  k_max 20, 10 runs) against recomputing every level with SciPy dijkstra on
  the reduced graph (target 5x), with the time per pair.

Usage (numpy and scipy):
  PYTHONPATH=build-dev:python python bench/bench_progressive.py
"""

import math
import time

import numpy as np
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from common import MT19937_64, best_of, cheapest_arc_matrix, luxembourg_coo, luxembourg_coords, octagon, with_threads

def speedups(fn, t1, threads, repeat=2):
    """Speed-up over one thread for 2, 4 and every thread (a loaded machine
    shows in the last)."""
    return ", ".join(f"{k} threads {t1 / with_threads(k, fn, repeat)[0]:.2f}"
                     for k in sorted({min(2, threads), min(4, threads), threads}) if k > 1)


def matrix_without(n, s, t, w, closed):
    """CSR matrix of the arcs whose road is not closed, the lightest of parallel ones."""
    keep = np.array([(min(a, b), max(a, b)) not in closed for a, b in zip(s.tolist(), t.tolist())], dtype=bool)
    return cheapest_arc_matrix(n, s[keep], t[keep], np.maximum(w[keep], 1e-12))


def score(pairs, dist, row):
    ratios = [dist[row[s], t] / d for s, t, d in pairs if np.isfinite(dist[row[s], t])]
    mean = sum(ratios) / len(ratios) if ratios else 0.0
    return 0.4 * min(1.0, (mean - 1) / 5) + 0.6 * (1 - len(ratios) / len(pairs))


def bench_greedy_fragility(graph, ch, si, threads):
    cfg = tv.ProgressiveFragilityConfig()
    cfg.base_config.boundary = octagon(49.5447, 6.3667, 1500.0)
    cfg.base_config.od_sample_count = 20
    cfg.selection_strategy = tv.SelectionStrategy.GREEDY_FRAGILITY
    cfg.k_max = 3
    t1, r = with_threads(1, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=2)
    _, rt = with_threads(threads, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=1)
    assert r.removal_sequence == rt.removal_sequence
    sc = tv.ScenarioConfig()
    sc.baseline = cfg.base_config
    sc.blocked_edges = r.removal_sequence
    ts, _ = with_threads(1, lambda: tv.scenario_fragility(graph, ch, si, sc), repeat=3)
    evaluated = sum(r.subgraph_edges - i for i in range(r.k_max_used))
    per_candidate = t1 / evaluated
    print(f"greedy-fragility, Remich 1.5 km: {r.subgraph_nodes} nodes, {r.subgraph_edges} arcs, K = {r.k_max_used}, "
          f"{evaluated} candidate scores")
    print(f"  call {t1:.3f} s on 1 thread -> {per_candidate * 1e6:.0f} us per candidate (structure included); "
          f"scenario_fragility {ts * 1e3:.1f} ms -> candidate / half a scenario = {per_candidate / (ts / 2):.4f} "
          f"(target <= 0.1)")
    print(f"  speed-up: {speedups(lambda: tv.progressive_fragility(graph, ch, si, cfg), t1, threads)} "
          f"(target 0.5 x threads)")


def bench_monte_carlo(graph, ch, si, threads):
    boundary = octagon(49.6116, 6.1319, 3300.0)
    cfg = tv.ProgressiveFragilityConfig()
    cfg.base_config.boundary = boundary
    cfg.base_config.od_sample_count = 100
    cfg.k_max_fraction = 0.05
    cfg.monte_carlo_runs = 50
    t1, r = with_threads(1, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=1)
    _, rt = with_threads(threads, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=1)
    assert [lv.run_values for lv in r.curve] == [lv.run_values for lv in rt.curve]
    k = r.k_max_used

    # SciPy: each level measured afresh from the pairs' sources.
    sub = tv.extract_subgraph(graph, boundary)
    g = sub.graph
    n = g.node_count
    s, t, w = g.to_coo()
    intact = matrix_without(n, s, t, w, set())
    rng = MT19937_64(999999 + 42)
    pairs, seen = [], {}
    for _ in range(500):
        if len(pairs) == 100:
            break
        a, b = rng.bounded(n), rng.bounded(n)
        if a == b:
            continue
        if a not in seen:
            seen[a] = dijkstra(intact, indices=a)
        d = seen[a][b]
        if np.isfinite(d) and d > 0:
            pairs.append((a, b, d))
    sources = sorted({a for a, _, _ in pairs})
    row = {v: i for i, v in enumerate(sources)}
    arcs = list(zip(s.tolist(), t.tolist()))
    order = list(arcs)
    MT19937_64(42).shuffle(order)
    levels = list(range(k, 0, -max(1, k // 20)))[:20]
    t0 = time.perf_counter()
    check = {}
    for lv in levels:
        closed = {(min(a, b), max(a, b)) for a, b in order[:lv]}
        check[lv] = score(pairs, dijkstra(matrix_without(n, s, t, w, closed), indices=sources), row)
    t_sp = (time.perf_counter() - t0) / len(levels) * k * cfg.monte_carlo_runs
    # the first run of the library's curve is the one rebuilt here
    first = {lv.k: lv.run_values[0] for lv in r.curve[1:]}
    worst = max(abs(first[lv] - x) for lv, x in check.items())
    print(f"Monte Carlo, Luxembourg City 3.3 km: {r.subgraph_nodes} nodes, {r.subgraph_edges} arcs, K = {k}, "
          f"50 runs, {len(pairs)} pairs from {len(sources)} sources")
    print(f"  tovrin {t1:.2f} s on 1 thread; scipy per-level dijkstra {t_sp:.0f} s (from {len(levels)} levels) "
          f"-> {t_sp / t1:.0f}x faster (target 20x); run 0 against scipy: largest difference {worst:.2e}")
    print(f"  speed-up: {speedups(lambda: tv.progressive_fragility(graph, ch, si, cfg), t1, threads)} "
          f"(target 0.5 x threads)")

    cfg.selection_strategy = tv.SelectionStrategy.GREEDY_BETWEENNESS
    g1, rb = with_threads(1, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=1)
    gt, _ = with_threads(threads, lambda: tv.progressive_fragility(graph, ch, si, cfg), repeat=2)
    print(f"  greedy-betweenness there (betweenness from every node, K = {rb.k_max_used}): {g1:.2f} s on 1 thread, "
          f"{gt:.2f} s on {threads}; scipy per-level dijkstra would take "
          f"{t_sp / cfg.monte_carlo_runs:.1f} s for its levels alone")


def bench_inter_region(graph, ch, threads):
    coords = luxembourg_coords()
    lat0, lat1 = coords[:, 0].min() - 1e-6, coords[:, 0].max() + 1e-6
    lon0, lon1 = coords[:, 1].min() - 1e-6, coords[:, 1].max() + 1e-6
    regions = []
    for i in range(5):
        for j in range(4):
            a0, a1 = lat0 + (lat1 - lat0) * i / 5, lat0 + (lat1 - lat0) * (i + 1) / 5
            b0, b1 = lon0 + (lon1 - lon0) * j / 4, lon0 + (lon1 - lon0) * (j + 1) / 4
            r = tv.RegionSpec()
            r.region_id = f"R{i}{j}"
            p = tv.Polygon()
            p.vertices = [tv.Coord(a0, b0), tv.Coord(a0, b1), tv.Coord(a1, b1), tv.Coord(a1, b0)]
            r.boundary = p
            regions.append(r)
    assignment = tv.assign_nodes_to_regions(graph, regions)
    red = tv.build_reduced_geography_graph(graph, ch, assignment, tv.summarize_border_edges(graph, assignment))
    cfg = tv.InterRegionFragilityConfig()
    t_tv, res = best_of(lambda: tv.inter_region_fragility(red, cfg), 3)
    pairs = res.pairs

    # SciPy: every level of every run from scratch on the reduced graph.
    n = red.graph.node_count
    s, t, w = red.graph.to_coo()
    idx = {r.region_id: i for i, r in enumerate(regions)}
    o2r = red.original_to_reduced
    gs, gt, _ = graph.to_coo()
    ri = np.array(assignment.region_index)
    crossing = {}
    for a, b in zip(gs.tolist(), gt.tolist()):
        ia, ib = ri[a], ri[b]
        if ia >= 0 and ib >= 0 and ia != ib and a in o2r and b in o2r:
            crossing.setdefault((min(ia, ib), max(ia, ib)), []).append((o2r[a], o2r[b]))
    t0 = time.perf_counter()
    levels = 0
    worst = 0.0
    for p in pairs:
        arcs = crossing[tuple(sorted((idx[p.source_region], idx[p.target_region])))]
        cs, ct = red.central_of[p.source_region], red.central_of[p.target_region]
        for run in range(cfg.monte_carlo_runs):
            order = list(arcs)
            MT19937_64(cfg.seed + run).shuffle(order)
            for lv in p.curve:
                closed = {(min(a, b), max(a, b)) for a, b in order[:lv.k]}
                d = dijkstra(matrix_without(n, s, t, w, closed), indices=cs)[ct]
                got = lv.run_values[run]
                if np.isfinite(d):
                    worst = max(worst, abs(got - d) / d)
                elif got < 8.9e307:
                    worst = math.inf
                levels += 1
    t_sp = time.perf_counter() - t0
    print(f"inter-region, 5 x 4 rectangles: reduced graph {n} nodes, {red.graph.edge_count} arcs, "
          f"{len(pairs)} pairs, {levels} levels x runs")
    print(f"  tovrin {t_tv * 1e3:.1f} ms ({t_tv / len(pairs) * 1e3:.2f} ms per pair); scipy per-level dijkstra "
          f"{t_sp:.2f} s -> {t_sp / t_tv:.0f}x faster (target 5x); largest relative difference {worst:.1e}")


def main():
    n, tails, heads, weights = luxembourg_coo()
    graph = tv.Graph.from_coo(n, tails, heads, weights, luxembourg_coords())
    ch = tv.build_ch(graph)
    si = tv.ShortcutIndex(ch)
    threads = tv.max_threads()
    print(f"Luxembourg: {graph.node_count} nodes, {graph.edge_count} arcs; {threads} threads")
    bench_greedy_fragility(graph, ch, si, threads)
    bench_monte_carlo(graph, ch, si, threads)
    bench_inter_region(graph, ch, threads)


if __name__ == "__main__":
    main()
