"""The edge sampler: each strategy replayed in Python with the MT19937-64
oracle, its invariants, its fallbacks, spacing checked by brute force, and
use after the caller drops the graph."""

import bisect
import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, csr_arcs

S = tv.SamplingStrategy


def uniform_replay(count, target, seed):
    v = list(range(count))
    MT19937_64(seed).shuffle(v)
    return v[:min(count, target)]


def haversine(a, b):
    k = 0.017453292519943295
    s1 = math.sin(((b[0] - a[0]) * k) * 0.5)
    s2 = math.sin(((b[1] - a[1]) * k) * 0.5)
    h = ((math.cos(a[0] * k) * math.cos(b[0] * k)) * s2) * s2 + s1 * s1
    return math.atan2(math.sqrt(h), math.sqrt(1.0 - h)) * 12742000.0


def midpoints(g):
    c = g.node_coordinates()
    return [((c[u][0] + c[v][0]) / 2, (c[u][1] + c[v][1]) / 2) for u, v in csr_arcs(g)]


def dispersed_replay(mid, target, spacing, seed):
    rng = MT19937_64(seed)
    cand = [i for i, m in enumerate(mid) if math.isfinite(m[0]) and math.isfinite(m[1])]
    T = min(len(cand), target)
    first = cand[rng.bounded(len(cand))]
    chosen = [first]
    dist = {c: haversine(mid[first], mid[c]) for c in cand if c != first}
    while len(chosen) < T:
        best = max(dist, key=lambda c: (dist[c], -c))
        if dist[best] < spacing:
            break
        chosen.append(best)
        del dist[best]
        for c in dist:
            dist[c] = min(dist[c], haversine(mid[best], mid[c]))
    return chosen


def coord_graph(n=60, m=200, seed=1, spread=0.05):
    rng = np.random.default_rng(seed)
    coords = np.column_stack([49.6 + rng.random(n) * spread, 6.1 + rng.random(n) * spread])
    src = rng.integers(0, n, m)
    dst = rng.integers(0, n, m)
    return tv.Graph.from_coo(n, src.astype(np.uint32), dst.astype(np.uint32), np.ones(m), coords)


def config(strategy=S.UNIFORM_RANDOM, **kwargs):
    c = tv.SamplerConfig()
    c.strategy = strategy
    for k, v in kwargs.items():
        setattr(c, k, v)
    return c


@pytest.fixture(scope="module")
def graph():
    return coord_graph()


def test_defaults():
    c = tv.SamplerConfig()
    assert (c.strategy, c.target_count, c.weights, c.proportional, c.grid_rows, c.grid_cols, c.min_spacing_m,
            c.seed) == (S.UNIFORM_RANDOM, 100, [], True, 10, 10, 500.0, 42)
    with pytest.raises(TypeError):
        c.target_count = -1


def test_seed_42_golden():
    g = tv.make_grid_graph(3, 3)
    assert tv.EdgeSampler(g).sample(config(target_count=8)) == uniform_replay(g.edge_count, 8, 42)
    assert tv.EdgeSampler(g).sample(config(target_count=8)) == [19, 20, 9, 22, 10, 5, 12, 0]


@pytest.mark.parametrize("strategy", [S.UNIFORM_RANDOM, S.STRATIFIED_BY_CLASS])
@pytest.mark.parametrize("target, seed", [(10, 42), (500, 3), (1, 9)])
def test_uniform_and_its_aliases(graph, strategy, target, seed):
    got = tv.EdgeSampler(graph).sample(config(strategy, target_count=target, seed=seed))
    assert got == uniform_replay(graph.edge_count, target, seed)
    if target >= graph.edge_count:
        assert sorted(got) == list(range(graph.edge_count))


@pytest.mark.parametrize("strategy", list(S.__members__.values()))
def test_nothing_wanted_or_nothing_to_draw(graph, strategy):
    assert tv.EdgeSampler(graph).sample(config(strategy, target_count=0)) == []
    assert tv.EdgeSampler(graph).sample_pairs(config(strategy, target_count=0)) == []
    empty = tv.Graph.from_coo(3, [], [], [], np.zeros((3, 2)))
    assert tv.EdgeSampler(empty).sample(config(strategy, weights=[1.0])) == []


