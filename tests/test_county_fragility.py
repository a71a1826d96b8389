"""The county fragility index: hand-worked composites on small coordinate
fixtures, sampled pairs replayed with the MT19937-64 oracle and measured by
SciPy, the entry-point branches, and the binding conventions."""

import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, error_probe, polygon, scipy_distances

BOX = [(-1.0, -1.0), (-1.0, 1.0), (1.0, 1.0), (1.0, -1.0)]  # inside: |lat|, |lon| < 1


def coord_graph(coords, roads, one_way=(), weight=1.0):
    """Two-way roads (a, b[, w]) and one-way arcs; coordinates as (lat, lon)."""
    arcs = []
    for r in roads:
        w = r[2] if len(r) > 2 else weight
        arcs += [(r[0], r[1], w), (r[1], r[0], w)]
    arcs += [(a[0], a[1], a[2] if len(a) > 2 else weight) for a in one_way]
    src, dst, w = zip(*arcs)
    g = tv.Graph.from_coo(len(coords), list(src), list(dst), list(w), np.array(coords, dtype=float))
    return g, arcs


def stack(g):
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


def config(ring=BOX, **kwargs):
    c = tv.CountyFragilityConfig()
    c.boundary = polygon(ring)
    for k, v in kwargs.items():
        setattr(c, k, v)
    return c


def lambda2(n, roads):
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from((a, b) for a, b, *_ in roads)
    return sorted(np.linalg.eigvalsh(nx.laplacian_matrix(g).toarray().astype(float)))[1]


def composite(bridge, conn, access, frag, w=(0.3, 0.25, 0.25, 0.2)):
    return ((conn * w[1] + bridge * w[0]) + access * w[2]) + frag * w[3]


def inside(k):
    """k points inside BOX, spread on a small circle."""
    return [(0.5 * math.cos(2 * math.pi * i / k), 0.5 * math.sin(2 * math.pi * i / k)) for i in range(k)]


FAR = (5.0, 5.0)


def test_path_with_one_entry_point():
    # Path 0-1-2-3 inside, node 4 outside joined to 0: one entry point.
    g, _ = coord_graph(inside(4) + [FAR], [(0, 1), (1, 2), (2, 3), (0, 4)])
    r = tv.county_fragility_index(*stack(g), config())
    assert (r.subgraph_nodes, r.subgraph_edges, r.entry_point_count) == (4, 6, 1)
    assert r.bridges.bridges == [(0, 1), (1, 2), (2, 3)]
    l2 = lambda2(4, [(0, 1), (1, 2), (2, 3)])
    assert r.algebraic_connectivity == pytest.approx(l2, rel=1e-9)
    # Bridge term 3 / max(1, 6 // 2); one entry point: accessibility 0; no closures: every ratio 1.
    assert r.composite_index == pytest.approx(composite(1.0, 1 / (1 + l2), 1.0, 0.5), rel=1e-12)
    assert (r.fragility_p25, r.fragility_p50, r.fragility_p99) == (1.0, 1.0, 1.0)


def test_cycle_with_two_entry_points_evaluates_their_pair():
    # Cycle 0..4 inside; 5 outside joined to 0, 6 outside joined to 1.
    roads = [(i, (i + 1) % 5) for i in range(5)] + [(0, 5), (1, 6)]
    g, _ = coord_graph(inside(5) + [FAR, (-5.0, -5.0)], roads)
    r = tv.county_fragility_index(*stack(g), config())
    assert r.entry_point_count == 2 and r.bridges.bridges == []
    l2 = lambda2(5, roads[:5])
    assert r.kirchhoff_index_value == pytest.approx(5 * sum(1 / x for x in np.linalg.eigvalsh(
        nx.laplacian_matrix(nx.cycle_graph(5)).toarray().astype(float))[1:]), rel=1e-9)
    # Route 0 -> 1 of length 1, replaced by the long way round (4): accessibility 1 / (1 + 4).
    assert r.composite_index == pytest.approx(composite(0.0, 1 / (1 + l2), 1 - 0.2, 0.5), rel=1e-12)


