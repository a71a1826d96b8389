"""Location fragility on the Luxembourg road network with coordinates.

Travel times in seconds. Ten places: the five towns of examples/luxembourg.py
and five more town centres. Prints, all measured in this run:

- time per place for each strategy: Monte Carlo and greedy-betweenness at the
  defaults (radius 80 km, the whole country), greedy-fragility at radius
  1.5 km with removal_fraction 0.05 (and its cost per candidate evaluation);
- levels by restoring: one Monte Carlo run at Luxembourg City (the whole
  call) against recomputing its K + 1 levels with SciPy dijkstra on the study
  area (50 levels timed, extrapolated; target >= 20x);
- speed-up with T threads (target >= 0.5 T) for Monte Carlo with 64 runs, the
  greedy-fragility candidates, and a 16-tile field (4 x 4 tiles of 8 km over
  central Luxembourg, radius 8 km).

Usage (SciPy in a venv of its own):
  PYTHONPATH=build-dev:python /tmp/bench-venv/bin/python bench/bench_location.py
"""

import math
import os
import time

import numpy as np
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from common import best_of, cheapest_arc_matrix, luxembourg_coo, luxembourg_coords, octagon, with_threads

PLACES = {
    "Luxembourg City": (49.6116, 6.1319),
    "Esch-sur-Alzette": (49.4958, 5.9806),
    "Ettelbruck": (49.8475, 6.1042),
    "Clervaux": (50.0547, 6.0311),
    "Remich": (49.5447, 6.3667),
    "Differdange": (49.5242, 5.8914),
    "Dudelange": (49.4806, 6.0875),
    "Diekirch": (49.8686, 6.1597),
    "Wiltz": (49.9661, 5.9325),
    "Echternach": (49.8117, 6.4217),
}
SS = tv.SelectionStrategy


