"""Stochastic fragility on Luxembourg: one thread against all of them.

Runs stochastic_fragility (100 Monte Carlo runs, 50 random probe pairs) on the
Luxembourg road network (travel_time in ms as float64 weights, hierarchy from
build_ch) with independent per-arc failure probabilities, first with
set_max_threads(1), then with every core, checks that both give the same
result and prints the two times and the speed-up against the target of
0.6 x T for T threads (plus CPU times and the load average, since a busy
machine caps the speed-up whatever the code does).

Usage:
  PYTHONPATH=build:python python bench/bench_stochastic.py [--runs 100] [--repeat 3] [--max-p 0.01]
"""

import argparse
import os
import resource
import time

import numpy as np

import _tovrin as tv

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "luxembourg")


def load_luxembourg():
    offsets = np.fromfile(os.path.join(DATA, "first_out"), dtype="<u4")
    targets = np.fromfile(os.path.join(DATA, "head"), dtype="<u4")
    weights = np.fromfile(os.path.join(DATA, "travel_time"), dtype="<u4").astype(np.float64)
    return tv.Graph(offsets, targets, weights)


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def best_time(repeat, call):
    """Best wall time of `repeat` calls, the CPU time of that call and its result."""
    best, cpu, result = float("inf"), 0.0, None
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), cpu_seconds()
        result = call()
        elapsed = time.perf_counter() - start
        if elapsed < best:
            best, cpu = elapsed, cpu_seconds() - start_cpu
    return best, cpu, result


def summary(r):
    return (r.run_values, r.run_disconnected, r.edge_failure_frequency, r.exceedance, r.probe_pairs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--max-p", type=float, default=0.01, help="probabilities uniform in [0, max-p]")
    args = parser.parse_args()

    graph = load_luxembourg()
    start = time.perf_counter()
    ch = tv.build_ch(graph)
    index = tv.ShortcutIndex(ch)
    print(f"Luxembourg: {graph.node_count} nodes, {graph.edge_count} arcs; hierarchy and index in "
          f"{time.perf_counter() - start:.2f} s")

    probs = np.random.default_rng(1).uniform(0.0, args.max_p, graph.edge_count)
    cfg = tv.StochasticFragilityConfig()
    cfg.monte_carlo_runs = args.runs

    def call():
        return tv.stochastic_fragility(graph, ch, index, probs, cfg)

    threads = tv.max_threads()
    try:
        tv.set_max_threads(1)
        call()  # warm up
        t1, c1, r1 = best_time(args.repeat, call)
        tv.set_max_threads(threads)
        tn, cn, rn = best_time(args.repeat, call)
    finally:
        tv.set_max_threads(threads)

    assert summary(r1) == summary(rn), "result differs between thread counts"
    speedup = t1 / tn
    target = 0.6 * threads
    print(f"runs={r1.runs} probes={r1.probe_pairs} mean inflation={r1.mean:.4f} "
          f"mean disconnected={r1.mean_disconnected_fraction:.4f}")
    print(f"1 thread:  {t1:.3f} s wall, {c1:.3f} s CPU")
    print(f"{threads} threads: {tn:.3f} s wall, {cn:.3f} s CPU ({cn / tn:.2f} cores busy on average)")
    # On a shared machine the wall-time ratio is capped by the cores actually
    # granted; the CPU ratio shows the work added by running in parallel.
    print(f"CPU time with {threads} threads / with 1 thread: {cn / c1:.2f}; load average {os.getloadavg()[0]:.1f}")
    print(f"speed-up {speedup:.2f}x with {threads} threads (target >= {target:.2f}x: "
          f"{'met' if speedup >= target else 'NOT met'})")


if __name__ == "__main__":
    main()