def importance_replay(count, target, weights, seed):
    rng = MT19937_64(seed)
    cum, total = [], 0.0
    for c in range(count):
        w = weights[c] if c < len(weights) else 0.0
        total += max(0.0, w) if math.isfinite(w) else 0.0
        cum.append(total)
    if not total > 0:
        return uniform_replay(count, target, seed)
    T = min(count, target)
    out = []
    for _ in range(10 * T):
        if len(out) == T:
            break
        x = rng.unit() * total
        c = min(bisect.bisect_left(cum, x), count - 1)
        if c not in out:
            out.append(c)
    return out


@pytest.mark.parametrize("weights", [
    "random", [], [0.0] * 5, [-1.0, 0.0, -3.0], "one",
    [math.nan, 1.0, -math.inf, 2.0, 0.5],  # NaN and -inf weigh 0
    [3.0, 1.0],  # edges past the end weigh 0
])
def test_importance_weighted(graph, weights):
    m = graph.edge_count
    if weights == "random":
        weights = np.random.default_rng(4).random(m).tolist()
    elif weights == "one":
        weights = [0.0] * m
        weights[37] = 5.0
    got = tv.EdgeSampler(graph).sample(config(S.IMPORTANCE_WEIGHTED, target_count=20, weights=weights, seed=5))
    assert got == importance_replay(m, 20, weights, 5)
    assert len(set(got)) == len(got)
    if weights and weights[0] == 0.0 and len(weights) == m:
        assert got == [37]


# Weights whose sum passes the largest double. Multiplied by a power of two,
# weights draw exactly as the unscaled ones do (every running sum and every draw
# scales alike), so huge weights 2^k times ordinary ones must replay the ordinary
# draws.
@pytest.mark.parametrize("weights", [
    "random",
    [1.0, 2.0, 3.0, 4.0, 5.0],
    [0.0, 1.5, math.nan, -1.0, 1.25, 0.0, 1.75],
    [1.0, 1.0],
])
def test_importance_weights_whose_sum_overflows_replay_the_ordinary_draws(graph, weights):
    if weights == "random":
        weights = (0.5 + np.random.default_rng(8).random(graph.edge_count)).tolist()
    power = 1024 - math.frexp(max(w for w in weights if w > 0))[1]  # the largest lands in [2^1023, 2^1024)
    huge = [math.ldexp(w, power) for w in weights]
    running = 0.0
    for w in huge:
        assert math.isnan(w) or math.isfinite(w)
        running += w if w > 0 else 0.0
    assert math.isinf(running)
    sampler = tv.EdgeSampler(graph)
    for seed in range(40):
        for target in (1, 4, 30):
            expected = importance_replay(graph.edge_count, target, weights, seed)
            for given in (weights, huge):
                got = sampler.sample(config(S.IMPORTANCE_WEIGHTED, target_count=target, weights=given, seed=seed))
                assert got == expected, (seed, target, given is huge)


def star(arms):
    return tv.Graph.from_coo(arms, list(range(arms)), [0] * arms, [1.0] * arms)


@pytest.mark.parametrize("weights", [
    [1.7e308, 1.7e308],
    [1.6e308, 0.8e308, 0.4e308],
    [1e308, 1e308, 1e308, 0.0, 1e308],
])
def test_huge_importance_weights_draw_in_proportion(weights, seeds=6000):
    sampler = tv.EdgeSampler(star(len(weights)))
    first = np.zeros(len(weights))
    for seed in range(seeds):
        [edge] = sampler.sample(config(S.IMPORTANCE_WEIGHTED, target_count=1, weights=weights, seed=seed))
        first[edge] += 1
    share = np.array(weights) / max(weights)  # their plain sum would overflow here too
    expected = seeds * share / share.sum()
    drawn = expected > 0
    assert np.all(first[~drawn] == 0)
    chi2 = np.sum((first[drawn] - expected[drawn]) ** 2 / expected[drawn])
    assert chi2 < 30.0, (first, expected)  # far beyond any chance deviation at these degrees of freedom