def test_star_and_bridge_divisor():
    # Star with centre 0 and leaves 1..4 inside: 8 arcs, 4 bridges -> 4 / 4.
    roads = [(0, i) for i in range(1, 5)]
    coords = [(0.0, 0.0)] + inside(4)
    g, _ = coord_graph(coords, roads)
    r = tv.county_fragility_index(*stack(g), config())
    assert r.algebraic_connectivity == pytest.approx(1.0, rel=1e-9)
    assert r.composite_index == pytest.approx(composite(1.0, 0.5, 1.0, 0.5), rel=1e-12)


@pytest.mark.parametrize("arcs, bridges, divisor", [
    ([(0, 1), (1, 0), (1, 2)], 2, 1),          # 3 arcs: divide by 1
    ([(0, 1), (1, 0), (1, 2), (2, 1)], 2, 2),  # 4 arcs: divide by 2
    ([(0, 1), (1, 0), (1, 2), (2, 1), (2, 0)], 0, 2),
])
def test_bridge_term_divides_by_half_the_arcs(arcs, bridges, divisor):
    coords = inside(3)
    g = tv.Graph.from_coo(3, [a for a, _ in arcs], [b for _, b in arcs], [1.0] * len(arcs), np.array(coords))
    cfg = config(od_sample_count=0)
    r = tv.county_fragility_index(*stack(g), cfg)
    assert len(r.bridges.bridges) == bridges
    cfg.weights.connectivity_weight = cfg.weights.accessibility_weight = cfg.weights.fragility_weight = 0.0
    cfg.weights.bridge_weight = 1.0
    assert tv.county_fragility_index(*stack(g), cfg).composite_index == bridges / divisor


@pytest.mark.parametrize("ring", [[(10, 10), (10, 11), (11, 11)], [], [(0, 0), (1, 1)]])
def test_empty_area_is_the_zero_result(ring):
    g, _ = coord_graph(inside(4), [(0, 1), (1, 2)])
    r = tv.county_fragility_index(*stack(g), config(ring))
    assert (r.composite_index, r.subgraph_nodes, r.subgraph_edges, r.entry_point_count) == (0.0, 0, 0, 0)
    assert r.sampled_fragilities == [] and r.bridges.bridges == [] and r.betweenness.edge_scores == []
    assert (r.fragility_p25, r.fragility_p50, r.fragility_p75, r.fragility_p90, r.fragility_p99) == (0,) * 5
    assert (r.algebraic_connectivity, r.kirchhoff_index_value) == (0.0, 0.0)


@pytest.mark.parametrize("coords, roads, od", [
    (inside(4), [(0, 1), (1, 2), (2, 3)], 0),  # no sampling
    ([(0.0, 0.0), FAR], [(0, 1)], 100),        # a single area node
])
def test_no_sampled_pairs_gives_the_neutral_fragility_term(coords, roads, od):
    g, _ = coord_graph(coords, roads)
    cfg = config(od_sample_count=od)
    r = tv.county_fragility_index(*stack(g), cfg)
    assert r.sampled_fragilities == [] and r.fragility_p50 == 0.0
    cfg.weights.bridge_weight = cfg.weights.connectivity_weight = cfg.weights.accessibility_weight = 0.0
    assert tv.county_fragility_index(*stack(g), cfg).composite_index == 0.5 * 0.2


def grid_with_coords(rows, cols, rng, extra_cols=0, max_weight=9):
    """rows x (cols + extra_cols) two-way grid; the extra columns lie outside BOX-like boundary x < cols."""
    total = cols + extra_cols
    coords = [(r * 0.001, c * 0.001) for r in range(rows) for c in range(total)]
    roads = []
    for r in range(rows):
        for c in range(total):
            v = r * total + c
            if c + 1 < total:
                roads.append((v, v + 1, float(rng.integers(1, max_weight + 1))))
            if r + 1 < rows:
                roads.append((v, v + total, float(rng.integers(1, max_weight + 1))))
    return coords, roads