def config(lat, lon, strategy, **fields):
    c = tv.LocationFragilityConfig()
    c.center = tv.Coord(lat, lon)
    c.strategy = strategy
    for k, v in fields.items():
        setattr(c, k, v)
    return c


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def scipy_levels(graph, centre_latlon, result, levels=50):
    """Seconds per level of a fresh SciPy search on the study area with the
    first arcs of a removal order closed (both directions)."""
    sub = tv.extract_subgraph(graph, octagon(*centre_latlon, 1.1 * 80467.0))
    g = sub.graph
    src, dst, w = g.to_coo()
    n = g.node_count
    coords = g.node_coordinates()
    d2 = (coords[:, 0] - centre_latlon[0]) ** 2 + ((coords[:, 1] - centre_latlon[1]) * math.cos(math.radians(centre_latlon[0]))) ** 2
    centre = int(np.argmin(d2))
    # a removal order: random arcs on shortest paths of the intact area
    dist = dijkstra(cheapest_arc_matrix(n, src, dst, w), indices=centre)
    reached = np.isfinite(dist[src]) & np.isfinite(dist[dst])
    with np.errstate(invalid="ignore"):
        slack = np.abs(np.where(reached, dist[src] + w - dist[dst], np.inf))
    on_sp = np.flatnonzero(slack < 1e-6 * np.maximum(1, np.where(reached, dist[dst], 1)))
    rng = np.random.default_rng(1)
    order = rng.permutation(on_sp)[: result.sp_edges_removed]
    key_a, key_b = np.minimum(src, dst).astype(np.int64), np.maximum(src, dst).astype(np.int64)
    keys = key_a * n + key_b
    # the matrix once; each level closes its roads by setting their arcs to +inf
    base = cheapest_arc_matrix(n, src, dst, w)
    rows = np.repeat(np.arange(n, dtype=np.int64), np.diff(base.indptr))
    matrix_keys = np.minimum(rows, base.indices) * n + np.maximum(rows, base.indices)
    step = max(1, len(order) // levels)
    t0 = time.perf_counter()
    done = 0
    for j in range(0, len(order), step):
        m = base.copy()
        m.data[np.isin(matrix_keys, keys[order[:j]])] = np.inf
        dijkstra(m, indices=centre)
        done += 1
        if done >= levels:
            break
    return (time.perf_counter() - t0) / done, n


def main():
    n, tails, heads, w = luxembourg_coo(seconds=True)
    graph = tv.Graph.from_coo(n, tails, heads, w / 1.0, coords=luxembourg_coords())
    ch = tv.build_ch(graph)
    threads = tv.max_threads()
    print(f"Luxembourg: {graph!r}, {threads} threads available (os.cpu_count() = {os.cpu_count()}), "
          f"load average {os.getloadavg()[0]:.1f} (speed-ups need idle cores)")

    print("\nTime per place (all threads):")
    print(f"  {'place':18s} {'MC 80 km':>10s} {'GB 80 km':>10s} {'GF 1.5 km':>10s} {'GF per eval':>12s}  K / candidates")
    for name, (lat, lon) in PLACES.items():
        t_mc, r_mc = timed(lambda: tv.location_fragility(graph, ch, config(lat, lon, SS.MONTE_CARLO)))
        t_gb, _ = timed(lambda: tv.location_fragility(graph, ch, config(lat, lon, SS.GREEDY_BETWEENNESS)))
        t_gf, r_gf = timed(lambda: tv.location_fragility(
            graph, ch, config(lat, lon, SS.GREEDY_FRAGILITY, radius_meters=1500.0, removal_fraction=0.05)))
        k, c = r_gf.sp_edges_removed, r_gf.sp_edges_total
        evals = k * c - k * (k - 1) // 2
        per_eval = t_gf / evals * 1e6 if evals else float("nan")
        print(f"  {name:18s} {t_mc:9.2f}s {t_gb:9.2f}s {t_gf:9.2f}s {per_eval:9.1f} us  "
              f"MC {r_mc.sp_edges_removed}/{r_mc.sp_edges_total}, GF {k}/{c}")

    lat, lon = PLACES["Luxembourg City"]
    t_one, r_one = timed(lambda: tv.location_fragility(graph, ch, config(lat, lon, SS.MONTE_CARLO, monte_carlo_runs=1)))
    per_level, area_nodes = scipy_levels(graph, (lat, lon), r_one)
    levels = r_one.sp_edges_removed + 1
    t_scipy = per_level * levels
    print(f"\nLevels by restoring, Luxembourg City, K + 1 = {levels} levels:")
    print(f"  tovrin one Monte Carlo run (whole call)  {t_one:8.2f} s")
    print(f"  SciPy dijkstra per level on the {area_nodes}-node study area {per_level * 1e3:.1f} ms "
          f"-> {t_scipy:.1f} s for all levels")
    print(f"  ratio {t_scipy / t_one:.1f}x (target >= 20x)")

    # The reach step: one search from the nearest node instead of one
    # hierarchy query per node of the study area.
    coords = graph.node_coordinates()
    d2 = (coords[:, 0] - lat) ** 2 + ((coords[:, 1] - lon) * math.cos(math.radians(lat))) ** 2
    nearest = int(np.argmin(d2))
    everyone = np.arange(n, dtype=np.uint32).tolist()
    t_ch, by_ch = timed(lambda: np.array(tv.CHQuery(ch).distance_matrix([nearest], everyone)).ravel())
    src, dst, wts = graph.to_coo()
    matrix = cheapest_arc_matrix(n, src, dst, wts)
    t_sp, by_search = timed(lambda: dijkstra(matrix, indices=nearest))
    finite = np.isfinite(by_ch)
    same = np.array_equal(finite, np.isfinite(by_search)) and np.array_equal(by_ch[finite], by_search[finite])
    print(f"\nReach step at Luxembourg City: {r_one.reachable_nodes} reachable of the study area;")
    print(f"  {n} hierarchy queries (CHQuery.distance_matrix, all threads) {t_ch:.2f} s; one search "
          f"(SciPy dijkstra) {t_sp:.3f} s; distances identical: {same} "
          f"(largest difference {np.max(np.abs(by_ch[finite] - by_search[finite])):.2e} s)")

    print("\nSpeed-up with T threads (target >= 0.5 T):")
    tile = tv.TileConfig()
    tile.min_lat, tile.min_lon = 49.45, 5.95
    tile.tile_size_meters = 8000.0
    tile.max_lat = tile.min_lat + 4 * 8000.0 / 111320 - 1e-9
    mid = math.radians(tile.min_lat + 2 * 8000.0 / 111320)
    tile.max_lon = tile.min_lon + 4 * 8000.0 / (111320 * math.cos(mid)) - 1e-9
    tile.location_config = config(0, 0, SS.MONTE_CARLO, radius_meters=8000.0)
    loops = {
        "Monte Carlo, 64 runs": lambda: tv.location_fragility(graph, ch, config(lat, lon, SS.MONTE_CARLO,
                                                                               monte_carlo_runs=64)),
        "greedy-fragility candidates": lambda: tv.location_fragility(
            graph, ch, config(lat, lon, SS.GREEDY_FRAGILITY, radius_meters=1500.0, removal_fraction=0.05)),
        "16-tile field": lambda: tv.tiled_fragility_analysis(graph, ch, tile),
    }
    counts = [k for k in (2, 4, 8) if k <= threads]
    for name, fn in loops.items():
        repeat = 1 if name.startswith("Monte") else 3  # fastest of three for the short loops
        t1, _ = with_threads(1, fn, repeat)
        parts = []
        for k in counts:
            tk, out = with_threads(k, fn, repeat)
            parts.append(f"T={k}: {t1 / tk:.2f}x ({t1 / tk / k:.2f} T)")
        extra = f", {out.rows}x{out.cols} tiles" if name.startswith("16") else ""
        print(f"  {name:28s} 1 thread {t1:6.2f} s; " + "; ".join(parts) + extra)


if __name__ == "__main__":
    main()
