"""Graph simplification: degree-2 chain contraction, hierarchy-level pruning,
the degradation estimate, edge polylines with Douglas-Peucker, snap quality."""

import heapq
import math
import os

import networkx as nx
import numpy as np
import pytest

import _tovrin
from oracles import MT19937_64, csr_arcs, scipy_distances
from test_ch_file import read_tvch

INF = math.inf


def graph(n, arcs, coords=None):
    """Graph from (source, target, weight) arcs; within a source the list order is kept."""
    s = [a for a, _, _ in arcs]
    t = [b for _, b, _ in arcs]
    w = [float(x) for _, _, x in arcs]
    if coords is None:
        return _tovrin.Graph.from_coo(n, s, t, w)
    return _tovrin.Graph.from_coo(n, s, t, w, np.asarray(coords, dtype=float))


def two_way(edges):
    return [a for u, v, w in edges for a in ((u, v, w), (v, u, w))]


def config(**fields):
    c = _tovrin.SimplificationConfig()
    for k, v in fields.items():
        setattr(c, k, v)
    return c


def contract(g, **fields):
    fields.setdefault("preserve_bridges", False)
    return _tovrin.simplify_graph(g, None, None, config(**fields))


def arcs_of(g):
    s, t, w = g.to_coo()
    return list(zip(s.tolist(), t.tolist(), w.tolist()))


# --- degree-2 chain contraction ------------------------------------------------

CHAIN_CASES = {
    "two-way path": (4, two_way([(0, 1, 1), (1, 2, 2), (2, 3, 3)]), [0, 3], [(0, 1, 6), (1, 0, 6)]),
    "one-way path": (4, [(0, 1, 1), (1, 2, 2), (2, 3, 3)], [0, 3], [(0, 1, 6)]),
    "alternating directions": (3, [(0, 1, 1), (2, 1, 1)], [0, 2], []),
    "loop through a hub": (
        5, two_way([(0, 1, 1), (1, 2, 1), (2, 0, 1), (0, 3, 1), (0, 4, 1)]), [0, 3, 4],
        [(0, 1, 1), (0, 2, 1), (1, 0, 1), (2, 0, 1)]),
    "isolated ring and isolated node": (6, [(0, 1, 1), (1, 2, 1), (2, 0, 1), (4, 5, 1)], [4, 5, 3], [(0, 1, 1)]),
    "two chains between the same ends": (
        6, [(0, 1, 1), (1, 3, 1), (0, 2, 5), (2, 3, 5), (0, 4, 1), (3, 5, 1)], [0, 3, 4, 5],
        [(0, 2, 1), (0, 1, 2), (0, 1, 10), (1, 3, 1)]),
    "self-loop beside one neighbour": (
        4, two_way([(0, 1, 1), (0, 2, 1), (0, 3, 1)]) + [(1, 1, 7)], [0, 2, 3],
        [(0, 1, 1), (0, 2, 1), (1, 0, 1), (2, 0, 1)]),
    "parallel arcs: the first counts": (3, [(0, 1, 5), (0, 1, 1), (1, 2, 2)], [0, 2], [(0, 1, 7)]),
    "empty graph": (0, [], [], []),
}


@pytest.mark.parametrize("case", CHAIN_CASES.values(), ids=CHAIN_CASES.keys())
def test_chain_cases(case):
    n, arcs, new_to_original, expected = case
    r = contract(graph(n, arcs))
    assert r.new_to_original == new_to_original
    assert arcs_of(r.graph) == expected
    assert (r.original_nodes, r.original_edges) == (n, len(arcs))
    assert (r.simplified_nodes, r.simplified_edges) == (len(new_to_original), len(expected))