def replay_pairs(n, count, seed):
    rng = MT19937_64(seed)
    pairs = []
    for _ in range(count):
        u, v = rng.bounded(n), rng.bounded(n)
        if u != v:
            pairs.append((u, v))
    return pairs


def expected_entries(sub, pairs, blocked):
    """(primary, replacement, ratio) per pair, from SciPy on the area graph."""
    s, t, w = (a.tolist() for a in sub.graph.to_coo())
    n = sub.graph.node_count
    to_local = {o: i for i, o in enumerate(sub.new_to_original)}
    keys = {frozenset((to_local[a], to_local[b])) for a, b in blocked if a in to_local and b in to_local}
    kept = [(x, y, z) for x, y, z in zip(s, t, w) if frozenset((x, y)) not in keys]
    base = scipy_distances(n, s, t, w)
    now = scipy_distances(n, *zip(*kept)) if kept else np.where(np.eye(n) > 0, 0.0, np.inf)
    out = []
    for u, v in pairs:
        d, e = base[u, v], now[u, v]
        if d == np.inf:
            out.append(None)
        else:
            ratio = math.inf if e == np.inf else (e / d if d > 0 else (1.0 if e == 0 else math.inf))
            out.append((d, e, ratio))
    return out


def check_sampled(result, sub, pairs, blocked):
    expected = expected_entries(sub, pairs, blocked)
    got = result.sampled_fragilities
    assert len(got) == len(pairs)
    m = sub.new_to_original
    for f, (u, v), e in zip(got, pairs, expected):
        if e is None:
            assert f.primary_distance == math.inf and f.primary_path == [] and f.edge_fragilities == []
            continue
        assert f.primary_distance == e[0] and f.primary_path == [m[u], m[v]]
        (x,) = f.edge_fragilities
        assert (x.source, x.target, x.replacement_distance, x.fragility_ratio) == (m[u], m[v], e[1], e[2])
    ratios = sorted(e[2] for e in expected if e is not None and e[2] < math.inf)
    k = len(ratios)
    if k:
        assert (result.fragility_p25, result.fragility_p50, result.fragility_p75, result.fragility_p90,
                result.fragility_p99) == (ratios[25 * k // 100], ratios[k // 2], ratios[75 * k // 100],
                                          ratios[min(9 * k // 10, k - 1)], ratios[min(99 * k // 100, k - 1)])
    return ratios


@pytest.mark.parametrize("seed, od", [(42, 100), (7, 250), (2**64 - 1, 40)])
def test_sampled_pairs_against_scipy(seed, od):
    rng = np.random.default_rng(seed % 1000)
    coords, roads = grid_with_coords(7, 8, rng, extra_cols=2)
    g, arcs = coord_graph(coords, roads)
    ring = [(-0.0005, -0.0005), (-0.0005, 0.0075), (0.0065, 0.0075), (0.0065, -0.0005)]
    sub = tv.extract_subgraph(g, polygon(ring))
    assert sub.graph.node_count == 56
    stack_ = stack(g)
    # Closed roads inside, one half outside the area, one wholly outside, one not a road.
    inner = [(a, b) for a, b, _ in roads if a in sub.new_to_original and b in sub.new_to_original]
    picks = [inner[i] for i in rng.choice(len(inner), 20, replace=False)]
    blocked = picks + [(7, 8), (8, 9), (0, 40)]
    sc = tv.ScenarioConfig()
    sc.baseline = config(ring, od_sample_count=od, seed=seed)
    sc.blocked_edges = blocked
    r = tv.scenario_fragility(*stack_, sc)
    pairs = replay_pairs(56, od, seed)
    check_sampled(r.baseline, sub, pairs, [])
    ratios = check_sampled(r.scenario, sub, pairs, blocked)
    # The closures move only the fragility term.
    mean = sum(ratios) / len(ratios)
    assert r.delta_composite == pytest.approx(0.2 * ((1 - 1 / (1 + mean)) - 0.5), abs=1e-12)
    base = tv.county_fragility_index(*stack_, sc.baseline)
    assert base.composite_index == r.baseline.composite_index
    assert [f.primary_distance for f in base.sampled_fragilities] == \
        [f.primary_distance for f in r.baseline.sampled_fragilities]


def test_zero_distance_pairs():
    # 0 and 1 joined at weight 0 directly and through 2 at weight 0; 3 joined to 0 at weight 0
    # and to 1 at weight 5. Closing (0, 1) keeps 0 <-> 1 at 0 through 2 and 3 <-> 1 goes
    # from 0 to 5; closing (0, 3) cuts 3 off.
    coords = inside(4)
    roads = [(0, 1, 0.0), (1, 2, 0.0), (2, 0, 0.0), (0, 3, 0.0), (3, 1, 5.0)]
    g, _ = coord_graph(coords, roads)
    sc = tv.ScenarioConfig()
    sc.baseline = config(od_sample_count=60)
    sc.blocked_edges = [(0, 1), (0, 3)]
    r = tv.scenario_fragility(*stack(g), sc)
    sub = tv.extract_subgraph(g, polygon(BOX))
    check_sampled(r.scenario, sub, replay_pairs(4, 60, 42), sc.blocked_edges)
    ratios = {(f.primary_path[0], f.primary_path[1]): f.edge_fragilities[0].fragility_ratio
              for f in r.scenario.sampled_fragilities}
    assert ratios[(0, 1)] == 1.0 and ratios[(3, 0)] == math.inf
    assert all(f.edge_fragilities[0].fragility_ratio == 1.0 for f in r.baseline.sampled_fragilities)


def test_large_area_tests_entry_reachability_with_the_fixed_shuffle():
    # A 75 x 75 grid inside (5625 nodes) whose last column has arcs to outside
    # sinks, plus inside nodes whose only arc leads to an outside sink: pairs
    # with one of those are unreachable.
    rows = cols = 75
    rng = np.random.default_rng(5)
    coords, roads = grid_with_coords(rows, cols, rng)
    n_grid = rows * cols
    lonely = 70
    coords = coords + [(0.0305 + 0.0001 * (i % 10), 0.0305 + 0.0001 * (i // 10)) for i in range(lonely)]
    sinks_start = len(coords)
    coords = coords + [(r * 0.001, 0.5) for r in range(rows)]
    one_way = [(r * cols + cols - 1, sinks_start + r) for r in range(rows)]
    one_way += [(n_grid + i, sinks_start + i) for i in range(lonely)]
    g, _ = coord_graph(coords, roads, one_way=one_way)
    ring = [(-0.01, -0.01), (-0.01, 0.1), (0.1, 0.1), (0.1, -0.01)]
    cfg = config(ring, betweenness_samples=20, od_sample_count=30)
    r = tv.county_fragility_index(*stack(g), cfg)
    entries = sorted([r_ * cols + cols - 1 for r_ in range(rows)] + [n_grid + i for i in range(lonely)])
    assert r.entry_point_count == len(entries) and r.subgraph_nodes == n_grid + lonely
    order = list(range(len(entries)))
    MT19937_64(42).shuffle(order)
    head = order[:10]
    tried = reached = 0
    for j in range(len(head)):
        for k in range(j + 1, len(head)):
            if tried == 5:
                break
            tried += 1
            reached += entries[head[j]] < n_grid and entries[head[k]] < n_grid
    access = reached / tried
    assert 0 < access < 1
    # Lonely nodes make the area disconnected: connectivity term 1.
    assert r.algebraic_connectivity == 0.0 and r.kirchhoff_index_value == math.inf
    assert r.composite_index == pytest.approx(composite(0.0, 1.0, 1 - access, 0.5), rel=1e-12)


def test_same_inputs_same_result():
    rng = np.random.default_rng(1)
    coords, roads = grid_with_coords(6, 6, rng)
    g, _ = coord_graph(coords, roads)
    s = stack(g)
    cfg = config([(-1, -1), (-1, 1), (1, 1), (1, -1)], betweenness_samples=10)
    a, b = tv.county_fragility_index(*s, cfg), tv.county_fragility_index(*s, cfg)
    assert a.composite_index == b.composite_index
    assert a.betweenness.edge_scores == pytest.approx(b.betweenness.edge_scores, rel=1e-12)
    sub = tv.extract_subgraph(g, cfg.boundary)
    expected = tv.edge_betweenness(sub.graph, _betweenness_config(10, 42)).edge_scores
    assert a.betweenness.edge_scores == pytest.approx(expected, rel=1e-12)


def _betweenness_config(samples, seed):
    c = tv.BetweennessConfig()
    c.sample_sources = samples
    c.seed = seed
    return c


def test_config_defaults_and_views(isolated):
    c = tv.CountyFragilityConfig()
    assert (c.betweenness_samples, c.od_sample_count, c.seed, c.boundary.vertices) == (0, 100, 42, [])
    w = c.weights
    assert (w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight) == \
        (0.3, 0.25, 0.25, 0.2)
    w.bridge_weight = 0.5
    assert c.weights.bridge_weight == 0.5
    other = tv.CountyFragilityWeights()
    c.weights = other
    other.bridge_weight = 0.9
    assert c.weights.bridge_weight == 0.3
    for field, value in [("od_sample_count", -1), ("seed", -1), ("betweenness_samples", 2.0)]:
        with pytest.raises(TypeError):
            setattr(c, field, value)
    r = isolated("""
import gc, _tovrin as tv
c = tv.CountyFragilityConfig()
w = c.weights
del c
gc.collect()
w.fragility_weight = 0.7
print(w.fragility_weight)
""")
    assert r.stdout.strip() == "0.7", r


def test_result_views_keep_the_result_alive(isolated):
    r = isolated("""
import gc, numpy as np, _tovrin as tv
g = tv.Graph.from_coo(3, [0, 1, 1, 2], [1, 0, 2, 1], [1.0] * 4, np.array([[0, 0], [0.1, 0], [0.2, 0]]))
ch = tv.build_ch(g)
c = tv.CountyFragilityConfig()
p = tv.Polygon(); p.vertices = [tv.Coord(-1, -1), tv.Coord(-1, 1), tv.Coord(1, 1), tv.Coord(1, -1)]
c.boundary = p
res = tv.county_fragility_index(g, ch, tv.ShortcutIndex(ch), c)
a, b = res.sampled_fragilities, res.sampled_fragilities
print(a is not b, len(a) == len(b) > 0, [x.primary_distance for x in a] == [x.primary_distance for x in b])
first, bridges = a[0], res.bridges
del res, a, b
gc.collect()
junk = [tv.CountyFragilityConfig() for _ in range(100)]
print(first.primary_distance > 0, bridges.bridges)
""")
    assert r.returncode == 0 and r.stdout.split("\n")[:2] == ["True True True", "True [(0, 1), (1, 2)]"], r


def test_errors(isolated):
    for cls in ("CountyFragilityResult", "BridgeResult"):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            getattr(tv, cls)()
    g, _ = coord_graph(inside(3), [(0, 1), (1, 2)])
    g, ch, idx = stack(g)
    for i in range(4):
        args = [g, ch, idx, config()]
        args[i] = None
        with pytest.raises(RuntimeError, match="must not be None"):
            tv.county_fragility_index(*args)
    r = isolated(error_probe("""
import numpy as np, _tovrin as tv
g = tv.make_grid_graph(3, 3)
other = tv.build_ch(tv.make_grid_graph(4, 4))
ch = tv.build_ch(g)
c = tv.CountyFragilityConfig()
""", "tv.county_fragility_index(g, ch, tv.ShortcutIndex(other), c)"))
    assert r.stdout.startswith("ValueError county_fragility_index: the shortcut index was built from another"), r
