"""Region assignment, border summaries, boundary nodes and coarsening."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import csr_arcs, error_probe, first_match_regions, polygon


def coord_graph(points, arcs=(), weights=None):
    """Node i at points[i]; arcs as (source, target) pairs, weight 1 unless given."""
    s = [a for a, _ in arcs]
    t = [b for _, b in arcs]
    w = [1.0] * len(arcs) if weights is None else list(weights)
    return tv.Graph.from_coo(len(points), s, t, w, np.asarray(points, dtype=float).reshape(-1, 2))


def spec(ring, region_id="", label=""):
    r = tv.RegionSpec()
    r.region_id = region_id
    r.label = label
    r.boundary = polygon(ring)
    return r


def star(rng, center, radius, k):
    """A non-convex ring: random radii at increasing angles."""
    angles = np.sort(rng.uniform(0, 2 * math.pi, k))
    radii = rng.uniform(0.3 * radius, radius, k)
    return [(float(center[0] + r * math.sin(a)), float(center[1] + r * math.cos(a))) for a, r in zip(angles, radii)]


def square(lat0, lon0, size):
    return [(lat0, lon0), (lat0, lon0 + size), (lat0 + size, lon0 + size), (lat0 + size, lon0)]


def boundary_points(rings):
    """Every vertex, points on axis-aligned edges, and edge midpoints."""
    pts = []
    for ring in rings:
        for i, (a, b) in enumerate(zip(ring, ring[1:] + ring[:1])):
            pts.append(a)
            pts.append(((a[0] + b[0]) / 2, (a[1] + b[1]) / 2))
            if a[0] == b[0] or a[1] == b[1]:
                pts.append((a[0] + (b[0] - a[0]) / 4, a[1] + (b[1] - a[1]) / 4))
    return pts


NAN = float("nan")
INF = float("inf")


def mixed_rings(seed):
    rng = np.random.default_rng(seed)
    rings = [star(rng, rng.uniform(0, 10, 2), rng.uniform(0.5, 3), int(rng.integers(5, 14))) for _ in range(40)]
    # Overlapping squares, sharing edges, a closed ring, degenerate rings and
    # rings with non-finite vertices, spread through the list.
    rings.insert(3, square(2.0, 2.0, 3.0))
    rings.insert(10, square(2.0, 5.0, 3.0) + [(2.0, 5.0)])
    rings.insert(15, [(1.0, 1.0), (4.0, 4.0)])
    rings.insert(20, [(0.0, 0.0), (9.0, 1.0), (NAN, 5.0), (1.0, 9.0)])
    rings.insert(25, [(0.0, 0.0), (9.0, 9.0), (INF, 5.0)])
    rings.insert(30, square(-1.0, -1.0, 12.0))
    return rings


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_assignment_is_the_first_match_of_the_plain_rule(seed):
    rng = np.random.default_rng(seed)
    rings = mixed_rings(seed)
    pts = [tuple(map(float, p)) for p in rng.uniform(-2, 12, (3000, 2))]
    pts += boundary_points(rings)
    pts += [(NAN, 3.0), (3.0, NAN), (NAN, NAN), (INF, 3.0), (3.0, -INF)]
    a = tv.assign_nodes_to_regions(coord_graph(pts), [spec(r, str(i)) for i, r in enumerate(rings)])
    expected = first_match_regions(pts, rings)
    assert a.region_index == expected
    assert a.region_node_counts == [expected.count(r) for r in range(len(rings))]
    assert a.unassigned_count == expected.count(-1)


def test_assignment_with_many_small_regions_and_late_overlaps():
    # A tiling of small squares, a large region first and another last: the
    # first one takes everything it covers, the last one nothing the tiling has.
    rings = [square(3.0, 3.0, 2.5)]
    rings += [square(i * 0.5, j * 0.5, 0.5) for i in range(20) for j in range(20)]
    rings += [square(-1.0, -1.0, 12.0)]
    rng = np.random.default_rng(7)
    pts = [tuple(map(float, p)) for p in rng.uniform(-0.5, 10.5, (2000, 2))] + boundary_points(rings[:60])
    a = tv.assign_nodes_to_regions(coord_graph(pts), [spec(r) for r in rings])
    assert a.region_index == first_match_regions(pts, rings)


def test_overlap_goes_to_the_first_region():
    a = tv.assign_nodes_to_regions(coord_graph([(1.5, 1.5)]),
                                   [spec(square(0, 0, 2), "A"), spec(square(1, 1, 2), "B")])
    assert a.region_index == [0]
    assert a.region_node_counts == [1, 0]
    assert a.region_id_of(0) == "A"


@pytest.mark.parametrize("case", ["no_coordinates", "no_regions"])
def test_everything_unassigned(case):
    if case == "no_coordinates":
        g, regions = tv.Graph.from_coo(3, [0], [1], [1.0]), [spec(square(-90, -180, 360))]
    else:
        g, regions = coord_graph([(0, 0), (1, 1), (2, 2)]), []
    a = tv.assign_nodes_to_regions(g, regions)
    assert a.region_index == [-1, -1, -1]
    assert a.unassigned_count == 3
    assert a.region_node_counts == [0] * len(regions)
    assert a.region_id_of(1) == ""


def test_region_id_of_beyond_the_nodes_raises_index_error():
    a = tv.assign_nodes_to_regions(coord_graph([(0.5, 0.5)]), [spec(square(0, 0, 1), "X")])
    assert a.region_id_of(0) == "X"
    with pytest.raises(IndexError):
        a.region_id_of(1)
    with pytest.raises(TypeError):
        a.region_id_of(-1)


# ------------------------------------------------------------ border summary


def random_assigned_graph(seed, n=120, regions=5):
    rng = np.random.default_rng(seed)
    pts = rng.uniform(0, 10, (n, 2))
    arcs = [tuple(int(x) for x in rng.integers(0, n, 2)) for _ in range(4 * n)]
    weights = rng.uniform(0.5, 9.0, len(arcs)).round(2)
    g = coord_graph(pts, arcs, weights)
    # Vertical strips, the last leaving a gap so that some nodes stay unassigned.
    strips = [spec(square(-1, 2 * i, 2) if i < regions - 1 else square(-1, 2 * i, 1), f"r{i}")
              for i in range(regions)]
    return g, tv.assign_nodes_to_regions(g, [strips[i] for i in (3, 0, 4, 1, 2)])


def border_oracle(g, idx):
    s, t, w = g.to_coo()
    pairs, unassigned = {}, 0
    for u, v, x in zip(s.tolist(), t.tolist(), w.tolist()):
        ru, rv = idx[u], idx[v]
        if ru == rv:
            continue
        if ru < 0 or rv < 0:
            unassigned += 1
            continue
        pairs.setdefault((min(ru, rv), max(ru, rv)), []).append(x)
    return pairs, unassigned


def boundary_oracle(g, idx):
    out = {v for v in range(g.node_count) if idx[v] < 0}
    rows = {}
    for u, v in csr_arcs(g):
        rows.setdefault(u, []).append(v)
    for u, targets in rows.items():
        if idx[u] < 0:
            continue
        other = next((v for v in targets if idx[v] != idx[u]), None)
        if other is not None:
            out |= {u, other}
    return out


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_border_summary_and_boundary_nodes_against_brute_force(seed):
    g, a = random_assigned_graph(seed)
    pairs, unassigned = border_oracle(g, a.region_index)
    b = tv.summarize_border_edges(g, a)
    assert b.connected_pairs == len(pairs)
    assert b.total_border_edges == sum(len(v) for v in pairs.values())
    assert b.unassigned_edges == unassigned
    nodes = tv.boundary_nodes(g, a)
    assert isinstance(nodes, set)
    assert nodes == boundary_oracle(g, a.region_index)
    # The per-pair summaries reach Python through the coarse graph.
    for threshold in (0, 3, 10):
        cfg = tv.CoarseningConfig()
        cfg.min_border_edges = threshold
        coarse = tv.coarsen_graph(g, a, b, cfg)
        expected = sorted(arc for (ra, rb), ws in pairs.items() if len(ws) >= threshold
                          for arc in ((ra, rb, min(ws)), (rb, ra, min(ws))))
        assert coarse_arcs(coarse) == expected


def two_region_graph(arcs, weights):
    """Nodes 0, 1 in region 0 (west), 2, 3 in region 1 (east), 4 unassigned."""
    pts = [(0.5, 0.5), (0.5, 0.6), (0.5, 1.5), (0.5, 1.6), (5.0, 5.0)]
    g = coord_graph(pts, arcs, weights)
    return g, tv.assign_nodes_to_regions(g, [spec(square(0, 0, 1), "W", "West"), spec(square(0, 1, 1), "E", "East")])


def test_border_summary_worked_example():
    g, a = two_region_graph([(0, 2), (2, 0), (0, 1), (4, 0), (4, 4)], [3.0, 5.0, 1.0, 2.0, 1.0])
    b = tv.summarize_border_edges(g, a)
    assert (b.total_border_edges, b.connected_pairs, b.unassigned_edges) == (2, 1, 1)
    assert tv.boundary_nodes(g, a) == {0, 2, 4}


def test_boundary_node_inserts_only_the_first_differing_target():
    pts = [(0.5, 0.5), (0.5, 1.5), (0.5, 2.5)]
    g = coord_graph(pts, [(0, 1), (0, 2)])
    a = tv.assign_nodes_to_regions(g, [spec(square(0, 0, 1)), spec(square(0, 1, 1)), spec(square(0, 2, 1))])
    assert tv.boundary_nodes(g, a) == {0, 1}


# ---------------------------------------------------------------- coarsening


def coarse_arcs(res):
    s, t, w = res.graph.to_coo()
    return list(zip(s.tolist(), t.tolist(), w.tolist()))


@pytest.mark.parametrize("min_border_edges, expected", [
    (0, [(0, 1, 2.0), (1, 0, 2.0)]),
    (1, [(0, 1, 2.0), (1, 0, 2.0)]),
    (3, [(0, 1, 2.0), (1, 0, 2.0)]),
    (4, []),
])
def test_coarse_arcs_take_the_lightest_crossing(min_border_edges, expected):
    g, a = two_region_graph([(0, 2), (3, 1), (1, 3), (0, 1), (1, 0), (2, 3), (4, 2)], [5.0, 2.0, 7.0, 1, 1, 1, 1])
    cfg = tv.CoarseningConfig()
    cfg.min_border_edges = min_border_edges
    res = tv.coarsen_graph(g, a, tv.summarize_border_edges(g, a), cfg)
    assert coarse_arcs(res) == expected
    assert res.graph.node_count == 2
    assert res.internal_edge_counts == [2, 1]
    assert res.node_counts == [2, 2]
    assert res.region_ids == ["W", "E"] and res.region_labels == ["West", "East"]
    assert res.graph.node_coordinates().tolist() == [[0.5, 0.55], [0.5, 1.55]]


def test_coarse_rows_sorted_and_empty_regions_at_origin():
    pts = [(0.5, 0.5), (0.5, 1.5), (1.5, 0.5)]
    g = coord_graph(pts, [(2, 1), (1, 0), (0, 2), (0, 1)])
    regions = [spec(square(0, 0, 1)), spec(square(0, 1, 1)), spec(square(1, 0, 1)), spec(square(5, 5, 1))]
    a = tv.assign_nodes_to_regions(g, regions)
    res = tv.coarsen_graph(g, a, tv.summarize_border_edges(g, a))
    assert [(s, t) for s, t, _ in coarse_arcs(res)] == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]
    assert res.graph.node_coordinates()[3].tolist() == [0.0, 0.0]
    cfg = tv.CoarseningConfig()
    cfg.compute_centroids = False
    bare = tv.coarsen_graph(g, a, tv.summarize_border_edges(g, a), cfg)
    assert bare.graph.node_count == 4 and not bare.graph.has_coordinates


def test_no_regions_gives_no_graph():
    g = coord_graph([(0, 0), (1, 1)], [(0, 1)])
    a = tv.assign_nodes_to_regions(g, [])
    res = tv.coarsen_graph(g, a, tv.summarize_border_edges(g, a))
    assert res.graph is None
    assert res.region_ids == [] and res.region_labels == [] and res.node_counts == [] and res.internal_edge_counts == []


def test_coarse_graph_outlives_its_result(tmp_path):
    g, a = two_region_graph([(0, 2), (2, 0)], [3.0, 4.0])
    res = tv.coarsen_graph(g, a, tv.summarize_border_edges(g, a))
    coarse = res.graph
    del res
    import gc
    gc.collect()
    assert coarse.node_count == 2
    ch = tv.build_ch(coarse)
    assert tv.route(tv.CHQuery(ch), 0, 1).distance == 3.0
    coarse.save(str(tmp_path / "coarse.tvrl"))
    assert tv.Graph.load(str(tmp_path / "coarse.tvrl")).to_coo()[2].tolist() == [3.0, 3.0]


# ------------------------------------------------------ objects that belong together


MISMATCH_SETUP = """
import numpy as np, _tovrin as tv
def sq(a, b):
    p = tv.Polygon(); p.vertices = [tv.Coord(a, b), tv.Coord(a, b + 1), tv.Coord(a + 1, b + 1), tv.Coord(a + 1, b)]
    r = tv.RegionSpec(); r.boundary = p; return r