def test_protected_bridge_ends_keep_a_path():
    g = graph(4, two_way([(0, 1, 1), (1, 2, 2), (2, 3, 3)]))
    r = _tovrin.simplify_graph(g)
    (stage,) = r.degradation.stages
    assert (stage.stage_name, stage.nodes_before, stage.nodes_after, stage.edges_before, stage.edges_after) == (
        "degree2_contraction", 4, 4, 6, 6)
    assert r.new_to_original == [0, 1, 2, 3]


def test_protected_node_ends_chains():
    # two triangles joined by the path 0 - 3 - 4 - 5: node 4 bends the road but ends two bridges
    edges = [(0, 1, 1), (1, 2, 1), (2, 0, 1), (0, 3, 2), (3, 4, 3), (4, 5, 4), (5, 6, 1), (6, 7, 1), (7, 5, 1)]
    g = graph(8, two_way(edges))
    kept = _tovrin.simplify_graph(g)
    assert kept.new_to_original == [0, 3, 4, 5]  # the triangles are loops and vanish
    assert arcs_of(kept.graph) == [(0, 1, 2), (1, 0, 2), (1, 2, 3), (2, 1, 3), (2, 3, 4), (3, 2, 4)]
    merged = contract(g)
    assert merged.new_to_original == [0, 5] and arcs_of(merged.graph) == [(0, 1, 9), (1, 0, 9)]


def chain_graph(seed, hubs=12, coords=True, dyadic=False):
    """Random two-way hub graph whose roads are subdivided into chains of 0-4
    bend nodes, with distinct coordinates and integer weights (or multiples of
    1/1024, exact in any summation order and practically free of ties)."""
    rng = np.random.default_rng(seed)
    roads = {tuple(sorted(rng.choice(hubs, 2, replace=False))) for _ in range(3 * hubs)}
    n, edges = hubs, []
    for a, b in sorted(roads):
        path = [a] + list(range(n, n + int(rng.integers(0, 5)))) + [b]
        n = max(n, max(path) + 1)
        edges += [(x, y, int(rng.integers(1024, 9216)) / 1024 if dyadic else int(rng.integers(1, 9)))
                  for x, y in zip(path, path[1:])]
    xy = rng.uniform(-1, 1, (n, 2)).round(6) if coords else None
    return n, two_way(edges), xy


@pytest.mark.parametrize("seed", range(4))
def test_survivor_distances_equal_the_original(seed):
    n, arcs, xy = chain_graph(seed)
    r = contract(graph(n, arcs, xy))
    assert r.simplified_nodes < n
    full = scipy_distances(n, *zip(*[(a, b, w) for a, b, w in arcs]))
    small_arcs = arcs_of(r.graph)
    small = scipy_distances(r.simplified_nodes, *zip(*small_arcs)) if small_arcs else np.full((r.simplified_nodes,) * 2, INF)
    np.fill_diagonal(small, 0.0)
    keep = r.new_to_original
    np.testing.assert_array_equal(small, full[np.ix_(keep, keep)])


@pytest.mark.parametrize("seed", range(3))
def test_polylines_follow_the_merged_nodes(seed):
    n, arcs, xy = chain_graph(seed)
    r = contract(graph(n, arcs, xy))
    geo = r.edge_geometry
    assert len(geo) == geo.edge_count == r.simplified_edges
    assert geo.offsets[0] == 0 and geo.offsets[-1] == len(geo.points)
    node_at = {tuple(p): i for i, p in enumerate(xy.tolist())}
    weight = {(a, b): w for a, b, w in arcs}
    for e, (u, v, w) in enumerate(arcs_of(r.graph)):
        nodes = [node_at[tuple(p)] for p in geo.polyline(e).tolist()]
        assert (nodes[0], nodes[-1]) == (r.new_to_original[u], r.new_to_original[v])
        assert sum(weight[p] for p in zip(nodes, nodes[1:])) == w
        assert not set(nodes[1:-1]) & set(r.new_to_original)  # interior points are merged nodes
    np.testing.assert_array_equal(r.graph.node_coordinates(), xy[r.new_to_original])


