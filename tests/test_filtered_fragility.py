import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import Oracle, integer_weights, make_graph, random_edges

INF = math.inf


def stack(n, edges, landmarks=4, seed=7):
    g = make_graph(n, edges)
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch), tv.precompute_landmarks(g, landmarks, seed)


def random_case(seed, symmetric, float_weights=False):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(4, 24))
    weight = (lambda r: float(r.uniform(0.5, 9.5))) if float_weights else integer_weights(1, 10)
    edges = random_edges(rng, n, int(rng.integers(n, 3 * n)), weight, symmetric)
    # a chain hanging off node 0 gives bridges on many routes
    edges += [(0, n, 3.0), (n, 0, 3.0), (n, n + 1, 1.0), (n + 1, n, 1.0)]
    edges.append(edges[0])  # a parallel arc
    return n + 2, edges


def config(level, alt, threshold=1.05, percentile=0.8):
    c = tv.FilterConfig()
    c.use_ch_level_filter = level
    c.use_alt_filter = alt
    c.skip_ratio_threshold = threshold
    c.ch_level_percentile = percentile
    return c


def check_against_route_fragility(n, edges, cfg, brute_force):
    g, ch, idx, lm = stack(n, edges)
    oracle = Oracle(n, edges)
    rng = np.random.default_rng(n)
    pairs = [(0, 0)] + [tuple(int(x) for x in rng.integers(0, n, 2)) for _ in range(40)]
    for s, t in pairs:
        f = tv.filtered_route_fragility(ch, idx, g, lm, s, t, cfg)
        r = tv.route_fragility(ch, idx, g, s, t)
        assert f.edges_screened + f.edges_computed == len(f.edge_fragilities)
        if s == t or not r.valid():
            assert f.primary_distance == INF and f.primary_path == [] and f.edge_fragilities == []
            assert f.edges_screened == f.edges_computed == 0
            continue
        assert f.primary_distance == r.primary_distance and f.primary_path == r.primary_path
        for e, x in zip(f.edge_fragilities, r.edge_fragilities):
            assert (e.source, e.target) == (x.source, x.target)
            if (e.replacement_distance, e.fragility_ratio) == (f.primary_distance, 1.0) and x.fragility_ratio != 1.0:
                # screened as uncritical: the true ratio lies within the threshold
                true = oracle.replacement(s, t, e.source, e.target) / f.primary_distance
                assert 1.0 <= true <= cfg.skip_ratio_threshold * (1 + 1e-12)
                assert x.fragility_ratio == pytest.approx(true, rel=1e-12)
            else:
                assert e.replacement_distance == pytest.approx(x.replacement_distance, rel=1e-12)
                assert e.fragility_ratio == pytest.approx(x.fragility_ratio, rel=1e-12)
                if brute_force:
                    want = oracle.replacement(s, t, e.source, e.target)
                    assert e.replacement_distance == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("symmetric", [True, False])
def test_filters_off_give_route_fragility(seed, symmetric):
    n, edges = random_case(seed, symmetric)
    check_against_route_fragility(n, edges, config(False, False), brute_force=True)
    # the only screen left is the bridge test, whose values are exact
    g, ch, idx, lm = stack(n, edges)
    f = tv.filtered_route_fragility(ch, idx, g, lm, n - 1, 0, config(False, False))
    assert f.primary_path == [n - 1, n - 2, 0]
    assert f.edges_screened == 2 and [e.fragility_ratio for e in f.edge_fragilities] == [INF, INF]


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("symmetric", [True, False])
@pytest.mark.parametrize(
    "level, alt, threshold, percentile",
    [
        (True, True, 1.05, 0.8),
        (False, True, 1.3, 0.8),
        (True, False, 1.5, 0.0),
        (False, True, INF, 0.8),
        (True, False, 2.0, INF),
        (True, False, 2.0, math.nan),
        (True, True, 0.9, -1.0),
    ],
)
def test_screened_edges_are_within_the_bound(seed, symmetric, level, alt, threshold, percentile):
    n, edges = random_case(100 + seed, symmetric, float_weights=seed % 2 == 1)
    check_against_route_fragility(n, edges, config(level, alt, threshold, percentile), brute_force=False)


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("level, alt", [(True, True), (True, False), (False, True)])
def test_a_nan_threshold_certifies_no_detour(seed, level, alt):
    # No walk lies within a NaN bound: only bridges are screened, and every
    # other edge gets its exact replacement distance.
    n, edges = random_case(seed, True)
    check_against_route_fragility(n, edges, config(level, alt, math.nan), brute_force=True)


