"""The incremental shortest-path engine, through a small C++ driver compiled
from the sources for this test: after construction and after every reopened
road, each source's distances must equal a fresh Dijkstra (SciPy) on the graph
without the roads still closed."""

import math
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

from oracles import scipy_distances

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCES = ["tests/drivers/incremental_sssp_driver.cpp", "src/core/incremental_sssp.cpp", "src/core/array_graph.cpp",
           "src/core/object_serial.cpp", "src/core/csr_builder.cpp"]


@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
    if compiler is None or not all((ROOT / s).exists() for s in SOURCES):
        pytest.skip("needs a C++ compiler and the source tree")
    exe = tmp_path_factory.mktemp("driver") / "incremental_sssp_driver"
    flags = ["-std=c++17", "-O1", "-fopenmp", f"-I{ROOT / 'src'}"]
    if os.environ.get("TOVRIN_SANITIZED") == "1":
        flags += ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-g"]
    subprocess.run([compiler, *flags, *[str(ROOT / s) for s in SOURCES], "-o", str(exe)], check=True,
                   capture_output=True)
    return exe


def run(driver, n, arcs, sources, removed, reopened):
    lines = [f"{n} {len(arcs)}"] + [f"{u} {v} {w!r}" for u, v, w in arcs]
    lines += [str(len(sources)), " ".join(map(str, sources))]
    lines += [str(len(removed))] + [f"{a} {b}" for a, b in removed]
    lines += [str(len(reopened))] + [f"{a} {b}" for a, b in reopened]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run([str(driver)], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         env=env, timeout=60, check=True).stdout
    rows = {"B": [], "C": []}
    for line in out.splitlines():
        tag, *values = line.split()
        assert tag in rows, line
        rows[tag].append([math.inf if x == "U" else float(x) for x in values])
    s = len(sources)
    baseline = rows["B"]
    stages = [rows["C"][i:i + s] for i in range(0, len(rows["C"]), s)]
    return baseline, stages


def oracle(n, arcs, sources, closed):
    keys = {(min(a, b), max(a, b)) for a, b in closed}
    kept = [(u, v, w) for u, v, w in arcs if (min(u, v), max(u, v)) not in keys]
    if not kept:
        return [[0.0 if x == s else math.inf for x in range(n)] for s in sources]
    src, dst, w = zip(*kept)
    return scipy_distances(n, src, dst, w, sources=list(sources)).tolist()


def check_run(driver, n, arcs, sources, removed, reopened):
    baseline, stages = run(driver, n, arcs, sources, removed, reopened)
    assert baseline == oracle(n, arcs, sources, [])
    assert len(stages) == len(reopened) + 1
    closed = list(removed)
    assert stages[0] == oracle(n, arcs, sources, closed)
    for (a, b), current in zip(reopened, stages[1:]):
        closed = [p for p in closed if {p[0], p[1]} != {a, b}]
        assert current == oracle(n, arcs, sources, closed), (a, b)
        # Never below the intact network.
        assert all(c >= d for row_c, row_b in zip(current, baseline) for c, d in zip(row_c, row_b))
    return baseline, stages


def test_path_example(driver):
    arcs = [(0, 1, 1.0), (1, 0, 1.0), (1, 2, 1.0), (2, 1, 1.0)]
    baseline, stages = check_run(driver, 3, arcs, [0], [(1, 2)], [(1, 2)])
    assert baseline == [[0.0, 1.0, 2.0]]
    assert stages[0] == [[0.0, 1.0, math.inf]]
    assert stages[1] == [[0.0, 1.0, 2.0]]


def test_one_way_road_reopens_one_way(driver):
    # 0 -> 1 is one-way and cheap; 1 -> 0 goes the long way round through 2.
    # Reopening (0, 1) must not make 1 -> 0 cheap.
    arcs = [(0, 1, 1.0), (1, 2, 5.0), (2, 0, 5.0), (0, 2, 7.0)]
    _, stages = check_run(driver, 3, arcs, [1, 0], [(0, 1)], [(0, 1)])
    assert stages[1][0] == [10.0, 0.0, 5.0]


def test_parallel_arcs_reopen_at_the_cheapest(driver):
    arcs = [(0, 1, 4.0), (0, 1, 2.0), (1, 0, 3.0), (1, 2, 1.0), (0, 2, 9.0)]
    _, stages = check_run(driver, 3, arcs, [0], [(1, 0)], [(0, 1)])
    assert stages[0] == [[0.0, math.inf, 9.0]]
    assert stages[1] == [[0.0, 2.0, 3.0]]


def test_reopening_an_open_road_or_unreached_ends_changes_nothing(driver):
    arcs = [(0, 1, 1.0), (1, 0, 1.0), (2, 3, 1.0), (3, 2, 1.0)]
    _, stages = check_run(driver, 4, arcs, [0], [(2, 3)], [(0, 1), (2, 3)])
    assert stages[0] == stages[1] == stages[2]


def test_no_road_closed_current_equals_baseline(driver):
    rng = np.random.default_rng(3)
    arcs = [(int(u), int(v), float(rng.integers(0, 4))) for u, v in rng.integers(0, 30, size=(90, 2))]
    baseline, stages = check_run(driver, 30, arcs, [0, 5, 29], [], [])
    assert stages[0] == baseline


@pytest.mark.parametrize("seed", range(6))
def test_random_closures_reopened_in_random_order(driver, seed):
    # One-way and two-way roads, parallel arcs, zero weights and self-loops.
    rng = np.random.default_rng(seed)
    n = 40
    arcs = []
    for u, v in rng.integers(0, n, size=(110, 2)):
        w = float(rng.integers(0, 6))
        arcs.append((int(u), int(v), w))
        if rng.random() < 0.5:
            arcs.append((int(v), int(u), float(rng.integers(0, 6)) if rng.random() < 0.3 else w))
    roads = sorted({(min(u, v), max(u, v)) for u, v, _ in arcs})
    pick = rng.choice(len(roads), size=min(25, len(roads)), replace=False)
    removed = [roads[i] for i in pick]
    # Some reopenings name the road the other way round, one names an open road.
    reopened = [(b, a) if rng.random() < 0.5 else (a, b) for a, b in removed]
    rng.shuffle(reopened)
    reopened.insert(3, (0, n - 1))
    sources = sorted(set(int(x) for x in rng.integers(0, n, size=5)))
    check_run(driver, n, arcs, sources, removed, reopened)


@pytest.mark.parametrize("sources, reopened, message", [
    ([3], [], "IncrementalSssp: node id 3 out of range (graph has 3 nodes)"),
    ([0], [(0, 7)], "IncrementalSssp.restore_edge: node id 7 out of range (graph has 3 nodes)"),
])
def test_ids_are_checked(driver, sources, reopened, message):
    arcs = [(0, 1, 1.0), (1, 2, 1.0)]
    lines = [f"3 {len(arcs)}"] + [f"{u} {v} {w}" for u, v, w in arcs]
    lines += [str(len(sources)), " ".join(map(str, sources)), "1", "0 1", str(len(reopened))]
    lines += [f"{a} {b}" for a, b in reopened]
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    out = subprocess.run([str(driver)], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         env=env, timeout=60, check=True).stdout
    assert out.splitlines()[-1] == "ERROR " + message