def test_no_coordinates_no_polylines():
    r = contract(graph(4, [(0, 1, 1), (1, 2, 2), (2, 3, 3)]))
    assert r.edge_geometry.empty and len(r.edge_geometry) == 0
    assert r.edge_geometry.points.shape == (0, 2)
    np.testing.assert_array_equal(r.graph.node_coordinates(), np.zeros((2, 2)))


# --- pipeline ------------------------------------------------------------------

def test_config_defaults_and_types():
    c = _tovrin.SimplificationConfig()
    assert (c.contract_degree2, c.ch_level_keep_fraction, c.preserve_bridges, c.estimate_degradation,
            c.degradation_samples, c.seed, c.emit_geometry) == (True, 1.0, True, True, 1000, 42, True)
    for field, value in (("degradation_samples", -1), ("seed", -1), ("contract_degree2", "yes")):
        with pytest.raises(TypeError):
            setattr(c, field, value)


def test_default_run_without_hierarchy():
    n, arcs, xy = chain_graph(7)
    g = graph(n, arcs, xy)
    r = _tovrin.simplify_graph(g)
    d = r.degradation
    assert [s.stage_name for s in d.stages] == ["degree2_contraction"]
    assert (d.od_pairs_sampled, d.max_stretch, d.mean_stretch, d.connectivity_ratio, d.original_bridges,
            d.all_bridges_preserved) == (0, 0.0, 0.0, 0.0, 0, True)
    assert repr(r) == (f"SimplificationResult(nodes={n} -> {r.simplified_nodes}, "
                       f"edges={len(arcs)} -> {r.simplified_edges})")
    index = _tovrin.ShortcutIndex(_tovrin.build_ch(g))
    again = _tovrin.simplify_graph(g, None, index)
    assert again.new_to_original == r.new_to_original and arcs_of(again.graph) == arcs_of(r.graph)
    assert not hasattr(r, "original_to_new")


def test_all_stages_off_copies_the_input():
    g = graph(3, [(0, 1, 1), (1, 2, 2)])
    r = _tovrin.simplify_graph(g, config=config(contract_degree2=False))
    assert r.graph is not g and arcs_of(r.graph) == arcs_of(g)
    assert not r.graph.has_coordinates
    assert r.new_to_original == [0, 1, 2]
    assert r.degradation.stages == [] and r.edge_geometry.empty


def test_result_objects_share_and_keep_alive():
    r = contract(graph(4, [(0, 1, 1), (1, 2, 2), (2, 3, 3)], [(0, 0), (1, 1), (2, 2), (3, 3)]))
    assert r.graph is r.graph
    stage = r.degradation.stages[0]
    geo, g = r.edge_geometry, r.graph
    del r
    assert stage.stage_name == "degree2_contraction" and g.node_count == 2
    offsets = geo.offsets
    offsets[:] = 7
    assert geo.offsets.tolist() == [0, 4]
    for cls in ("StageReport", "DegradationReport", "EdgeGeometry", "SimplificationResult"):
        with pytest.raises(TypeError, match=f"_tovrin.{cls}: No constructor defined!"):
            getattr(_tovrin, cls)()


def test_none_and_mismatched_hierarchy():
    g = graph(3, [(0, 1, 1), (1, 2, 2)])
    with pytest.raises(RuntimeError):
        _tovrin.simplify_graph(None)
    with pytest.raises(TypeError):
        _tovrin.simplify_graph(g, "ch")
    other = _tovrin.build_ch(graph(4, [(0, 1, 1)]))
    with pytest.raises(ValueError):
        _tovrin.simplify_graph(g, other)


# --- hierarchy-level pruning ---------------------------------------------------