pts = np.array([[0.5, 0.5], [0.5, 1.5], [0.5, 2.5]])
g3 = tv.Graph.from_coo(3, [0, 1], [1, 2], [1.0, 1.0], pts)
g2 = tv.Graph.from_coo(2, [0], [1], [1.0], pts[:2])
a3 = tv.assign_nodes_to_regions(g3, [sq(0, 0), sq(0, 1), sq(0, 2)])
a2 = tv.assign_nodes_to_regions(g2, [sq(0, 0), sq(0, 1)])
b3 = tv.summarize_border_edges(g3, a3)
"""


@pytest.mark.parametrize("call, expected", [
    ("tv.summarize_border_edges(g2, a3)", "ValueError summarize_border_edges: assignment has 3"),
    ("tv.boundary_nodes(g3, a2)", "ValueError boundary_nodes: assignment has 2"),
    ("tv.coarsen_graph(g2, a3, b3)", "ValueError coarsen_graph: assignment has 3"),
    ("tv.coarsen_graph(g2, a2, b3)", "ValueError coarsen_graph: border_edges names the region pair (1, 2)"),
    ("tv.coarsen_graph(g3, a3, None)", "RuntimeError coarsen_graph: border_edges must be a BorderEdgeResult"),
    ("tv.summarize_border_edges(None, a3)", "RuntimeError summarize_border_edges: graph must be a Graph"),
])
def test_objects_that_must_belong_together(isolated, call, expected):
    r = isolated(error_probe(MISMATCH_SETUP, call))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(expected), r.stdout


# ------------------------------------------------------------------ bindings


def test_defaults_and_integer_checks():
    assert tv.AssignmentConfig().seed == 42
    r = tv.RegionSpec()
    assert (r.region_id, r.label, r.boundary.vertices) == ("", "", [])
    c = tv.GeoJSONLoadConfig()
    assert (c.region_id_property, c.label_property) == ("GEOID", "NAMELSAD")
    p = tv.RegionPair()
    assert (p.region_a, p.region_b) == (0, 0)
    p.region_a = -1
    assert p.region_a == -1
    k = tv.CoarseningConfig()
    assert (k.compute_centroids, k.min_border_edges) == (True, 1)
    for obj, attr in [(tv.AssignmentConfig(), "seed"), (k, "min_border_edges")]:
        with pytest.raises(TypeError):
            setattr(obj, attr, -1)
    for cls in (tv.RegionAssignment, tv.BorderEdgeSummary, tv.BorderEdgeResult, tv.CoarseningResult):
        with pytest.raises(TypeError, match=f"_tovrin.{cls.__name__}: No constructor defined!"):
            cls()


def test_records_are_referenced_and_lists_copied():
    a = tv.assign_nodes_to_regions(coord_graph([(0.5, 0.5)]), [spec(square(0, 0, 1), "X", "old")])
    a.regions[0].label = "new"
    assert a.regions[0].label == "new"
    a.region_index[0] = 7
    assert a.region_index == [0]
    s = tv.RegionSpec()
    poly = polygon(square(0, 0, 1))
    s.boundary = poly
    poly.vertices = []
    assert len(s.boundary.vertices) == 4
    s.boundary.vertices = []
    assert s.boundary.vertices == []


def test_regions_accept_any_sequence_of_specs():
    g = coord_graph([(0.5, 0.5)])
    assert tv.assign_nodes_to_regions(g, (spec(square(0, 0, 1)),)).region_index == [0]
    with pytest.raises(TypeError):
        tv.assign_nodes_to_regions(g, [spec(square(0, 0, 1)), 3])
    with pytest.raises(TypeError):
        tv.assign_nodes_to_regions(g, "abc")
