"""Isolation risk of a location, tiled risk fields and the location GeoJSON text.

The oracle rebuilds the analysis in Python on graphs that lie wholly inside the
study area (so the working graph is the graph itself): SciPy distances, targets
shuffled by the MT19937-64 oracle, and each curve level measured afresh with
the roads of the removed arcs closed in both directions.
"""

import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as t
from oracles import MT19937_64, error_probe, exact_betweenness, min_digraph, random_one_way_grid, scipy_distances
from oracles import unit_grid

INF = float("inf")
SS = t.SelectionStrategy


def graph_of(n, arcs, coords):
    """Graph from (u, v, w) arcs in list order, with (lat, lon) per node."""
    return t.Graph.from_coo(
        n,
        np.array([a[0] for a in arcs], dtype=np.uint32),
        np.array([a[1] for a in arcs], dtype=np.uint32),
        np.array([float(a[2]) for a in arcs]),
        coords=np.array(coords, dtype=np.float64),
    )


def config(lat, lon, strategy=SS.MONTE_CARLO, **fields):
    c = t.LocationFragilityConfig()
    c.center = t.Coord(lat, lon)
    c.strategy = strategy
    for k, v in fields.items():
        setattr(c, k, v)
    return c


def star(arms, weight=10.0, first=None):
    """Centre 0 at (0, 0) and one two-way arm per sector, each in the middle
    of its sector of `arms` equal sectors (node i + 1 in sector i)."""
    coords = [(0.0, 0.0)]
    arcs = []
    for i in range(arms):
        a = math.radians((i + 0.5) * 360.0 / arms)
        coords.append((0.01 * math.cos(a), 0.01 * math.sin(a)))
        arcs += [(0, i + 1, weight), (i + 1, 0, weight)]
    return graph_of(arms + 1, arcs, coords)


def level_view(r):
    return [(lv.k, lv.mean_isolation_risk, lv.std_isolation_risk, lv.p50, lv.p90, sorted(lv.run_values))
            for lv in r.curve]


def result_view(r):
    return (r.isolation_risk, level_view(r), r.auc_normalized, r.baseline_isolation_risk, r.directional_coverage,
            r.directional_fragility, r.directional_asymmetry, r.removal_sequence, r.strategy_used, r.reachable_nodes,
            r.sp_edges_total, r.sp_edges_removed, r.subgraph_nodes, r.subgraph_edges)


# ---------------------------------------------------------------- oracle

class Oracle:
    """The analysis on a graph inside its own study area, centre at node `centre`."""

    def __init__(self, g, centre, cfg):
        src, dst, w = g.to_coo()
        self.n = g.node_count
        self.arcs = list(zip(src.tolist(), dst.tolist(), w.tolist()))
        self.centre = centre
        self.cfg = cfg
        coords = g.node_coordinates()
        d = self.dist()
        self.baseline = d
        self.targets = [v for v in range(self.n) if v != centre and d[v] < INF]
        self.targets = shuffle(self.targets, cfg.seed)[: cfg.sample_count]
        c = cfg.center
        self.bins = [sector(c.lat, c.lon, *coords[v], cfg.angular_bins) for v in self.targets]
        self.candidates = []
        for u, v, x in self.arcs:
            if d[u] < INF and d[v] < INF and abs(d[u] + x - d[v]) < 1e-6 * max(1.0, d[u], d[v]):
                self.candidates.append((u, v))

    def dist(self, closed=()):
        closed = {key(u, v) for u, v in closed}
        kept = [a for a in self.arcs if key(a[0], a[1]) not in closed]
        if not kept:
            d = np.full(self.n, INF)
            d[self.centre] = 0.0
            return d
        return np.atleast_2d(scipy_distances(self.n, [a[0] for a in kept], [a[1] for a in kept],
                                             [a[2] for a in kept], sources=[self.centre]))[0]

    def evaluate(self, closed):
        cur = self.dist(closed)
        bins = self.cfg.angular_bins
        sums, counts = [0.0] * bins, [0] * bins
        reach = lost = connected = 0
        total = 0.0
        for tgt, b in zip(self.targets, self.bins):
            if self.baseline[tgt] == INF:
                continue
            reach += 1
            if cur[tgt] == INF:
                lost += 1
                continue
            ratio = min(6.0, cur[tgt] / max(self.baseline[tgt], 1.0))
            sums[b] += ratio
            total += ratio
            counts[b] += 1
            connected += 1
        if reach == 0:
            return 0.0, [0.0] * bins, 0.0
        disc = lost / reach
        infl = 1.0 if connected == 0 else min(1.0, (total / connected - 1.0) / 5.0)
        uncovered = 1.0 - sum(1 for c in counts if c) / bins
        risk = min(1.0, max(0.0, 0.3 * infl + 0.5 * disc + 0.2 * uncovered))
        return risk, [s / c - 1.0 if c else 0.0 for s, c in zip(sums, counts)], uncovered