@pytest.fixture(scope="module")
def leveled(tmp_path_factory):
    """A 10-node graph, its hierarchy and the hierarchy's levels (read from its file)."""
    arcs = two_way([(i, j, 1 + (i * 7 + j) % 5) for i in range(10) for j in range(i + 1, 10) if (i + j) % 3 == 0])
    g = graph(10, arcs)
    ch = _tovrin.build_ch(g)
    path = str(tmp_path_factory.mktemp("ch") / "g.ch")
    ch.save(path)
    return g, ch, read_tvch(path)["level"].tolist(), arcs


def expected_kept(levels, fraction):
    m = len(levels)
    x = m * (1.0 - fraction)
    x = m if math.isnan(x) else min(max(x, 0.0), m)
    threshold = sorted(levels)[min(m - 1, int(x))]
    return [v for v in range(m) if levels[v] >= threshold]


@pytest.mark.parametrize("fraction, kept", [
    (0.3, 3), (0.5, 5), (0.9, 10), (0.0, 1), (-0.5, 1), (-INF, 1), (-1e300, 1)])
def test_pruning_keeps_the_top_levels(leveled, fraction, kept):
    g, ch, levels, arcs = leveled
    r = _tovrin.simplify_graph(g, ch, None, config(contract_degree2=False, preserve_bridges=False,
                                                   estimate_degradation=False, ch_level_keep_fraction=fraction))
    assert r.new_to_original == expected_kept(levels, fraction)
    assert r.simplified_nodes == kept
    keep = set(r.new_to_original)
    new = {v: i for i, v in enumerate(r.new_to_original)}
    assert arcs_of(r.graph) == [(new[a], new[b], w) for a, b, w in sorted(arcs, key=lambda x: x[0])
                                if a in keep and b in keep]
    assert [s.stage_name for s in r.degradation.stages] == ["ch_level_pruning"]


@pytest.mark.parametrize("fraction", [1.0, 2.0, math.inf, math.nan])  # NaN is not below 1.0 either
def test_pruning_skipped(leveled, fraction):
    g, ch, _, _ = leveled
    r = _tovrin.simplify_graph(g, ch, None, config(contract_degree2=False, estimate_degradation=False,
                                                   ch_level_keep_fraction=fraction))
    assert r.degradation.stages == [] and r.simplified_nodes == 10


def test_pruning_keeps_protected_nodes(leveled):
    g, ch, levels, arcs = leveled
    top = levels.index(9)
    pendant = graph(11, arcs + [(top, 10, 1.0), (10, top, 1.0)])
    ch2 = _tovrin.build_ch(pendant)
    r = _tovrin.simplify_graph(pendant, ch2, None, config(contract_degree2=False, estimate_degradation=False,
                                                          ch_level_keep_fraction=-INF))
    assert {top, 10} <= set(r.new_to_original)


def test_all_stages_with_geometry_dropped(leveled):
    _, _, _, arcs = leveled
    n = 10
    arcs = arcs + two_way([(0, 10, 2), (10, 11, 3), (11, 1, 4)])
    g = graph(12, arcs, [(i, -i) for i in range(12)])
    r = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(ch_level_keep_fraction=0.5,
                                                                    preserve_bridges=False))
    stages = r.degradation.stages
    assert [s.stage_name for s in stages] == ["degree2_contraction", "ch_level_pruning"]
    assert stages[1].nodes_before == stages[0].nodes_after == n
    assert r.edge_geometry.empty
    assert r.degradation.od_pairs_sampled > 0


def test_ring_only_graph_with_hierarchy():
    g = graph(4, two_way([(0, 1, 1), (1, 2, 1), (2, 3, 1), (3, 0, 1)]))
    r = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(preserve_bridges=False,
                                                                    ch_level_keep_fraction=0.5))
    assert [(s.stage_name, s.nodes_after) for s in r.degradation.stages] == [
        ("degree2_contraction", 0), ("ch_level_pruning", 0)]
    assert r.simplified_nodes == 0 and r.new_to_original == []
    d = r.degradation
    assert d.pairs_connected_before > 0 and d.pairs_disconnected == d.od_pairs_sampled


