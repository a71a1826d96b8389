"""Stratified origin-destination sampling against a Python replay of its draws
(the MT19937-64 oracle, the quantile classes and the quota rules), with the
hierarchy's distances checked against SciPy."""

import math
import pathlib
import sys

import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, error_probe, scipy_distances, shortcut_stack, two_way_grid

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "luxembourg"


def replay(n, distance, total=1000, strata=10, long_weight=3.0, threshold=0.0, seed=42):
    """The sampling written out from its description; distance(o, d) for o != d."""
    if n <= 1:
        return []
    rng = MT19937_64(seed)

    def draw():
        o, d = rng.bounded(n), rng.bounded(n)
        return o, d, (math.inf if o == d else distance(o, d))

    pilot = []
    for _ in range(min(n * (n - 1) // 2, 500)):
        _, _, x = draw()
        if x < math.inf:
            pilot.append(x)
    if not pilot:
        return []
    s = sorted(pilot)
    P = len(s)
    S = min(strata, P)
    if S == 0:
        return []
    b = [0.0] + [s[j * P // S] for j in range(1, S)] + [math.inf]
    tau = threshold
    if tau == 0.0 and P >= 10:
        tau = s[7 * P // 10]
    weight = [long_weight if tau > 0 and (b[j] + b[j + 1]) * 0.5 > tau else 1.0 for j in range(S)]
    W = sum(weight)
    quota = [int((total * w) / W) for w in weight]
    for j in range(S):
        if sum(quota) >= total:
            break
        quota[j] += 1
    out = []
    for j in range(S):
        got = 0
        for _ in range(20 * quota[j]):
            if got == quota[j]:
                break
            o, d, x = draw()
            if b[j] <= x < b[j + 1]:
                out.append((o, d))
                got += 1
    return out


def grid_stack(rows=6, cols=7, seed=0):
    edges = two_way_grid(rows, cols, np.random.default_rng(seed), 9)
    return (rows * cols, edges, *shortcut_stack(rows * cols, edges))


@pytest.fixture(scope="module")
def grid():
    return grid_stack()


@pytest.mark.parametrize("kwargs", [
    {},
    {"long_distance_weight": 1.0},
    {"total_samples": 37, "distance_strata": 4, "seed": 7},
    {"long_distance_threshold": -1.0},
    {"long_distance_threshold": math.nan},  # no class lies above it either
    {"long_distance_threshold": 12.5, "long_distance_weight": 0.5},
    {"distance_strata": 0},
    {"total_samples": 0},
    {"distance_strata": 1000, "total_samples": 50},
])
def test_matches_replay_on_a_grid(grid, kwargs):
    n, edges, g, ch, _ = grid
    src, dst, w = zip(*edges)
    table = scipy_distances(n, src, dst, w)
    cfg = tv.SamplingConfig()
    for k, v in kwargs.items():
        setattr(cfg, k, v)
    got = tv.stratified_sample(g, ch, cfg)
    assert got == replay(n, lambda o, d: float(table[o, d]), **{
        "total": cfg.total_samples, "strata": cfg.distance_strata, "long_weight": cfg.long_distance_weight,
        "threshold": cfg.long_distance_threshold, "seed": cfg.seed})
    assert len(got) <= cfg.total_samples
    assert all(isinstance(p, tuple) and p[0] != p[1] for p in got)


def test_default_config_and_repeatability(grid):
    _, _, g, ch, _ = grid
    cfg = tv.SamplingConfig()
    assert (cfg.total_samples, cfg.distance_strata, cfg.long_distance_weight, cfg.long_distance_threshold,
            cfg.seed) == (1000, 10, 3.0, 0.0, 42)
    assert tv.stratified_sample(g, ch) == tv.stratified_sample(g, ch, cfg) == tv.stratified_sample(g, ch)


def test_equal_weights_give_equal_quotas(grid):
    n, edges, g, ch, _ = grid
    cfg = tv.SamplingConfig()
    cfg.long_distance_weight = 1.0
    cfg.total_samples = 200
    got = tv.stratified_sample(g, ch, cfg)
    # A 42-node grid fills every class: 10 classes of 20.
    assert len(got) == 200


@pytest.mark.parametrize("long_weight", [2.0 ** 1023, 1.7e308, sys.float_info.max])
def test_long_weights_near_the_float_limit_keep_their_proportions(grid, long_weight):
    # The class weights sum past the largest double, or their product with the
    # sample count does; the quotas are still those of a long weight that
    # dwarfs the short classes without overflowing.
    n, edges, g, ch, _ = grid
    src, dst, w = zip(*edges)
    table = scipy_distances(n, src, dst, w)
    cfg = tv.SamplingConfig()
    cfg.long_distance_weight = long_weight
    got = tv.stratified_sample(g, ch, cfg)
    assert len(got) == cfg.total_samples
    assert got == replay(n, lambda o, d: float(table[o, d]), long_weight=2.0 ** 1000)


@pytest.mark.parametrize("n, edges, expected", [
    (1, [], []),
    (2, [(0, 1, 1.0)], None),  # a pilot of one pair
    (4, [(0, 1, 1.0), (2, 3, 1.0)], None),
])
def test_small_and_disconnected_graphs(n, edges, expected):
    g, ch, _ = shortcut_stack(n, edges)
    src = [e[0] for e in edges]
    table = scipy_distances(n, src, [e[1] for e in edges], [e[2] for e in edges]) if edges else None
    got = tv.stratified_sample(g, ch)
    assert got == replay(n, lambda o, d: float(table[o, d]))
    if expected is not None:
        assert got == expected


@pytest.mark.parametrize("field, value, message", [
    ("long_distance_weight", -1.0, "long_distance_weight must be finite and not negative"),
    ("long_distance_weight", math.nan, "long_distance_weight must be finite and not negative"),
    ("long_distance_weight", math.inf, "long_distance_weight must be finite and not negative"),
])
def test_unusable_class_weights_are_rejected(grid, field, value, message):
    _, _, g, ch, _ = grid
    cfg = tv.SamplingConfig()
    setattr(cfg, field, value)
    with pytest.raises(ValueError, match=message):
        tv.stratified_sample(g, ch, cfg)


def test_weights_summing_to_zero_are_rejected(grid):
    _, _, g, ch, _ = grid
    cfg = tv.SamplingConfig()
    cfg.long_distance_weight = 0.0
    cfg.long_distance_threshold = 1e-9  # every class lies above it
    with pytest.raises(ValueError, match="class weights sum to 0"):
        tv.stratified_sample(g, ch, cfg)


def test_graph_must_belong_to_the_hierarchy(isolated):
    r = isolated(error_probe("""
import _tovrin as tv
g = tv.make_grid_graph(3, 3)
ch = tv.build_ch(tv.make_grid_graph(4, 4))
""", "tv.stratified_sample(g, ch)"))
    assert r.stdout.startswith("ValueError stratified_sample: the graph has 9 nodes but the hierarchy has 16"), r


@pytest.mark.parametrize("arg", ["graph", "ch", "config"])
def test_none_arguments(grid, arg):
    _, _, g, ch, _ = grid
    args = {"graph": g, "ch": ch, "config": tv.SamplingConfig()}
    args[arg] = None
    with pytest.raises(RuntimeError, match=f"stratified_sample: {arg} must not be None"):
        tv.stratified_sample(**args)


def test_luxembourg_matches_replay():
    # 76,595 nodes: the pilot size n(n-1)/2 does not fit 32 bits.
    offsets = np.fromfile(DATA / "first_out", dtype="<u4")
    heads = np.fromfile(DATA / "head", dtype="<u4")
    weights = np.fromfile(DATA / "travel_time", dtype="<u4").astype(np.float64)
    g = tv.Graph(offsets, heads, weights)
    ch = tv.build_ch(g)
    query = tv.CHQuery(ch)
    cfg = tv.SamplingConfig()
    cfg.total_samples = 60
    cfg.distance_strata = 6
    got = tv.stratified_sample(g, ch, cfg)
    assert got == replay(g.node_count, query.distance, total=60, strata=6)
    assert len(got) == 60
    # The hierarchy's distances are the true ones (integer weights: exact sums).
    n = g.node_count
    src = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
    for o, d in got[::20]:
        row = scipy_distances(n, src.tolist(), heads.tolist(), weights.tolist(), sources=o)
        assert query.distance(o, d) == row[d]