def test_a_nan_percentile_takes_the_smallest_level():
    g = tv.make_grid_graph(12, 12)
    ch = tv.build_ch(g)
    idx, lm = tv.ShortcutIndex(ch), tv.precompute_landmarks(g, 8)

    def outcome(percentile):
        f = tv.filtered_route_fragility(ch, idx, g, lm, 0, 143, config(True, False, 1.5, percentile))
        return f.edges_screened, [(e.replacement_distance, e.fragility_ratio) for e in f.edge_fragilities]

    assert outcome(math.nan) == outcome(0.0) != outcome(1.0)


def test_screens_decide_edges_on_a_grid():
    g = tv.make_grid_graph(12, 12)
    src, dst, _ = g.to_coo()
    w = np.random.default_rng(3).uniform(1.0, 2.0, len(src))
    g = tv.Graph.from_coo(g.node_count, src, dst, w)
    ch = tv.build_ch(g)
    idx, lm = tv.ShortcutIndex(ch), tv.precompute_landmarks(g, 8)
    cfg = config(True, True, 1.5)
    f = tv.filtered_route_fragility(ch, idx, g, lm, 0, 143, cfg)
    r = tv.route_fragility(ch, idx, g, 0, 143)
    assert f.edges_screened > 0 and f.edges_computed + f.edges_screened == len(r.edge_fragilities)
    for e, x in zip(f.edge_fragilities, r.edge_fragilities):
        if e.fragility_ratio == 1.0 and x.fragility_ratio != 1.0:
            assert x.fragility_ratio <= 1.5 * (1 + 1e-12)
        else:
            assert e.replacement_distance == pytest.approx(x.replacement_distance, rel=1e-12)


@pytest.mark.parametrize(
    "n, edges, s, t, want",
    [
        # directed cycle: the landmark bound of the pair is tight, yet the
        # first edge has no replacement at all
        (3, [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 1.0)], 0, 2, [INF, INF]),
        # square with one long side: the edge on the short side triples the trip
        (4, [(0, 1, 1.0), (1, 0, 1.0), (1, 3, 1.0), (3, 1, 1.0), (0, 2, 2.0), (2, 0, 2.0),
             (2, 3, 2.0), (3, 2, 2.0)], 0, 3, [2.0, 2.0]),
    ],
)
def test_critical_edges_are_never_screened(n, edges, s, t, want):
    g, ch, idx, lm = stack(n, edges, landmarks=n)
    assert lm.lower_bound(s, t) == tv.route_fragility(ch, idx, g, s, t).primary_distance
    for cfg in (tv.FilterConfig(), config(True, True, 1.05, 0.0)):
        f = tv.filtered_route_fragility(ch, idx, g, lm, s, t, cfg)
        assert [e.fragility_ratio for e in f.edge_fragilities] == want


def test_long_route_verified_in_parallel_matches_one_thread():
    # a ladder: two long parallel paths joined by rungs, every route edge has a detour
    k = 150
    edges = []
    for i in range(k - 1):
        for a, b, w in ((i, i + 1, 1.0), (k + i, k + i + 1, 1.5)):
            edges += [(a, b, w), (b, a, w)]
    for i in list(range(0, k, 10)) + [k - 1]:
        edges += [(i, k + i, 4.0), (k + i, i, 4.0)]
    g, ch, idx, lm = stack(2 * k, edges)
    cfg = config(False, False)
    before = tv.max_threads()
    try:
        many = tv.filtered_route_fragility(ch, idx, g, lm, 0, k - 1, cfg)
        tv.set_max_threads(1)
        one = tv.filtered_route_fragility(ch, idx, g, lm, 0, k - 1, cfg)
    finally:
        tv.set_max_threads(before)
    r = tv.route_fragility(ch, idx, g, 0, k - 1)
    assert many.edges_computed == k - 1
    for a, b, x in zip(many.edge_fragilities, one.edge_fragilities, r.edge_fragilities):
        assert a.replacement_distance == b.replacement_distance == x.replacement_distance