# --- degradation estimate ------------------------------------------------------

def nearest_survivor(u, adj, o2n, radius=600.0):
    if u in o2n:
        return o2n[u], 0.0
    dist, heap = {u: 0.0}, [(0.0, u)]
    while heap:
        b, c = heapq.heappop(heap)
        if b > dist[c]:
            continue
        if b > radius:
            break
        if c in o2n:
            return o2n[c], b
        for t, w in adj[c]:
            e = b + w
            if e < radius and (t not in dist or e < dist[t]):
                dist[t] = e
                heapq.heappush(heap, (e, t))
    return None, INF


def replay(n, arcs, r, samples, seed):
    """The estimate recomputed from SciPy distances and the same MT19937-64 draws."""
    before = scipy_distances(n, *zip(*arcs))
    small_arcs = arcs_of(r.graph)
    m = r.simplified_nodes
    after = scipy_distances(m, *zip(*small_arcs)) if small_arcs else np.full((m, m), INF)
    np.fill_diagonal(after, 0.0)
    o2n = {v: i for i, v in enumerate(r.new_to_original)}
    adj = {v: [] for v in range(n)}
    for a, b, w in arcs:
        adj[a].append((b, w))
    rng = MT19937_64(seed)
    out = dict(sampled=0, before=0, after=0, lost=0)
    stretches, draws = [], 0
    while out["sampled"] < samples and draws < 3 * samples:
        draws += 1
        u, v = rng.bounded(n), rng.bounded(n)
        if u == v or before[u, v] == INF:
            continue
        out["before"] += 1
        (nu, ou), (nv, ov) = nearest_survivor(u, adj, o2n), nearest_survivor(v, adj, o2n)
        length = INF if nu is None or nv is None or INF in (ou, ov) else after[nu, nv]
        if length == INF:
            out["lost"] += 1
        else:
            out["after"] += 1
            s = ((length + ou) + ov) / before[u, v]
            stretches.append(1.0 if math.isnan(s) or s < 1.0 else s)
        out["sampled"] += 1
    s = sorted(stretches)
    k = len(s)
    stats = [s[k // 2], s[min(9 * k // 10, k - 1)], s[min(95 * k // 100, k - 1)], s[min(99 * k // 100, k - 1)],
             s[-1], sum(s) / k] if k else [0.0] * 6
    return out, stats


def report_tuple(d):
    return (dict(sampled=d.od_pairs_sampled, before=d.pairs_connected_before, after=d.pairs_connected_after,
                 lost=d.pairs_disconnected),
            [d.median_stretch, d.p90_stretch, d.p95_stretch, d.p99_stretch, d.max_stretch, d.mean_stretch])


@pytest.mark.parametrize("seed, samples", [(42, 300), (7, 50), (1, 1), (3, 0)])
def test_estimate_replayed(seed, samples):
    n, arcs, _ = chain_graph(11, coords=False, dyadic=True)
    # a bend 40 units from its hub, and a spur whose end lies beyond the search radius
    arcs = arcs + two_way([(0, n, 40), (n, 1, 45), (2, n + 1, 700), (n + 1, n + 2, 700)])
    n += 3
    g = graph(n, arcs)
    ch = _tovrin.build_ch(g)
    r = _tovrin.simplify_graph(g, ch, None, config(preserve_bridges=False, degradation_samples=samples, seed=seed))
    assert report_tuple(r.degradation) == replay(n, arcs, r, samples, seed)
    d = r.degradation
    assert samples < 300 or (d.pairs_disconnected > 0 and d.max_stretch > 1.0)
    assert d.connectivity_ratio == (d.pairs_connected_after / d.pairs_connected_before if d.pairs_connected_before else 0.0)
    same = _tovrin.simplify_graph(g, ch, None, config(preserve_bridges=False, degradation_samples=samples, seed=seed))
    assert report_tuple(same.degradation) == report_tuple(d)


def test_identity_has_stretch_one():
    rng = np.random.default_rng(5)
    edges = [(i, j, int(rng.integers(1, 9))) for i in range(30) for j in range(i + 1, 30) if rng.random() < 0.1]
    edges += [(29, 30, 3)]  # a bridge
    g = graph(31, two_way(edges))
    r = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(contract_degree2=False))
    d = r.degradation
    assert d.od_pairs_sampled == 1000 and d.pairs_disconnected == 0 and d.connectivity_ratio == 1.0
    assert d.max_stretch == d.median_stretch == d.mean_stretch == 1.0
    bridges = {tuple(sorted(b)) for b in nx.bridges(nx.Graph([(u, v) for u, v, _ in edges]))}
    assert d.original_bridges == d.preserved_bridges == len(bridges) >= 1 and d.all_bridges_preserved


