"""Helpers shared by the benchmark scripts: the Luxembourg sample network and timing.

The scripts run as `python bench/bench_X.py`, which puts this folder first on
sys.path, so they import this module as `common`. The SciPy reference matrix
(`cheapest_arc_matrix`, `cheapest_arcs`), the Fiedler value to machine
precision (`simple_laplacian`, `fiedler_reference`) and the MT19937-64 replay
of the library's random choices (`MT19937_64`) are the tests' own oracles,
re-exported from tests/oracles.py.
"""

import math
import pathlib
import sys
import time

import numpy as np

import _tovrin

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "data" / "luxembourg"

sys.path.append(str(ROOT / "tests"))
from oracles import (MT19937_64, cheapest_arc_matrix, cheapest_arcs, fiedler_reference,  # noqa: E402,F401
                     simple_laplacian)


def luxembourg_csr(seconds=False):
    """Raw CSR arrays: offsets and heads as u32, travel times as float64 in
    milliseconds (or in seconds, as the example job uses them)."""
    offsets = np.fromfile(DATA / "first_out", dtype="<u4")
    heads = np.fromfile(DATA / "head", dtype="<u4")
    weights = np.fromfile(DATA / "travel_time", dtype="<u4").astype(np.float64)
    if seconds:
        weights = weights / 1000.0
    return offsets, heads, weights


def luxembourg_coords():
    """Node coordinates as an (n, 2) float64 array of latitude, longitude."""
    lat = np.fromfile(DATA / "latitude", dtype="<f4").astype(np.float64)
    lon = np.fromfile(DATA / "longitude", dtype="<f4").astype(np.float64)
    return np.column_stack([lat, lon])


def luxembourg_graph(seconds=False):
    """The directed network as a Graph, travel times in ms (or s) as weights."""
    return _tovrin.Graph(*luxembourg_csr(seconds))


def luxembourg_coo(seconds=False):
    """Node count and the arcs as u32 tails and heads with float64 weights."""
    offsets, heads, weights = luxembourg_csr(seconds)
    n = len(offsets) - 1
    tails = np.repeat(np.arange(n, dtype=np.uint32), np.diff(offsets))
    return n, tails, heads, weights


def symmetric_graph(n, tails, heads, weights):
    """Every road usable both ways at the smaller weight of its arcs; self-loops dropped."""
    tails = np.asarray(tails, dtype=np.int64)
    heads = np.asarray(heads, dtype=np.int64)
    keep = tails != heads
    a = np.minimum(tails[keep], heads[keep])
    b = np.maximum(tails[keep], heads[keep])
    w = weights[keep]
    road = cheapest_arcs(a * n + b, w)  # the smaller weight of each road, roads in key order
    a, b, w = a[road], b[road], w[road]
    src = np.concatenate([a, b]).astype(np.uint32)
    dst = np.concatenate([b, a]).astype(np.uint32)
    return _tovrin.Graph.from_coo(n, src, dst, np.concatenate([w, w]))


def symmetric_luxembourg(seconds=False):
    return symmetric_graph(*luxembourg_coo(seconds))


def best_of(fn, repeat=3):
    """Fastest of `repeat` runs and the last result: on a shared machine the
    minimum is the run that other processes disturbed least."""
    best, result = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def with_threads(k, fn, repeat=3):
    """best_of(fn, repeat) with the library's thread count set to k."""
    saved = _tovrin.max_threads()
    _tovrin.set_max_threads(k)
    try:
        return best_of(fn, repeat)
    finally:
        _tovrin.set_max_threads(saved)


def octagon(lat, lon, radius_m):
    """A regular octagon of the given radius (metres) around a point: the area
    the area-analysis benchmarks clip from Luxembourg."""
    p = _tovrin.Polygon()
    p.vertices = [_tovrin.Coord(lat + radius_m * math.cos(a) / 111320.0,
                                lon + radius_m * math.sin(a) / (111320.0 * math.cos(math.radians(lat))))
                  for a in (2 * math.pi * k / 8 for k in range(8))]
    return p


def ratio_target_status(ratios, target, label):
    """Prints whether every ratio is at most `target` and returns the exit
    status a benchmark ends with: 0 when met, 1 when not."""
    ok = all(r <= target for r in ratios)
    print(f"target {label} <= {target}: {'met' if ok else 'NOT met'}")
    return 0 if ok else 1


def timed(fn):
    """One run: its result and its wall time in seconds."""
    t0 = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t0