@pytest.mark.parametrize("weight, arms", [(1.7e308, 2), (1e308, 3), (0.5e308, 8)])
def test_equal_huge_importance_weights_give_every_edge_asked_for(weight, arms):
    sampler = tv.EdgeSampler(star(arms))
    for seed in range(100):
        got = sampler.sample(config(S.IMPORTANCE_WEIGHTED, target_count=arms, weights=[weight] * arms, seed=seed))
        assert sorted(got) == list(range(arms)), (seed, got)


@pytest.mark.parametrize("position", [0, 37, "last"])
@pytest.mark.parametrize("method", ["sample", "sample_pairs"])
def test_importance_weighted_refuses_an_infinite_weight(graph, method, position):
    # read as 0, the edge meant to take every draw would never be drawn
    m = graph.edge_count
    position = m - 1 if position == "last" else position
    weights = np.random.default_rng(6).random(m).tolist()
    weights[position] = math.inf
    c = config(S.IMPORTANCE_WEIGHTED, target_count=5, weights=weights)
    with pytest.raises(ValueError, match=rf"^EdgeSampler\.{method}: weights\[{position}\] is \+inf; "
                                         "importance weights must be finite$"):
        getattr(tv.EdgeSampler(graph), method)(c)


def test_an_infinite_weight_past_the_last_edge_weighs_nothing(graph):
    m = graph.edge_count
    weights = [0.0] * m + [math.inf]
    weights[37] = 1.0
    c = config(S.IMPORTANCE_WEIGHTED, target_count=5, weights=weights)
    assert tv.EdgeSampler(graph).sample(c) == [37]