def test_offset_to_the_nearest_survivor():
    # node 1 is merged away; its nearest survivor forward is node 0, 40 units off
    g = graph(7, two_way([(3, 0, 1), (5, 0, 1), (0, 1, 40), (1, 2, 45), (2, 4, 1), (2, 6, 1)]))
    d = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(preserve_bridges=False)).degradation
    assert d.max_stretch == (85 + 40) / 45  # 1 -> 2: routed 0 -> 2 (85) plus the offset, against 45
    assert d.pairs_disconnected == 0 and d.median_stretch == 1.0


def test_bridges_lost_to_contraction():
    arcs = two_way([(0, 1, 1), (1, 2, 2), (2, 3, 3)])
    g = graph(4, arcs)
    d = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(preserve_bridges=False)).degradation
    assert (d.original_bridges, d.preserved_bridges, d.all_bridges_preserved) == (3, 0, False)
    assert d.od_pairs_sampled == 1000 and d.max_stretch > 1.0


def test_no_connected_pair_spends_every_draw():
    g = graph(5, [])
    d = _tovrin.simplify_graph(g, _tovrin.build_ch(g)).degradation
    assert (d.od_pairs_sampled, d.pairs_connected_before, d.connectivity_ratio, d.max_stretch) == (0, 0, 0.0, 0.0)


def test_empty_graph_with_hierarchy():
    g = graph(0, [])
    r = _tovrin.simplify_graph(g, _tovrin.build_ch(g), None, config(ch_level_keep_fraction=0.5))
    assert r.simplified_nodes == 0 and r.degradation.od_pairs_sampled == 0


# --- edge polylines and Douglas-Peucker -----------------------------------------

def dp_oracle(points, tol):
    """Recursive Douglas-Peucker over (lat, lon) treated as plane coordinates."""
    if len(points) <= 2:
        return list(points)
    (ax, ay), (bx, by) = points[0], points[-1]
    dx, dy = bx - ax, by - ay
    q = dx * dx + dy * dy
    best, best_i = 0.0, 0
    for i in range(1, len(points) - 1):
        px, py = points[i]
        fx, fy = ax, ay
        if q > 0:
            t = min(max(((px - ax) * dx + (py - ay) * dy) / q, 0.0), 1.0)
            fx, fy = ax + t * dx, ay + t * dy
        d = math.sqrt((px - fx) ** 2 + (py - fy) ** 2)
        if d > best:
            best, best_i = d, i
    if best > tol:
        return dp_oracle(points[: best_i + 1], tol)[:-1] + dp_oracle(points[best_i:], tol)
    return [points[0], points[-1]]


def line_geometry(points):
    """The geometry of a one-way path through the points: one chain arc."""
    n = len(points)
    return contract(graph(n, [(i, i + 1, 1) for i in range(n - 1)], points)).edge_geometry


# No distance exceeds a NaN tolerance: the ends alone are kept.
@pytest.mark.parametrize("tol, kept", [(1.0, [(0, 0), (1, 2), (2, 0)]), (2.0, [(0, 0), (2, 0)]),
                                       (3.0, [(0, 0), (2, 0)]), (math.nan, [(0, 0), (2, 0)])])
