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


def _status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def peak_growth(fn):
    """fn's result, its wall and CPU times in seconds (the CPU time of all the
    process's threads) and the growth of the process's peak resident memory
    during it, in bytes: the peak (VmHWM) is reset to
    the current size by writing 5 to /proc/self/clear_refs, so the call's
    own peak shows whatever came before it. Run it first in a fresh process:
    memory that the allocator kept from an earlier call would hide part of
    the growth."""
    import gc
    gc.collect()
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = _status_kib("VmRSS")
    c0, t0 = time.process_time(), time.perf_counter()
    out = fn()
    seconds, cpu = time.perf_counter() - t0, time.process_time() - c0
    return out, seconds, cpu, max(0, _status_kib("VmHWM") - before) * 1024


def serve_calls(call, ready=None):
    """A worker's side of `Worker`: announces itself with `ready` (a dict) on
    stdout, then runs `call` once per "run" line on stdin, answering one JSON
    line each: seconds, CPU seconds, the value and the call's peak memory
    growth, or the error it raised."""
    import json
    print(json.dumps(dict(ready or {}, ready=True)), flush=True)
    while sys.stdin.readline().strip() == "run":
        try:
            value, seconds, cpu, peak = peak_growth(call)
            print(json.dumps({"seconds": seconds, "cpu": cpu, "value": value, "peak": peak}), flush=True)
        except Exception as e:  # reported, the worker stays up
            print(json.dumps({"error": f"{type(e).__name__}: {e}"}), flush=True)


class Worker:
    """A subprocess that makes a benchmark's input once and times one call on
    it per request (`serve_calls` on its side), so that several builds or
    tools can be timed in turn on the same row."""

    def __init__(self, argv, env, startup):
        import subprocess
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.startup, self.buffer, self.ready = startup, b"", None

    def _line(self, timeout):
        """The next line the worker prints, None past `timeout` seconds, or
        "" once it has ended."""
        import os
        import select
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            readable, _, _ = select.select([self.proc.stdout], [], [], left)
            if readable:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    return ""
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def _failure(self, line):
        """What to report for a worker that answered `line` (None: too slow)."""
        import json
        if line is None:
            self.close(kill=True)
            return {"timeout": True}
        if line == "":
            self.close(kill=True)
            err = self.proc.stderr.read().decode(errors="replace").strip().splitlines()
            code = self.proc.returncode
            cause = f"killed by signal {-code}" if code is not None and code < 0 else f"exit {code}"
            return {"error": (err[-1] if err else "worker ended") + f" ({cause})"}
        return json.loads(line)

    def wait_ready(self):
        """The worker's announcement, or a failure dict."""
        out = self._failure(self._line(self.startup))
        self.ready = out if out.get("ready") else None
        return out

    def run(self, limit):
        """One timed call: {"seconds", "value", "peak"}, {"error"} or {"timeout"}."""
        try:
            self.proc.stdin.write(b"run\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            return self._failure("")
        return self._failure(self._line(limit))

    def close(self, kill=False):
        if self.proc.poll() is None:
            if kill:
                self.proc.kill()
            else:
                try:
                    self.proc.stdin.write(b"quit\n")
                    self.proc.stdin.flush()
                except BrokenPipeError:
                    pass
            try:
                self.proc.wait(timeout=60)
            except Exception:
                self.proc.kill()
                self.proc.wait()


def time_alternately(workers, limits, repeats, budget):
    """Times the workers (a dict label -> Worker, all ready) in turn, round
    after round, each round starting one worker further on, so that a load
    that comes and goes on a shared machine falls on every build alike. A
    worker takes no further round after `repeats` runs, nor once another run
    would take its own runs past `budget` seconds (it has one run at least):
    fast calls get `repeats` runs (three times that under a quarter second), while a slow tool beside them does not
    hold them back. A worker that errs or passes its limit (`limits`,
    seconds per label) is dropped from later rounds. Returns, per label:
    "best" (the fastest run's seconds), "cpu" (the least CPU time of a run,
    which a busy machine sways less where the call runs on one thread),
    "runs", "value", "peak" (the first call's peak memory growth, in a fresh
    process), or "error" / "timeout"."""
    labels = list(workers)
    results = {label: {"runs": 0, "best": math.inf, "cpu": math.inf, "spent": 0.0} for label in labels}
    alive = [label for label in labels if workers[label].ready]
    for label in labels:
        if label not in alive:
            results[label].update(error="worker did not start")
    rounds = 0
    while alive:
        order = alive[rounds % len(alive):] + alive[:rounds % len(alive)]
        for label in order:
            out = workers[label].run(limits[label])
            res = results[label]
            if "seconds" in out:
                res["runs"] += 1
                res["spent"] += out["seconds"]
                res["best"] = min(res["best"], out["seconds"])
                res["cpu"] = min(res["cpu"], out["cpu"])
                res["value"] = out["value"]
                res.setdefault("peak", out["peak"])
                # Calls of a fraction of a second, which a busy machine sways the
                # most, get three times the runs.
                most = repeats * (3 if res["best"] < 0.25 else 1)
                if res["runs"] >= most or res["spent"] * (res["runs"] + 1) / res["runs"] > budget:
                    alive.remove(label)
            else:  # an error, or past the limit: no more runs, the best one so far kept
                res.update(out)
                alive.remove(label)
        rounds += 1
    for worker in workers.values():
        worker.close()
    return results
