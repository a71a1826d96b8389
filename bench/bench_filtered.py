"""filtered_route_fragility against route_fragility on the same routes.

Network: Luxembourg, symmetric (every road usable both ways at its smaller
travel time, float64). Routes: random pairs whose route has 50 to 400 edges.
Prints, for the default FilterConfig, for a threshold of 1.2 and with both
filters off, the mean time per route of both functions (each call timed
REPEATS times, fastest kept), their ratio, how many route edges were screened
and verified, and a check of the values: every verified entry must equal
route_fragility's and every screened uncritical entry must have a true ratio
within the threshold. Runs with the default thread count and with one thread.
Target: filtered at least 2x faster than route_fragility.

Usage:
  PYTHONPATH=build:python python bench/bench_filtered.py [--routes 30]
"""

import argparse
import math
import time

import numpy as np

import _tovrin as tv
from common import symmetric_luxembourg

REPEATS = 3


def best_of(fn):
    best, out = math.inf, None
    for _ in range(REPEATS):
        t0 = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t0)
    return best, out


def check(f, r, threshold):
    bad = 0
    for e, x in zip(f.edge_fragilities, r.edge_fragilities):
        screened_ok = (e.replacement_distance, e.fragility_ratio) == (f.primary_distance, 1.0)
        if screened_ok:
            bad += not (1.0 <= x.fragility_ratio <= threshold * (1 + 1e-12))
        else:
            bad += e.replacement_distance != x.replacement_distance
    return bad


def run(label, graph, ch, idx, lm, pairs, cfg):
    t_route = t_filt = 0.0
    screened = computed = bad = 0
    for s, t in pairs:
        dr, r = best_of(lambda: tv.route_fragility(ch, idx, graph, s, t))
        df, f = best_of(lambda: tv.filtered_route_fragility(ch, idx, graph, lm, s, t, cfg))
        t_route += dr
        t_filt += df
        screened += f.edges_screened
        computed += f.edges_computed
        bad += check(f, r, cfg.skip_ratio_threshold)
    m = len(pairs)
    print(f"  {label:<34} route {1e3 * t_route / m:7.2f} ms  filtered {1e3 * t_filt / m:7.2f} ms  "
          f"speed-up {t_route / t_filt:5.2f}x  screened {screened} / {screened + computed} edges  "
          f"wrong {bad}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", type=int, default=30)
    args = ap.parse_args()
    graph = symmetric_luxembourg()
    ch = tv.build_ch(graph)
    idx = tv.ShortcutIndex(ch)
    lm = tv.precompute_landmarks(graph)
    query = tv.CHQuery(ch)
    rng = np.random.default_rng(5)
    pairs = []
    while len(pairs) < args.routes:
        s, t = (int(x) for x in rng.integers(0, graph.node_count, 2))
        k = len(tv.route(query, s, t).path) - 1
        if 50 <= k <= 400:
            pairs.append((s, t))
    print(f"Luxembourg symmetric: {graph.node_count} nodes, {graph.edge_count} arcs, {len(pairs)} routes, "
          f"{lm.num_landmarks} landmarks")
    configs = []
    for label, level, alt, threshold in (
        ("default (level + landmarks, 1.05)", True, True, 1.05),
        ("landmarks, threshold 1.2", False, True, 1.2),
        ("filters off (bridges only)", False, False, 1.05),
    ):
        c = tv.FilterConfig()
        c.use_ch_level_filter, c.use_alt_filter, c.skip_ratio_threshold = level, alt, threshold
        configs.append((label, c))
    before = tv.max_threads()
    try:
        for threads in (before, 1):
            tv.set_max_threads(threads)
            print(f"threads {threads}:")
            for label, c in configs:
                run(label, graph, ch, idx, lm, pairs, c)
    finally:
        tv.set_max_threads(before)


if __name__ == "__main__":
    main()
