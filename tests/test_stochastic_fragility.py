"""Monte Carlo fragility under independent arc failures.

The main oracle re-implements the analysis in Python: an independent
MT19937-64 (checked against the reference output in test_random_draws.py),
the probe draws, the per-run failure draws in CSR order, and blocked routing
with NetworkX on the graph without every arc whose (source, target) pair failed.
"""

import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, min_digraph, shortcut_stack as make_stack

INF = math.inf
MASK64 = (1 << 64) - 1
T = tv.StochasticTarget


# ---------------------------------------------------------------- oracle


def csr_edges(g):
    src, dst, w = g.to_coo()
    return [(int(a), int(b), float(c)) for a, b, c in zip(src, dst, w)]


def nx_distances(n, edges, source, blocked=frozenset()):
    return nx.single_source_dijkstra_path_length(min_digraph(n, edges, blocked), source)


def oracle(n, edges, probs, cfg):
    """The analysis written out plainly; returns the fields of the result."""
    thresholds = list(cfg.exceedance_thresholds)
    base_cache = {}

    def baseline(a, b):
        if a not in base_cache:
            base_cache[a] = nx_distances(n, edges, a)
        return base_cache[a].get(b, INF)

    probes = []

    def offer(a, b):
        if a == b or a >= n or b >= n:
            return
        d = baseline(a, b)
        if d < INF and d > 0:
            probes.append((a, b, d))

    if n > 0:
        if cfg.target == T.INTER_REGION:
            for a, b in cfg.od_pairs:
                offer(a, b)
        else:
            rng = MT19937_64(cfg.seed)
            origin = cfg.center if cfg.center < n else 0
            for _ in range(cfg.od_sample_count * 40 + 100):
                if len(probes) >= cfg.od_sample_count:
                    break
                if cfg.target == T.LOCATION_ISOLATION:
                    offer(origin, rng.bounded(n))
                else:
                    dest = rng.bounded(n)
                    offer(rng.bounded(n), dest)

    out = {"probe_pairs": len(probes), "runs": 0, "run_values": [], "run_disconnected": [],
           "edge_failure_frequency": [], "exceedance": []}
    runs = cfg.monte_carlo_runs if cfg.monte_carlo_runs < 2**31 else 0
    if not probes or runs == 0:
        return out
    clamped = [p if math.isnan(p) else min(max(p, 0.0), 1.0) for p in probs]
    counts = [0] * len(edges)
    for r in range(runs):
        rng = MT19937_64((cfg.seed + r + 1) & MASK64)
        blocked = set()
        for e, p in enumerate(clamped):
            if p > 0:
                if p > rng.unit():
                    blocked.add(edges[e][:2])
                    counts[e] += 1
        total, connected, cut = 0.0, 0, 0
        cache = {}
        for a, b, base in probes:
            if a not in cache:
                cache[a] = nx_distances(n, edges, a, blocked)
            d = cache[a].get(b, INF)
            if d < INF:
                total += d / base
                connected += 1
            else:
                cut += 1
        out["run_values"].append(total / connected if connected else 0.0)
        out["run_disconnected"].append(cut / len(probes))
    values = sorted(out["run_values"])
    mean = sum(values) / runs
    out.update(
        runs=runs,
        edge_failure_frequency=[c / runs for c in counts],
        mean=mean,
        std_dev=math.sqrt(sum((v - mean) ** 2 for v in values) / (runs - 1)) if runs > 1 else 0.0,
        p50=values[runs // 2],
        p90=values[min(9 * runs // 10, runs - 1)],
        p99=values[min(99 * runs // 100, runs - 1)],
        mean_disconnected_fraction=sum(out["run_disconnected"]) / runs,
        exceedance=[sum(v > t for v in out["run_values"]) / runs for t in thresholds],
    )
    return out


def assert_matches(result, expected):
    for key in ("probe_pairs", "runs", "run_values", "run_disconnected", "edge_failure_frequency", "exceedance"):
        assert getattr(result, key) == expected[key], key
    if expected["runs"]:
        for key in ("p50", "p90", "p99"):
            assert getattr(result, key) == expected[key], key
        for key in ("mean", "std_dev", "mean_disconnected_fraction"):
            assert getattr(result, key) == pytest.approx(expected[key], rel=1e-12, abs=1e-15), key


def config(**fields):
    cfg = tv.StochasticFragilityConfig()
    for key, value in fields.items():
        setattr(cfg, key, value)
    return cfg


@pytest.fixture(scope="module")
def small():
    """A directed graph with integer weights (exact sums), parallel arcs, a
    zero-weight arc, one-way links and a node that reaches nothing."""
    rng = np.random.default_rng(7)
    n = 14
    raw = []
    for _ in range(30):
        u, v = int(rng.integers(0, n - 1)), int(rng.integers(0, n - 1))
        w = float(rng.integers(1, 10))
        raw.append((u, v, w))
        if rng.random() < 0.7:
            raw.append((v, u, w))
    raw += [(0, 1, 3.0), (0, 1, 5.0), (2, 3, 0.0), (12, 13, 4.0)]
    g, ch, idx = make_stack(n, raw)
    edges = csr_edges(g)
    probs = [float(x) for x in rng.uniform(-0.2, 0.7, len(edges))]
    probs[0], probs[1], probs[2], probs[3] = 0.0, float("nan"), 1.5, -1.0
    return n, edges, probs, g, ch, idx


@pytest.mark.parametrize(
    "fields",
    [
        dict(monte_carlo_runs=25, od_sample_count=8),
        dict(monte_carlo_runs=20, od_sample_count=6, seed=2**64 - 3),  # run seeds wrap around
        dict(monte_carlo_runs=12, target=T.LOCATION_ISOLATION, center=5, od_sample_count=5),
        dict(monte_carlo_runs=12, target=T.LOCATION_ISOLATION, center=99, od_sample_count=5),
        dict(monte_carlo_runs=9, target=T.OD_DISTANCE_INFLATION, od_sample_count=4, exceedance_thresholds=[1.0, 1.2]),
        dict(monte_carlo_runs=15, target=T.INTER_REGION,
             od_pairs=[(0, 1), (3, 3), (4, 200), (13, 0), (1, 4), (2, 3), (0, 1), (6, 9)]),
        dict(monte_carlo_runs=1, od_sample_count=5),
        dict(monte_carlo_runs=2, od_sample_count=5, exceedance_thresholds=[]),
        dict(monte_carlo_runs=0, od_sample_count=5),
        dict(monte_carlo_runs=2**31, od_sample_count=5),  # read as a signed count: no runs
        dict(od_sample_count=0),
        dict(target=T.INTER_REGION),
    ],
    ids=["od", "seed-wraps", "location", "location-center-out-of-range", "thresholds", "inter-region",
         "one-run", "two-runs-no-thresholds", "no-runs", "runs-read-as-signed", "no-samples",
         "inter-region-empty"],
)
def test_matches_brute_force(small, fields):
    n, edges, probs, g, ch, idx = small
    cfg = config(**fields)
    assert_matches(tv.stochastic_fragility(g, ch, idx, probs, cfg), oracle(n, edges, probs, cfg))


def test_inter_region_keeps_only_admissible_pairs(small):
    n, edges, probs, g, ch, idx = small
    pairs = [(0, 0), (0, 500), (500, 0), (13, 0), (2, 3), (0, 1), (0, 1)]
    r = tv.stochastic_fragility(g, ch, idx, probs, config(target=T.INTER_REGION, od_pairs=pairs))
    # 13 reaches nothing and 2->3 costs 0; the repeated pair counts twice.
    assert r.probe_pairs == 2


def test_out_of_range_center_is_node_zero(small):
    n, edges, probs, g, ch, idx = small
    a = tv.stochastic_fragility(g, ch, idx, probs, config(target=T.LOCATION_ISOLATION, center=4294967295))
    b = tv.stochastic_fragility(g, ch, idx, probs, config(target=T.LOCATION_ISOLATION, center=0))
    c = tv.stochastic_fragility(g, ch, idx, probs, config(target=T.LOCATION_ISOLATION, center=n))
    assert a.run_values == b.run_values == c.run_values and a.probe_pairs == b.probe_pairs > 0


@pytest.fixture(scope="module")
def grid():
    g = tv.make_grid_graph(12, 12)
    src, dst, _ = g.to_coo()
    w = np.random.default_rng(3).integers(1, 20, len(src)).astype(np.float64)
    g = tv.Graph.from_coo(g.node_count, src, dst, w)
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


@pytest.mark.parametrize("target", [T.OD_DISTANCE_INFLATION, T.LOCATION_ISOLATION])
def test_no_failures(grid, target):
    g, ch, idx = grid
    r = tv.stochastic_fragility(g, ch, idx, [0.0] * g.edge_count, config(target=target, monte_carlo_runs=7))
    assert r.runs == 7 and r.probe_pairs == 50
    assert r.run_values == pytest.approx([1.0] * 7, rel=1e-12)
    assert r.run_disconnected == [0.0] * 7
    assert r.edge_failure_frequency == [0.0] * g.edge_count
    assert r.exceedance == [0.0, 0.0, 0.0]
    assert r.mean == pytest.approx(1.0) and r.std_dev == pytest.approx(0.0, abs=1e-12)
    assert r.mean_disconnected_fraction == 0.0


@pytest.mark.parametrize("p", [1.0, 7.5])
def test_everything_fails(grid, p):
    g, ch, idx = grid
    r = tv.stochastic_fragility(g, ch, idx, np.full(g.edge_count, p), config(monte_carlo_runs=5))
    assert r.runs == 5 and r.probe_pairs == 50
    assert r.run_values == [0.0] * 5
    assert r.run_disconnected == [1.0] * 5
    assert r.edge_failure_frequency == [1.0] * g.edge_count
    assert (r.mean, r.std_dev, r.p50, r.p90, r.p99) == (0.0, 0.0, 0.0, 0.0, 0.0)
    assert r.mean_disconnected_fraction == 1.0
    assert r.exceedance == [0.0, 0.0, 0.0]


def test_result_does_not_depend_on_thread_count(grid):
    g, ch, idx = grid
    probs = np.random.default_rng(11).uniform(0.0, 0.4, g.edge_count)
    cfg = config(monte_carlo_runs=40, od_sample_count=30, seed=1234)
    before = tv.max_threads()
    try:
        results = []
        for threads in (1, 4):
            tv.set_max_threads(threads)
            r = tv.stochastic_fragility(g, ch, idx, probs, cfg)
            results.append([r.run_values, r.run_disconnected, r.edge_failure_frequency, r.exceedance,
                            r.mean, r.std_dev, r.p50, r.p90, r.p99, r.mean_disconnected_fraction])
    finally:
        tv.set_max_threads(before)
    assert results[0] == results[1]
    assert 0.0 < results[0][9] < 1.0  # failures really happened


def test_default_config_and_numpy_input(grid):
    g, ch, idx = grid
    probs = np.random.default_rng(5).uniform(0.0, 0.2, g.edge_count)
    a = tv.stochastic_fragility(g, ch, idx, probs)
    b = tv.stochastic_fragility(graph=g, ch=ch, shortcut_index=idx, edge_probabilities=list(probs),
                                config=tv.StochasticFragilityConfig())
    assert a.run_values == b.run_values and a.edge_failure_frequency == b.edge_failure_frequency
    assert len(a.run_values) == len(a.run_disconnected) == a.runs == 100
    assert len(a.edge_failure_frequency) == g.edge_count and len(a.exceedance) == 3


# ---------------------------------------------------------------- Python surface


@pytest.mark.parametrize(
    "field, value",
    [("center", -1), ("center", 2**32), ("monte_carlo_runs", 1.0), ("seed", 2**64), ("seed", -1),
     ("od_sample_count", -5), ("target", 1), ("od_pairs", [(1, -1)]), ("od_pairs", [(1, 2, 3)])],
)
def test_config_rejects_bad_values(field, value):
    c = tv.StochasticFragilityConfig()
    before = getattr(c, field)
    with pytest.raises(TypeError):
        setattr(c, field, value)
    assert getattr(c, field) == before


def test_config_fields_copy_and_views():
    c = tv.StochasticFragilityConfig()
    c.od_pairs = [[1, 2], (3, 4)]
    pairs = c.od_pairs
    pairs.append((5, 6))
    assert c.od_pairs == [(1, 2), (3, 4)]
    c.seed = 2**64 - 1
    c.center = 4294967295
    assert c.seed == 2**64 - 1 and c.center == 4294967295
    c.target = T.INTER_REGION
    assert c.target == T.INTER_REGION and c.target != 2 and int(c.target) == 2
    assert T(7).name == "???"


def test_result_has_no_constructor():
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        tv.StochasticFragilityResult()


LENGTH_MESSAGE = "^stochastic_fragility: edge_probabilities length must equal edge_count$"


@pytest.mark.parametrize(
    "case, error, match",
    [
        ("short", ValueError, LENGTH_MESSAGE),
        ("long", ValueError, LENGTH_MESSAGE),
        ("other_graph", ValueError, "stochastic_fragility"),
        ("other_index", ValueError, "stochastic_fragility"),
        ("graph_none", RuntimeError, "graph"),
        ("ch_none", RuntimeError, "ch"),
        ("index_none", RuntimeError, "shortcut_index"),
        ("config_none", RuntimeError, "config"),
        ("probs_str", TypeError, None),
        ("probs_none", TypeError, None),
        ("probs_not_numbers", TypeError, None),
        ("swapped", TypeError, None),
    ],
)
def test_errors(grid, case, error, match):
    g, ch, idx = grid
    other = tv.make_grid_graph(3, 3)
    other_ch = tv.build_ch(other)
    args = dict(graph=g, ch=ch, shortcut_index=idx, edge_probabilities=[0.1] * g.edge_count,
                config=tv.StochasticFragilityConfig())
    change = {
        "short": dict(edge_probabilities=[0.1] * (g.edge_count - 1)),
        "long": dict(edge_probabilities=[0.1] * (g.edge_count + 1)),
        "other_graph": dict(graph=other, edge_probabilities=[0.1] * other.edge_count),
        "other_index": dict(shortcut_index=tv.ShortcutIndex(other_ch)),
        "graph_none": dict(graph=None),
        "ch_none": dict(ch=None),
        "index_none": dict(shortcut_index=None),
        "config_none": dict(config=None),
        "probs_str": dict(edge_probabilities="0.1"),
        "probs_none": dict(edge_probabilities=None),
        "probs_not_numbers": dict(edge_probabilities=["x"] * g.edge_count),
        "swapped": dict(graph=ch, ch=g),
    }[case]
    args.update(change)
    with pytest.raises(error, match=match):
        tv.stochastic_fragility(**args)