def test_douglas_peucker_triangle(tol, kept):
    out = _tovrin.simplify_edge_geometry(line_geometry([(0, 0), (1, 2), (2, 0)]), tol)
    assert [tuple(p) for p in out.polyline(0).tolist()] == kept


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("tol", [0.05, 0.2, 0.6])
def test_douglas_peucker_against_recursive_version(seed, tol):
    n, arcs, xy = chain_graph(seed + 20)
    geo = contract(graph(n, arcs, xy)).edge_geometry
    out = _tovrin.simplify_edge_geometry(geo, tol)
    assert out.edge_count == geo.edge_count
    expected = []
    for e in range(geo.edge_count):
        kept = dp_oracle([tuple(p) for p in geo.polyline(e).tolist()], tol)
        assert [tuple(p) for p in out.polyline(e).tolist()] == kept
        expected.append(len(kept))
    assert out.offsets.tolist() == np.concatenate([[0], np.cumsum(expected)]).tolist()


def test_douglas_peucker_cases():
    closed = line_geometry([(0, 0), (1, 0), (3, 0), (0, 0)])  # ends coincide: distances to that point
    assert _tovrin.simplify_edge_geometry(closed, 2.0).polyline(0).tolist() == [[0, 0], [3, 0], [0, 0]]
    beyond = line_geometry([(0, 0), (3, 1), (2, 0)])  # projects past the end: measured to (2, 0)
    assert len(_tovrin.simplify_edge_geometry(beyond, 1.2).polyline(0)) == 3  # line distance 1, segment 1.41
    assert len(_tovrin.simplify_edge_geometry(beyond, 1.5).polyline(0)) == 2
    straight = line_geometry([(0, 0), (1, 1), (2, 2), (3, 3)])
    assert len(_tovrin.simplify_edge_geometry(straight, 1e-9).polyline(0)) == 2
    for tol in (0.0, -1.0):
        same = _tovrin.simplify_edge_geometry(straight, tol)
        np.testing.assert_array_equal(same.points, straight.points)
        np.testing.assert_array_equal(same.offsets, straight.offsets)
    empty = contract(graph(2, [(0, 1, 1)])).edge_geometry
    assert _tovrin.simplify_edge_geometry(empty, 1.0).offsets.tolist() == []
    with pytest.raises(RuntimeError):
        _tovrin.simplify_edge_geometry(None, 1.0)


def test_polyline_index_errors():
    geo = line_geometry([(0, 0), (1, 2), (2, 0)])
    for bad in (geo.edge_count, 2**32 - 1):
        with pytest.raises(IndexError, match="edge index out of range"):
            geo.polyline(bad)
    with pytest.raises(IndexError, match="edge index out of range"):
        contract(graph(2, [(0, 1, 1)])).edge_geometry.polyline(0)
    with pytest.raises(TypeError):
        geo.polyline(-1)


# --- snap quality ---------------------------------------------------------------

@pytest.mark.parametrize("threshold", [5.0, math.inf, math.nan])  # any threshold: the call never fails
@pytest.mark.parametrize("batch", [[], ()])
def test_snap_quality_of_an_empty_batch(batch, threshold):
    r = _tovrin.snap_quality(batch, threshold)
    assert (r.total, r.succeeded, r.failed, r.exact_node, r.warned) == (0, 0, 0, 0, 0)
    assert (r.p50_distance_m, r.p90_distance_m, r.p95_distance_m, r.p99_distance_m, r.max_distance_m) == (0.0,) * 5


@pytest.mark.parametrize("batch", [[None], [1], "ab", b"ab", None])
def test_snap_quality_rejects_items(batch):
    with pytest.raises(TypeError):
        _tovrin.snap_quality(batch)
    with pytest.raises(TypeError):
        _tovrin.SnapQualityReport()