def spatial_replay(mid, rows, cols, target, seed):
    rng = MT19937_64(seed)
    finite = [(i, m) for i, m in enumerate(mid) if math.isfinite(m[0]) and math.isfinite(m[1])]
    lat = [m[0] for _, m in finite]
    lon = [m[1] for _, m in finite]
    min_lat, max_lat = min([90.0] + lat), max([-90.0] + lat)
    min_lon, max_lon = min([180.0] + lon), max([-180.0] + lon)
    width = (max_lon - min_lon) / cols
    height = (max_lat - min_lat) / rows
    width = width if width > 0 else 1.0
    height = height if height > 0 else 1.0
    cells = {}
    for i, (a, b) in finite:
        col = min(cols - 1, int((b - min_lon) / width))
        row = min(rows - 1, int((a - min_lat) / height))
        cells.setdefault(row * cols + col, []).append(i)
    quota = max(1, target // len(cells))
    out = []
    for key in sorted(cells):
        cell = cells[key]
        rng.shuffle(cell)
        out += cell[:min(quota, len(cell))]
    if len(out) > target:
        rng.shuffle(out)
        out = out[:target]
    return out


@pytest.mark.parametrize("rows, cols, target", [
    (10, 10, 100), (1, 1, 30), (3, 4, 5), (2, 2, 1000), (40, 1, 25),
    (2**32 - 1, 2**32 - 1, 50),  # a grid of nearly 2^64 cells
])
def test_spatially_stratified(graph, rows, cols, target):
    got = tv.EdgeSampler(graph).sample(config(S.SPATIALLY_STRATIFIED, grid_rows=rows, grid_cols=cols,
                                              target_count=target, seed=11))
    assert got == spatial_replay(midpoints(graph), rows, cols, target, 11)
    assert len(got) <= target and len(set(got)) == len(got)
    if (rows, cols) == (1, 1):
        assert got == uniform_replay(graph.edge_count, target, 11)


@pytest.mark.parametrize("target, spacing", [(10, 500.0), (1000, 800.0), (5, 0.0), (50, 1e9), (30, -1.0),
                                             (1000, math.nan)])  # no distance is below NaN
def test_cluster_dispersed(graph, target, spacing):
    got = tv.EdgeSampler(graph).sample(config(S.CLUSTER_DISPERSED, target_count=target, min_spacing_m=spacing,
                                              seed=8))
    mid = midpoints(graph)
    assert got == dispersed_replay(mid, target, spacing, 8)
    if spacing > 0:
        # Spacing by brute force over every chosen pair; both arcs of a road share a midpoint.
        assert all(haversine(mid[a], mid[b]) >= spacing for i, a in enumerate(got) for b in got[:i])
    if spacing == 1e9:
        assert len(got) == 1
    if math.isnan(spacing):
        assert len(got) == min(target, graph.edge_count)


def test_non_finite_midpoints_are_skipped():
    coords = np.array([[49.60, 6.10], [49.61, 6.12], [math.nan, 6.0], [49.62, 6.11], [49.63, math.inf]])
    arcs = [(0, 1), (1, 3), (0, 2), (2, 3), (3, 0), (4, 1), (1, 0)]
    g = tv.Graph.from_coo(5, [a for a, _ in arcs], [b for _, b in arcs], [1.0] * len(arcs), coords)
    mid = midpoints(g)
    bad = {i for i, m in enumerate(mid) if not (math.isfinite(m[0]) and math.isfinite(m[1]))}
    assert bad
    for strategy, replay in [
        (S.SPATIALLY_STRATIFIED, lambda: spatial_replay(mid, 3, 3, 10, 42)),
        (S.CLUSTER_DISPERSED, lambda: dispersed_replay(mid, 10, 100.0, 42)),
    ]:
        got = tv.EdgeSampler(g).sample(config(strategy, target_count=10, grid_rows=3, grid_cols=3,
                                              min_spacing_m=100.0))
        assert got == replay() and not bad & set(got)


@pytest.mark.parametrize("strategy, kwargs", [
    (S.SPATIALLY_STRATIFIED, {}), (S.CLUSTER_DISPERSED, {}),
    (S.SPATIALLY_STRATIFIED, {"grid_rows": 0, "coords": True}),
    (S.SPATIALLY_STRATIFIED, {"grid_cols": 0, "coords": True}),
])
def test_fallbacks_to_uniform(strategy, kwargs):
    with_coords = kwargs.pop("coords", False)
    g = coord_graph() if with_coords else tv.make_grid_graph(4, 4)
    got = tv.EdgeSampler(g).sample(config(strategy, target_count=12, **kwargs))
    assert got == uniform_replay(g.edge_count, 12, 42)


@pytest.mark.parametrize("strategy", list(S.__members__.values()))
def test_pairs_follow_the_edges(graph, strategy):
    c = config(strategy, target_count=40, weights=[1.0] * graph.edge_count, min_spacing_m=10.0)
    sampler = tv.EdgeSampler(graph)
    arcs = csr_arcs(graph)
    assert sampler.sample_pairs(c) == [arcs[e] for e in sampler.sample(c)]


def test_none_arguments():
    with pytest.raises(RuntimeError, match="EdgeSampler: graph must not be None"):
        tv.EdgeSampler(None)
    with pytest.raises(RuntimeError, match="EdgeSampler.sample: config must not be None"):
        tv.EdgeSampler(tv.make_grid_graph(2, 2)).sample(None)


def test_sampler_keeps_its_graph_alive(isolated):
    r = isolated("""
import gc, _tovrin as tv
g = tv.make_grid_graph(30, 30)
expected = tv.EdgeSampler(g).sample_pairs(tv.SamplerConfig())
s = tv.EdgeSampler(g)
del g
gc.collect()
junk = [tv.make_grid_graph(30, 30) for _ in range(20)]
c = tv.SamplerConfig()
print(s.sample_pairs(c) == expected, len(s.sample(c)))
""")
    assert r.returncode == 0 and r.stdout.split() == ["True", "100"], r


def test_cluster_dispersed_on_many_edges():
    # Enough candidates for the distance updates to run in blocks over threads.
    g = coord_graph(n=5000, m=40000, seed=2, spread=0.5)
    got = tv.EdgeSampler(g).sample(config(S.CLUSTER_DISPERSED, target_count=6, min_spacing_m=100.0, seed=3))
    assert got == dispersed_replay(midpoints(g), 6, 100.0, 3)