def key(u, v):
    return (min(u, v), max(u, v))


def shuffle(items, seed):
    items = list(items)
    MT19937_64(seed).shuffle(items)
    return items


def sector(lat1, lon1, lat2, lon2, bins):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dl = math.radians(lon2 - lon1)
    theta = math.atan2(math.cos(p2) * math.sin(dl), math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl))
    if theta < 0:
        theta += 2 * math.pi
    return int(theta / (2 * math.pi / bins)) % bins


def grid_area(rows=7, cols=7, seed=3, dearer_twins=False):
    """A grid of roads 0.001 degrees apart with integer weights, some roads
    one-way, some doubled by a parallel arc, and a zero-weight two-way road
    next to the centre (two candidate arcs with one road key). With
    `dearer_twins`, some roads get a dearer parallel arc listed before theirs."""
    rng = np.random.default_rng(seed)
    coords = [(49.6 + 0.001 * (i // cols), 6.1 + 0.001 * (i % cols)) for i in range(rows * cols)]
    arcs = []
    centre = (rows // 2) * cols + cols // 2
    for r in range(rows):
        for c in range(cols):
            v = r * cols + c
            for dr, dc in ((0, 1), (1, 0)):
                if r + dr < rows and c + dc < cols:
                    u = (r + dr) * cols + c + dc
                    w = float(rng.integers(1, 4))
                    if {u, v} == {centre, centre + 1}:
                        w = 0.0
                    kind = rng.integers(0, 6) if w else 1
                    if kind == 3 and dearer_twins:
                        arcs.append((v, u, w + 2.0))
                    if kind == 0:
                        arcs.append((v, u, w))  # one-way
                    else:
                        arcs += [(v, u, w), (u, v, w)]
                    if kind == 2:
                        arcs.append((v, u, w))  # parallel arc
    return graph_of(rows * cols, arcs, coords), centre, coords[centre]


# ---------------------------------------------------------------- tests

def test_config_defaults_and_references():
    c = t.LocationFragilityConfig()
    assert (c.center.lat, c.center.lon) == (0.0, 0.0)
    assert (c.radius_meters, c.angular_bins, c.sample_count) == (80467.0, 8, 200)
    assert c.removal_fraction == 0.10000000149011612
    assert c.strategy == SS.MONTE_CARLO
    assert (c.monte_carlo_runs, c.betweenness_samples, c.seed) == (20, 100, 42)
    s = c.strategy
    c.strategy = SS.GREEDY_FRAGILITY
    assert s == SS.GREEDY_FRAGILITY
    c.center.lat = 40.0
    assert c.center.lat == 40.0
    with pytest.raises(TypeError):
        c.strategy = 1
    with pytest.raises(TypeError):
        c.angular_bins = -1
    assert SS(7).name == "???" and SS.MONTE_CARLO != 2
    for cls in (t.LocationKLevel, t.LocationFragilityResult, t.TileResult, t.TiledFragilityResult):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            cls()


def isolated_centre():
    # node 0 at the point has no arcs; the others form a cycle
    return graph_of(4, [(1, 2, 1), (2, 3, 1), (3, 1, 1)], [(0, 0), (0.001, 0), (0, 0.001), (-0.001, 0)])


def detour_outside():
    # 0 reaches 1 only through node 2, far outside the area; node 3 is cut off
    return graph_of(4, [(0, 2, 1), (2, 1, 1)], [(0, 0), (0.001, 0), (5.0, 5.0), (0, 0.001)])


@pytest.mark.parametrize("make, subgraph_nodes, reachable", [
    (lambda: graph_of(2, [(0, 1, 1), (1, 0, 1)], [(0, 0), (0, 0.001)]), 0, 0),  # fewer than 3 nodes
    (isolated_centre, 4, 1),
    (detour_outside, 3, 2),  # reaches a node, but no arc of the area lies on a shortest path
], ids=["two nodes", "isolated centre", "no candidates"])
@pytest.mark.parametrize("strategy", [SS.GREEDY_BETWEENNESS, SS.GREEDY_FRAGILITY])
def test_early_returns(make, subgraph_nodes, reachable, strategy):
    g = make()
    r = t.location_fragility(g, t.build_ch(g), config(0, 0, strategy, radius_meters=2000.0))
    assert r.strategy_used == strategy
    assert (r.subgraph_nodes, r.reachable_nodes, r.sp_edges_total, r.sp_edges_removed) == (subgraph_nodes, reachable, 0, 0)
    assert r.curve == [] and r.removal_sequence == [] and r.directional_fragility == []
    assert (r.isolation_risk, r.directional_coverage) == (0.0, 0.0)


def test_star_hand_computed_all_strategies():
    # Each removed arm loses one target and its sector: 0.5/8 + 0.2/8 per arm.
    g = star(8)
    ch = t.build_ch(g)
    one, two = 0.5 / 8 + 0.2 / 8, 0.5 * 2 / 8 + 0.2 * 2 / 8
    mc = t.location_fragility(g, ch, config(0, 0, SS.MONTE_CARLO, removal_fraction=0.25, monte_carlo_runs=5))
    assert [lv.k for lv in mc.curve] == [2, 1, 0]
    assert [lv.mean_isolation_risk for lv in mc.curve] == pytest.approx([two, one, 0.0])
    assert all(lv.std_isolation_risk == pytest.approx(0.0, abs=1e-15) and len(lv.run_values) == 5 for lv in mc.curve)
    assert mc.removal_sequence == []
    for strategy in (SS.GREEDY_BETWEENNESS, SS.GREEDY_FRAGILITY):
        r = t.location_fragility(g, ch, config(0, 0, strategy, removal_fraction=0.25))
        assert r.removal_sequence == [(0, 1), (0, 2)]  # all equal: the first listed arcs
        levels = [(lv.k, lv.mean_isolation_risk) for lv in r.curve]
        if strategy == SS.GREEDY_FRAGILITY:
            assert levels == [(0, 0.0), (1, pytest.approx(one)), (2, pytest.approx(two))]
        else:
            assert levels == [(2, pytest.approx(two)), (1, pytest.approx(one)), (0, 0.0)]
    for r in (mc, t.location_fragility(g, ch, config(0, 0, SS.GREEDY_FRAGILITY, removal_fraction=0.25))):
        assert (r.reachable_nodes, r.sp_edges_total, r.sp_edges_removed, r.subgraph_nodes) == (9, 8, 2, 9)
        assert r.isolation_risk == pytest.approx(two) and r.baseline_isolation_risk == 0.0
        assert r.auc_normalized == pytest.approx((two + one) / 3)
        assert r.directional_coverage == 0.75
        assert r.directional_fragility == [0.0] * 8 and r.directional_asymmetry == 0.0


@pytest.mark.parametrize("bad, linked", [
    ((math.nan, 0.0), False), ((0.0, math.nan), True), ((math.nan, math.nan), False), ((INF, 0.0), True),
    ((0.0, -INF), False),
])
@pytest.mark.parametrize("strategy", [SS.MONTE_CARLO, SS.GREEDY_BETWEENNESS, SS.GREEDY_FRAGILITY])
def test_a_node_without_a_usable_coordinate_is_never_the_nearest(bad, linked, strategy):
    # star(4) with a node 0 in front whose coordinate is NaN or infinite, on
    # its own or linked to the star's centre: it is no place, so the analysis
    # is the star's own, its ids one higher.
    arms = star(4)
    src, dst, w = arms.to_coo()
    arcs = [(int(u) + 1, int(v) + 1, x) for u, v, x in zip(src, dst, w)] + ([(0, 1, 1.0), (1, 0, 1.0)] if linked else [])
    g = graph_of(6, arcs, [bad] + arms.node_coordinates().tolist())
    cfg = config(0.001, 0.0, strategy, removal_fraction=0.5, monte_carlo_runs=4)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    expected = t.location_fragility(arms, t.build_ch(arms), cfg)
    assert r.reachable_nodes == 5
    assert r.removal_sequence == [(u + 1, v + 1) for u, v in expected.removal_sequence]
    assert result_view(r)[:7] + result_view(r)[8:] == result_view(expected)[:7] + result_view(expected)[8:]


def test_north_is_sector_zero_and_ties_go_to_the_first_listed():
    # Node 1 due north, node 2 east; each reachable directly (10) or through
    # the other (20). Closing either direct arc doubles one distance: a tie
    # that the first listed arc (0 -> 1) wins, inflating sector 0 only.
    g = graph_of(3, [(0, 1, 10), (0, 2, 10), (1, 2, 10), (2, 1, 10)], [(0, 0), (0.01, 0), (-0.001, 0.01)])
    r = t.location_fragility(g, t.build_ch(g), config(0, 0, SS.GREEDY_FRAGILITY, removal_fraction=0.5))
    assert r.removal_sequence == [(0, 1)]
    risk = 0.3 * ((2.0 + 1.0) / 2 - 1) / 5 + 0.2 * 6 / 8
    assert r.isolation_risk == pytest.approx(risk)
    assert r.directional_fragility == [1.0, 0, 0, 0, 0, 0, 0, 0]
    assert r.directional_asymmetry == 1.0 and r.directional_coverage == 0.25
    # clockwise: the east target sits in sector 2 of 8 and sector 1 of 4
    r4 = t.location_fragility(g, t.build_ch(g), config(0, 0, SS.GREEDY_FRAGILITY, removal_fraction=0.5,
                                                        angular_bins=4))
    assert r4.directional_coverage == 0.5 and r4.directional_fragility == [1.0, 0, 0, 0]


@pytest.mark.parametrize("fraction, k", [
    (0.1, 1),  # 10 x 0.1 is exactly 1 in single precision (2 in double)
    (0.0, 1), (0.35, 4), (1.0, 10), (1.5, 10), (-0.5, 10), (INF, 10), (-INF, 10),
    (math.nan, 10),  # as a fraction below 0: every arc
])
def test_removal_count(fraction, k):
    g = star(10)
    r = t.location_fragility(g, t.build_ch(g), config(0, 0, SS.GREEDY_BETWEENNESS, removal_fraction=fraction))
    assert (r.sp_edges_total, r.sp_edges_removed, len(r.curve)) == (10, k, k + 1)


@pytest.mark.parametrize("field, value, message", [
    ("angular_bins", "0", "angular_bins must be positive"),
    # an impossible study area is refused, not reported as a place with nothing at risk
    ("radius_meters", "math.nan", "radius_meters must be positive and finite"),
    ("radius_meters", "math.inf", "radius_meters must be positive and finite"),
    ("radius_meters", "-math.inf", "radius_meters must be positive and finite"),
    ("radius_meters", "0.0", "radius_meters must be positive and finite"),
    ("radius_meters", "-500.0", "radius_meters must be positive and finite"),
])
def test_bad_configuration_raises(isolated, field, value, message):
    setup = f"""
        import math, numpy as np, _tovrin as t
        g = t.Graph.from_coo(3, np.array([0, 1], np.uint32), np.array([1, 2], np.uint32), np.array([1.0, 1.0]),
                             coords=np.array([[0, 0], [0, 0.001], [0, 0.002]], dtype=np.float64))
        ch = t.build_ch(g)
        c = t.LocationFragilityConfig()
        c.{field} = {value}
        tc = t.TileConfig(); tc.max_lat = 0.1; tc.max_lon = 0.1; tc.location_config = c
    """
    for who, call, field in (("location_fragility", "t.location_fragility(g, ch, c)", ""),
                             ("tiled_fragility_analysis", "t.tiled_fragility_analysis(g, ch, tc)", "location_config.")):
        out = isolated(error_probe(setup, call))
        assert out.returncode == 0, out.stderr
        assert out.stdout == f"ValueError {who}: {field}{message}\n", out.stdout


@pytest.mark.parametrize("lat, lon", [(math.nan, 0.0), (0.0, math.nan), (INF, 0.0), (0.0, -INF)])
def test_center_must_be_finite(lat, lon):
    g = star(4)
    ch = t.build_ch(g)
    with pytest.raises(ValueError) as e:
        t.location_fragility(g, ch, config(lat, lon))
    assert str(e.value) == f"location_fragility: center.{'lat' if not math.isfinite(lat) else 'lon'} must be finite"
    # Tiles bring their own centres: the shared configuration's is never used.
    tc = t.TileConfig()
    tc.max_lat = tc.max_lon = 0.001
    tc.tile_size_meters = 1000.0
    tc.location_config = config(lat, lon, radius_meters=2000.0)
    tile = t.tiled_fragility_analysis(g, ch, tc).tiles[0]
    direct = t.location_fragility(g, ch, config(tile.center.lat, tile.center.lon, radius_meters=2000.0))
    assert result_view(tile.fragility) == result_view(direct) and direct.reachable_nodes == 5


def test_hierarchy_of_another_graph_raises():
    g, other = star(4), star(5)
    with pytest.raises(ValueError):
        t.location_fragility(g, t.build_ch(other), config(0, 0))
    with pytest.raises(RuntimeError):
        t.location_fragility(g, None, config(0, 0))


@pytest.mark.parametrize("seed", [3, 11])
def test_monte_carlo_levels_against_recomputed_distances(seed):
    g, centre, (lat, lon) = grid_area(seed=seed)
    cfg = config(lat, lon, SS.MONTE_CARLO, removal_fraction=0.2, monte_carlo_runs=6, sample_count=30, seed=seed)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    o = Oracle(g, centre, cfg)
    K = math.ceil(len(o.candidates) * 0.2)
    assert (r.sp_edges_total, r.sp_edges_removed) == (len(o.candidates), K)
    runs = []
    for run in range(6):
        order = shuffle(o.candidates, seed + run)
        runs.append([o.evaluate(order[: K - j])[0] for j in range(K + 1)])
    for j, lv in enumerate(r.curve):
        assert lv.k == K - j
        assert sorted(lv.run_values) == pytest.approx(sorted(run[j] for run in runs), abs=1e-12)
    # the sectors after the removals are those of run 0's order
    risk, bins, uncovered = o.evaluate(shuffle(o.candidates, seed)[:K])
    assert r.directional_fragility == pytest.approx(bins, abs=1e-12)
    assert r.directional_coverage == pytest.approx(1 - uncovered)


@pytest.mark.parametrize("seed, dearer_twins", [(3, False), (5, False), (3, True), (5, True)])
def test_greedy_betweenness_curve_against_recomputed_distances(seed, dearer_twins):
    g, centre, (lat, lon) = grid_area(seed=seed, dearer_twins=dearer_twins)
    cfg = config(lat, lon, SS.GREEDY_BETWEENNESS, removal_fraction=0.3, sample_count=25, seed=seed,
                 betweenness_samples=20)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    o = Oracle(g, centre, cfg)
    K = r.sp_edges_removed
    assert K == math.ceil(len(o.candidates) * np.float32(0.3)) and len(r.removal_sequence) == K
    assert set(r.removal_sequence) <= set(o.candidates)
    # the K candidates of highest betweenness, highest first; a pair's score is
    # what its arcs received, whichever parallel arc is listed first
    bc = t.BetweennessConfig()
    bc.sample_sources, bc.seed, bc.deterministic = 20, seed, True
    score = {}
    for (u, v, _), x in zip(o.arcs, t.edge_betweenness(g, bc).edge_scores):
        score[(u, v)] = score.get((u, v), 0.0) + x
    ranked = [score[p] for p in r.removal_sequence]
    assert all(a >= b - 1e-9 * max(1.0, a) for a, b in zip(ranked, ranked[1:]))
    # each level closes a road of its own; the arcs of the closed roads
    # (parallel arcs, the zero-weight road's other direction) are passed over
    closed = {key(*p) for p in r.removal_sequence}
    assert len(closed) == K
    left = [score[p] for p in o.candidates if key(*p) not in closed]
    assert all(x <= ranked[-1] + 1e-9 * max(1.0, x) for x in left)
    for j, lv in enumerate(r.curve):
        assert lv.k == K - j
        assert lv.run_values == [lv.mean_isolation_risk]
        assert lv.mean_isolation_risk == pytest.approx(o.evaluate(r.removal_sequence[: K - j])[0], abs=1e-12)


def greedy_fragility_replay(o, K):
    """Level by level, the first candidate of highest risk among those whose
    road no earlier level closed; once every candidate road is closed the
    state, and its risk, stay as they are."""
    remaining, removed, risks_by_level = list(o.candidates), [], []
    for _ in range(K):
        if not remaining:
            risks_by_level.append(risks_by_level[-1])
            continue
        risks = [o.evaluate(removed + [c])[0] for c in remaining]
        best = max(range(len(risks)), key=lambda i: (risks[i], -i))
        removed.append(remaining[best])
        risks_by_level.append(risks[best])
        remaining = [c for c in remaining if key(*c) != key(*removed[-1])]
    return removed, risks_by_level


@pytest.mark.parametrize("seed, one_way", [(1, 0.0), (2, 0.0), (3, 0.5), (4, 0.5)])
def test_greedy_betweenness_on_decimal_weights_ranks_by_exact_scores(seed, one_way):
    # Decimal weights: routes whose lengths tie only up to rounding all carry
    # their share, so the order follows the scores of exact arithmetic.
    rows = cols = 6
    arcs = random_one_way_grid(np.random.default_rng(seed), rows, cols, one_way, unit=10)
    coords = [(49.6 + 0.001 * (i // cols), 6.1 + 0.001 * (i % cols)) for i in range(rows * cols)]
    centre = (rows // 2) * cols + cols // 2
    g = graph_of(rows * cols, arcs, coords)
    cfg = config(*coords[centre], SS.GREEDY_BETWEENNESS, removal_fraction=1.0, sample_count=25, seed=seed)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    o = Oracle(g, centre, cfg)
    edge, _ = exact_betweenness(g, range(g.node_count))
    score = {(u, v): x for (u, v, _), x in zip(o.arcs, edge)}
    assert sorted(r.removal_sequence) == sorted(o.candidates)
    ranked = [score[p] for p in r.removal_sequence]
    assert all(a >= b - 1e-9 for a, b in zip(ranked, ranked[1:]))


def test_greedy_fragility_against_sequential_choice():
    g, centre, (lat, lon) = grid_area(rows=5, cols=5, seed=7)
    cfg = config(lat, lon, SS.GREEDY_FRAGILITY, removal_fraction=0.15, sample_count=15, seed=9)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    removed, expected = greedy_fragility_replay(Oracle(g, centre, cfg), r.sp_edges_removed)
    assert r.removal_sequence == removed
    assert [lv.mean_isolation_risk for lv in r.curve] == pytest.approx([0.0] + expected, abs=1e-12)


# A 6 x 6 grid of unit two-way roads around node 14 at (0.004, 0.004): every
# betweenness ties with many others, and each shortest-path arc has a parallel
# twin when `twins` is set. With removal_fraction 1 there are more levels than
# candidate roads.
@pytest.mark.parametrize("twins", [False, True])
@pytest.mark.parametrize("fraction", [0.3, 1.0])
def test_greedy_betweenness_levels_close_a_new_road_each(twins, fraction):
    # Replay: each level takes a candidate of highest betweenness (NetworkX)
    # among those whose road no earlier level closed; level k has the roads of
    # the first k levels closed, all of them at levels past the last one.
    g = unit_grid(6, twins)
    cfg = config(0.004, 0.004, SS.GREEDY_BETWEENNESS, radius_meters=2000.0, removal_fraction=fraction,
                 betweenness_samples=0)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    o = Oracle(g, 14, cfg)
    score = nx.edge_betweenness_centrality(min_digraph(o.n, o.arcs), normalized=False, weight="weight")
    seq = r.removal_sequence
    closed = set()
    for pick in seq:
        best = max(score[c] for c in o.candidates if key(*c) not in closed)
        assert pick in o.candidates and key(*pick) not in closed
        assert score[pick] == pytest.approx(best, rel=1e-9)
        closed.add(key(*pick))
    K = r.sp_edges_removed
    assert K == math.ceil(len(o.candidates) * np.float32(fraction))
    assert len(seq) == min(K, len({key(*c) for c in o.candidates}))
    for j, lv in enumerate(r.curve):
        assert (lv.k, lv.run_values) == (K - j, [lv.mean_isolation_risk])
        assert lv.mean_isolation_risk == pytest.approx(o.evaluate(seq[:K - j])[0], abs=1e-12)
    assert r.isolation_risk == r.curve[0].mean_isolation_risk
    risk, bins, uncovered = o.evaluate(seq)
    assert r.directional_fragility == pytest.approx(bins, abs=1e-12)
    assert r.directional_coverage == pytest.approx(1 - uncovered)


@pytest.mark.parametrize("twins", [False, True])
@pytest.mark.parametrize("fraction", [0.2, 1.0])
def test_greedy_fragility_levels_close_a_new_road_each(twins, fraction):
    g = unit_grid(6, twins)
    cfg = config(0.004, 0.004, SS.GREEDY_FRAGILITY, radius_meters=2000.0, removal_fraction=fraction)
    r = t.location_fragility(g, t.build_ch(g), cfg)
    o = Oracle(g, 14, cfg)
    K = r.sp_edges_removed
    assert K == math.ceil(len(o.candidates) * np.float32(fraction))
    removed, expected = greedy_fragility_replay(o, K)
    assert r.removal_sequence == removed
    assert len(removed) == min(K, len({key(*c) for c in o.candidates}))
    assert [lv.k for lv in r.curve] == list(range(K + 1))
    assert [lv.mean_isolation_risk for lv in r.curve] == pytest.approx([0.0] + expected, abs=1e-12)


def test_one_way_roads_never_shorter_than_baseline():
    # one-way ring 0 -> 1 -> ... -> 5 -> 0 with chords back towards 0; a
    # restore must never open the reverse direction of a one-way road
    coords = [(0.001 * math.cos(i), 0.001 * math.sin(i)) for i in range(6)]
    arcs = [(i, (i + 1) % 6, 1.0) for i in range(6)] + [(3, 0, 1.0), (4, 1, 2.0)]
    g = graph_of(6, arcs, coords)
    for strategy in (SS.MONTE_CARLO, SS.GREEDY_BETWEENNESS, SS.GREEDY_FRAGILITY):
        cfg = config(*coords[0], strategy, removal_fraction=1.0, monte_carlo_runs=8)
        r = t.location_fragility(g, t.build_ch(g), cfg)
        assert all(x >= 0.0 for lv in r.curve for x in lv.run_values)
        intact = [lv for lv in r.curve if lv.k == 0][0]
        if strategy != SS.GREEDY_FRAGILITY:
            assert intact.mean_isolation_risk == pytest.approx(0.2 * (1 - len(set(
                sector(*coords[0], *coords[v], 8) for v in range(1, 6))) / 8))
        assert r.directional_fragility and min(r.directional_fragility) >= 0.0


def test_same_results_with_one_and_many_threads():
    g, centre, (lat, lon) = grid_area(rows=9, cols=9, seed=4)
    ch = t.build_ch(g)
    cfgs = [config(lat, lon, SS.MONTE_CARLO, removal_fraction=0.2, monte_carlo_runs=12),
            config(lat, lon, SS.GREEDY_BETWEENNESS, removal_fraction=0.3, betweenness_samples=0),
            config(lat, lon, SS.GREEDY_FRAGILITY, removal_fraction=0.05)]
    tc = t.TileConfig()
    tc.min_lat, tc.max_lat, tc.min_lon, tc.max_lon = 49.6, 49.608, 6.1, 6.108
    tc.tile_size_meters = 300.0
    tc.location_config = config(0, 0, SS.MONTE_CARLO, radius_meters=400.0, monte_carlo_runs=4)
    before = t.max_threads()
    try:
        views = []
        for threads in (1, max(4, before)):
            t.set_max_threads(threads)
            views.append(([result_view(t.location_fragility(g, ch, c)) for c in cfgs],
                          [result_view(x.fragility) for x in t.tiled_fragility_analysis(g, ch, tc).tiles]))
        assert views[0] == views[1]
    finally:
        t.set_max_threads(before)


# ---------------------------------------------------------------- tiles

def test_tiles_each_equal_a_direct_call():
    g, centre, (lat, lon) = grid_area(rows=9, cols=9, seed=2)
    ch = t.build_ch(g)
    tc = t.TileConfig()
    tc.min_lat, tc.max_lat, tc.min_lon, tc.max_lon = 49.6, 49.608, 6.1, 6.108
    tc.tile_size_meters = 300.0
    tc.location_config = config(0, 0, SS.GREEDY_BETWEENNESS, radius_meters=400.0, removal_fraction=0.3)
    f = t.tiled_fragility_analysis(g, ch, tc)
    dlat = 300.0 / 111320
    dlon = 300.0 / (111320 * math.cos(math.radians(49.604)))
    assert (f.rows, f.cols) == (math.ceil(0.008 / dlat), math.ceil(0.008 / dlon)) == (3, 2)
    risks = []
    for idx, tile in enumerate(f.tiles):
        i, j = divmod(idx, f.cols)
        assert (tile.center.lat, tile.center.lon) == pytest.approx((49.6 + (i + 0.5) * dlat, 6.1 + (j + 0.5) * dlon))
        direct = t.location_fragility(g, ch, config(tile.center.lat, tile.center.lon, SS.GREEDY_BETWEENNESS,
                                                    radius_meters=400.0, removal_fraction=0.3))
        assert result_view(tile.fragility) == result_view(direct)
        risks.append(direct.isolation_risk)
    assert f.mean_isolation_risk == pytest.approx(sum(risks) / len(risks))
    assert f.max_isolation_risk == max(risks) and f.min_isolation_risk == min(risks)
    hot = f.tiles[risks.index(max(risks))].center
    assert (f.max_risk_location.lat, f.max_risk_location.lon) == (hot.lat, hot.lon)
    assert tc.location_config.center.lat == 0.0  # the shared configuration is not changed


@pytest.mark.parametrize("box, size, rows, cols", [
    ((10.0, 10.5, 20.0, 20.0), 16000.0, 4, 1),  # 0.5 degrees / (16 km / 111.32 km) = 3.48
    ((10.0, 10.0, 20.0, 20.0), 16000.0, 1, 1),  # degenerate box: one tile
    ((10.0, 10.01, 20.0, 20.01), 16000.0, 1, 1),  # smaller than one tile
])
def test_tile_grid_shape_and_empty_field(box, size, rows, cols):
    g = star(4)  # near (0, 0): no tile has any network
    tc = t.TileConfig()
    tc.min_lat, tc.max_lat, tc.min_lon, tc.max_lon = box
    tc.tile_size_meters = size
    tc.location_config = config(0, 0, radius_meters=1000.0)
    f = t.tiled_fragility_analysis(g, t.build_ch(g), tc)
    assert (f.rows, f.cols, len(f.tiles)) == (rows, cols, rows * cols)
    first = f.tiles[0].center
    assert first.lat == pytest.approx(box[0] + 0.5 * size / 111320)
    assert (f.max_isolation_risk, f.min_isolation_risk, f.mean_isolation_risk) == (0.0, 0.0, 0.0)
    assert (f.max_risk_location.lat, f.max_risk_location.lon) == (0.0, 0.0)


@pytest.mark.parametrize("assign", [
    "tc.max_lat = -1.0", "tc.max_lon = -1.0", "tc.min_lat = math.nan", "tc.max_lon = math.inf",
    "tc.tile_size_meters = 0.0", "tc.tile_size_meters = -5.0", "tc.tile_size_meters = math.nan",
    "tc.tile_size_meters = math.inf", "tc.min_lat, tc.max_lat, tc.max_lon = -80.0, 80.0, 170.0; tc.tile_size_meters = 1e-3",
])
def test_invalid_tile_configurations_raise(isolated, assign):
    setup = f"""
        import math, numpy as np, _tovrin as t
        g = t.Graph.from_coo(3, np.array([0, 1], np.uint32), np.array([1, 2], np.uint32), np.array([1.0, 1.0]),
                             coords=np.array([[0, 0], [0, 0.001], [0, 0.002]], dtype=np.float64))
        ch = t.build_ch(g)
        tc = t.TileConfig(); tc.max_lat = 0.1; tc.max_lon = 0.1
        {assign}
    """
    out = isolated(error_probe(setup, "t.tiled_fragility_analysis(g, ch, tc)"))
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("ValueError"), out.stdout


# ---------------------------------------------------------------- text forms

def test_repr_golden():
    g = star(8)
    r = t.location_fragility(g, t.build_ch(g), config(0, 0, SS.GREEDY_BETWEENNESS, removal_fraction=0.25))
    assert repr(r) == "LocationFragilityResult(isolation_risk=0.175000, reachable=9, sp_edges=8)"


def test_curve_levels_keep_the_result_alive():
    g = star(4)
    r = t.location_fragility(g, t.build_ch(g), config(0, 0, removal_fraction=0.5, monte_carlo_runs=3))
    levels = r.curve
    tiles_cfg = t.TileConfig()
    loc = tiles_cfg.location_config
    del r, tiles_cfg
    assert [lv.k for lv in levels] == [2, 1, 0] and len(levels[0].run_values) == 3
    assert loc.angular_bins == 8


def test_betweenness_ranking_does_not_follow_the_thread_count():
    # A 60 x 60 grid has many arcs of near-equal betweenness, which a change in
    # the scores' last bits would reorder; the whole ranking (every candidate
    # removed) must not depend on the thread count.
    rows = cols = 60
    rng = np.random.default_rng(1)
    coords = [(49.6 + 0.001 * (i // cols), 6.1 + 0.001 * (i % cols)) for i in range(rows * cols)]
    arcs = []
    for r in range(rows):
        for c in range(cols):
            v = r * cols + c
            for u in ([v + 1] if c + 1 < cols else []) + ([v + cols] if r + 1 < rows else []):
                w = float(rng.integers(1, 10))
                arcs += [(v, u, w), (u, v, w)]
    g = graph_of(rows * cols, arcs, coords)
    ch = t.build_ch(g)
    cfg = config(*coords[30 * cols + 30], SS.GREEDY_BETWEENNESS, removal_fraction=1.0)
    before = t.max_threads()
    try:
        seen = []
        for threads in (1, max(8, before), 1):
            t.set_max_threads(threads)
            seen.append(result_view(t.location_fragility(g, ch, cfg)))
        assert seen[0] == seen[1] == seen[2]
    finally:
        t.set_max_threads(before)