def test_zero_length_route_is_verified():
    n, edges = 3, [(0, 1, 0.0), (1, 2, 0.0), (0, 2, 5.0), (1, 0, 0.0), (2, 1, 0.0), (2, 0, 5.0)]
    g, ch, idx, lm = stack(n, edges)
    f = tv.filtered_route_fragility(ch, idx, g, lm, 0, 2, config(True, True, INF, 0.0))
    r = tv.route_fragility(ch, idx, g, 0, 2)
    assert f.primary_distance == 0.0
    assert [e.fragility_ratio for e in f.edge_fragilities] == [e.fragility_ratio for e in r.edge_fragilities]


def test_unreachable_and_equal_endpoints():
    g, ch, idx, lm = stack(3, [(0, 1, 1.0)])
    for s, t in ((0, 2), (1, 0), (1, 1)):
        f = tv.filtered_route_fragility(ch, idx, g, lm, s, t)
        assert (f.primary_distance, f.primary_path, len(f.edge_fragilities)) == (INF, [], 0)
        assert (f.edges_screened, f.edges_computed) == (0, 0)
        assert repr(f) == "FragilityResult(no path)" and not f.valid()


def test_python_classes():
    g, ch, idx, lm = stack(3, [(0, 1, 1.5), (1, 2, 1.0)])
    f = tv.filtered_route_fragility(ch, idx, g, lm, 0, 2)
    assert isinstance(f, tv.FragilityResult)
    assert repr(f) == "FragilityResult(distance=2.500000, path_len=3, edges=2)"
    assert (f.edges_screened, f.edges_computed) == (2, 0)  # both are bridges
    assert f.bottleneck_index() == 0 and f.bottleneck().fragility_ratio == INF
    with pytest.raises(AttributeError):
        f.edges_screened = 5
    for cls in (tv.FilteredFragilityResult, tv.LandmarkData):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()


SETUP = """
import numpy as np, _tovrin as tv
def graph(n, edges):
    return tv.Graph.from_coo(n, np.array([e[0] for e in edges], dtype=np.uint32),
                             np.array([e[1] for e in edges], dtype=np.uint32),
                             np.array([e[2] for e in edges], dtype=np.float64))
g = graph(4, [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 0, 1.0)])
other = graph(5, [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (3, 4, 1.0)])
ch, och = tv.build_ch(g), tv.build_ch(other)
idx, oidx = tv.ShortcutIndex(ch), tv.ShortcutIndex(och)
lm, olm = tv.precompute_landmarks(g, 2), tv.precompute_landmarks(other, 2)
"""


@pytest.mark.parametrize(
    "call, error",
    [
        ("tv.filtered_route_fragility(ch, idx, g, olm, 0, 2)", "ValueError"),
        ("tv.filtered_route_fragility(ch, oidx, g, lm, 0, 2)", "ValueError"),
        ("tv.filtered_route_fragility(och, oidx, g, lm, 0, 2)", "ValueError"),
        ("tv.filtered_route_fragility(ch, idx, other, lm, 0, 2)", "ValueError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, 4, 2)", "IndexError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, 0, 4)", "IndexError"),
        ("tv.filtered_route_fragility(ch, idx, g, None, 0, 2)", "RuntimeError"),
        ("tv.filtered_route_fragility(None, idx, g, lm, 0, 2)", "RuntimeError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, 0, 2, None)", "RuntimeError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, -1, 2)", "TypeError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, 0, 2, 1.05)", "TypeError"),
        ("tv.filtered_route_fragility(ch, idx, g, lm, 0, 2**32)", "TypeError"),
    ],
)
def test_errors(isolated, call, error):
    code = SETUP + f"""
try:
    {call}
except {error}:
    print("raised")
"""
    res = isolated(code)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == "raised"
