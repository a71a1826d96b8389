"""The reduced geography graph: centrals, border nodes, spokes and crossing arcs."""

import gc
import math

import numpy as np
import pytest
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from oracles import error_probe, polygon, random_one_way_grid

UNSET = 4294967295
C = tv.ReducedGraphConfig.Centrality


def square_spec(lat0, lon0, h, w, rid):
    r = tv.RegionSpec()
    r.region_id = rid
    r.boundary = polygon([(lat0, lon0), (lat0, lon0 + w), (lat0 + h, lon0 + w), (lat0 + h, lon0)])
    return r


def two_grids(seed, rows=4, cols=5, one_way=0.3, bridges=2):
    """Two grids side by side (region 0 west, region 1 east), some arcs one-way,
    joined by two-way roads; integer weights so every sum is exact."""
    rng = np.random.default_rng(seed)
    n_half = rows * cols
    coords, arcs = [], []
    for g in range(2):
        for r in range(rows):
            for c in range(cols):
                coords.append((r * 0.1, g * 1.0 + c * 0.1))
        arcs += random_one_way_grid(rng, rows, cols, one_way, g * n_half)
    for i in range(bridges):
        a = (2 * i % rows) * cols + cols - 1  # east edge of the west grid
        b = n_half + (2 * i % rows) * cols   # west edge of the east grid
        w = float(rng.integers(1, 9))
        arcs += [(a, b, w), (b, a, w + 1)]
    arcs.append((0, n_half + 1, 3.0))  # a one-way crossing
    s, t, w = zip(*arcs)
    g = tv.Graph.from_coo(2 * n_half, list(s), list(t), list(w), np.array(coords))
    regions = [square_spec(-0.05, -0.05, rows * 0.1, cols * 0.1, "W"),
               square_spec(-0.05, 0.95, rows * 0.1, cols * 0.1, "E")]
    return g, tv.assign_nodes_to_regions(g, regions)


def haversine(a, b):
    k = 0.017453292519943295
    s1 = math.sin(((b[0] - a[0]) * k) * 0.5)
    s2 = math.sin(((b[1] - a[1]) * k) * 0.5)
    h = ((math.cos(a[0] * k) * math.cos(b[0] * k)) * s2) * s2 + s1 * s1
    return math.atan2(math.sqrt(h), math.sqrt(1 - h)) * 12742000.0


def expected_centrals(g, a, method, provided=None):
    idx = a.region_index
    s, t, _ = g.to_coo()
    deg = np.bincount(s, minlength=g.node_count)
    coords = g.node_coordinates().tolist() if g.has_coordinates else None
    out = []
    for j, region in enumerate(a.regions):
        members = [v for v in range(g.node_count) if idx[v] == j]
        if method == C.HIGHEST_DEGREE:
            best = max(members, key=lambda v: (deg[v], -v), default=None)
            out.append(best if best is not None and deg[best] > 0 else None)
        elif method == C.GEOMETRIC_CENTROID:
            vs = [(c.lat, c.lon) for c in region.boundary.vertices]
            if not vs or coords is None or not members:
                out.append(None)
                continue
            centroid = (sum(p[0] for p in vs) / len(vs), sum(p[1] for p in vs) / len(vs))
            out.append(min(members, key=lambda v: (haversine(centroid, coords[v]), v)))
        else:
            c = provided[j]
            out.append(c if c != UNSET and c < g.node_count and idx[c] == j else None)
    return out


def expected_reduced(g, a, centrals):
    idx = a.region_index
    s, t, w = (x.tolist() for x in g.to_coo())
    n = g.node_count
    border = sorted({v for u, x in zip(s, t) for v in (u, x) if idx[u] >= 0 and idx[x] >= 0 and idx[u] != idx[x]})
    order = [c for c in centrals if c is not None] + [v for v in border if v not in centrals]
    rid = {v: i for i, v in enumerate(order)}
    m = csr_matrix((w, (s, t)), shape=(n, n))
    arcs = []
    for j, c in enumerate(centrals):
        if c is None:
            continue
        fwd = dijkstra(m, indices=c)
        bwd = dijkstra(m.T.tocsr(), indices=c)
        for b in border:
            if idx[b] == j and b != c:
                if np.isfinite(fwd[b]):
                    arcs.append((rid[c], rid[b], float(fwd[b])))
                if np.isfinite(bwd[b]):
                    arcs.append((rid[b], rid[c], float(bwd[b])))
    for u, x, y in zip(s, t, w):
        if idx[u] >= 0 and idx[x] >= 0 and idx[u] != idx[x]:
            arcs.append((rid[u], rid[x], y))
    return order, sorted(arcs, key=lambda e: (e[0], e[1]))


def reduced_arcs(red):
    s, t, w = red.graph.to_coo()
    return list(zip(s.tolist(), t.tolist(), w.tolist()))


@pytest.mark.parametrize("seed", [0, 1, 2, 3])
@pytest.mark.parametrize("method", [C.HIGHEST_DEGREE, C.GEOMETRIC_CENTROID])
def test_spokes_both_ways_against_scipy(seed, method):
    g, a = two_grids(seed)
    cfg = tv.ReducedGraphConfig()
    cfg.method = method
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), a, tv.summarize_border_edges(g, a), cfg)
    centrals = expected_centrals(g, a, method)
    order, arcs = expected_reduced(g, a, centrals)
    assert red.valid()
    assert red.reduced_to_original == order
    assert red.original_to_reduced == {v: i for i, v in enumerate(order)}
    assert red.central_of == {r.region_id: order.index(c) for r, c in zip(a.regions, centrals) if c is not None}
    assert red.is_central == [v in centrals for v in order]
    assert red.node_region == [a.region_id_of(v) for v in order]
    assert reduced_arcs(red) == arcs
    assert red.graph.node_coordinates().tolist() == g.node_coordinates()[order].tolist()


def test_one_way_spokes_differ_and_unreachable_border_nodes_stay():
    # West region: central 0 -> 1 -> 2 one way, 2 crosses to the east; 3 is a
    # border node that can reach the central but not be reached from it.
    pts = np.array([[0, 0], [0, 0.1], [0, 0.2], [0.1, 0.2], [0, 1.0], [0.1, 1.0]])
    arcs = [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 5.0), (0, 1, 1.0), (3, 0, 2.0), (2, 4, 1.0), (3, 5, 1.0),
            (4, 5, 1.0), (5, 4, 1.0)]
    s, t, w = zip(*arcs)
    g = tv.Graph.from_coo(6, list(s), list(t), list(w), pts)
    a = tv.assign_nodes_to_regions(g, [square_spec(-0.5, -0.5, 1, 1, "W"), square_spec(-0.5, 0.5, 1, 1, "E")])
    cfg = tv.ReducedGraphConfig()
    cfg.method = C.PROVIDED
    cfg.precomputed_centrals = [0, UNSET]
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), a, tv.summarize_border_edges(g, a), cfg)
    assert red.reduced_to_original == [0, 2, 3, 4, 5]
    assert red.central_of == {"W": 0}
    assert reduced_arcs(red) == [(0, 1, 2.0), (1, 0, 5.0), (1, 3, 1.0), (2, 0, 2.0), (2, 4, 1.0)]


@pytest.mark.parametrize("provided, centrals", [
    ([0, 25], [0, 25]),
    ([UNSET, 25], [None, 25]),
    ([25, 25], [None, 25]),     # node of another region
    ([40, 10**6], [None, None]),  # beyond the node count
])
def test_provided_centrals(provided, centrals):
    g, a = two_grids(5)
    cfg = tv.ReducedGraphConfig()
    cfg.method = C.PROVIDED
    cfg.precomputed_centrals = provided
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), a, tv.summarize_border_edges(g, a), cfg)
    assert expected_centrals(g, a, C.PROVIDED, provided) == centrals
    order, arcs = expected_reduced(g, a, centrals)
    assert red.reduced_to_original == order
    assert reduced_arcs(red) == arcs
    assert set(red.central_of) == {r.region_id for r, c in zip(a.regions, centrals) if c is not None}


def test_loaded_assignment_has_no_centroid_centrals(tmp_path):
    g, a = two_grids(6)
    path = str(tmp_path / "a.tvra")
    tv.save_region_assignment(a, path)
    loaded = tv.load_region_assignment(path)
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), loaded, tv.summarize_border_edges(g, loaded))
    order, arcs = expected_reduced(g, a, [None, None])
    assert red.central_of == {} and not any(red.is_central)
    assert red.reduced_to_original == order
    assert reduced_arcs(red) == arcs


def test_border_argument_is_not_read_and_duplicate_ids_keep_the_later_central():
    g, a = two_grids(7)
    ch = tv.build_ch(g)
    other_g, other_a = two_grids(8, rows=2, cols=2)
    cfg = tv.ReducedGraphConfig()
    cfg.method = C.HIGHEST_DEGREE
    r1 = tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(g, a), cfg)
    r2 = tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(other_g, other_a), cfg)
    assert reduced_arcs(r1) == reduced_arcs(r2) and r1.reduced_to_original == r2.reduced_to_original
    for r in a.regions:
        r.region_id = "same"
    r3 = tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(g, a), cfg)
    assert r3.central_of == {"same": 1}
    assert r3.is_central[:2] == [False, True]
    assert r3.node_region == ["same"] * len(r3.reduced_to_original)


def test_island_region_and_a_graph_without_coordinates():
    # Region 2 touches no other region: it contributes its central alone. The
    # same arcs without coordinates give a reduced graph at (0, 0) throughout.
    pts = np.array([[0.5, 0.5], [0.5, 1.5], [0.5, 2.5], [0.6, 2.5]])
    arcs = [(0, 1, 1.0), (1, 0, 1.0), (2, 3, 2.0), (3, 2, 2.0)]
    s, t, w = zip(*arcs)
    located = tv.Graph.from_coo(4, list(s), list(t), list(w), pts)
    a = tv.assign_nodes_to_regions(located, [square_spec(0, 0, 1, 1, "a"), square_spec(0, 1, 1, 1, "b"),
                                             square_spec(0, 2, 1, 1, "c")])
    bare = tv.Graph.from_coo(4, list(s), list(t), list(w))
    cfg = tv.ReducedGraphConfig()
    cfg.method = C.HIGHEST_DEGREE
    red = tv.build_reduced_geography_graph(bare, tv.build_ch(bare), a, tv.summarize_border_edges(bare, a), cfg)
    assert red.reduced_to_original == [0, 1, 2]
    assert red.central_of == {"a": 0, "b": 1, "c": 2}
    assert reduced_arcs(red) == [(0, 1, 1.0), (1, 0, 1.0)]
    assert red.graph.node_coordinates().tolist() == [[0.0, 0.0]] * 3


def test_no_regions_gives_an_invalid_empty_graph():
    g, _ = two_grids(9)
    empty = tv.assign_nodes_to_regions(g, [])
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), empty, tv.summarize_border_edges(g, empty))
    assert not red.valid() and red.graph is None
    assert (red.node_region, red.is_central, red.central_of, red.reduced_to_original, red.original_to_reduced) == \
        ([], [], {}, [], {})


def test_reduced_graph_outlives_its_record(tmp_path):
    g, a = two_grids(10)
    red = tv.build_reduced_geography_graph(g, tv.build_ch(g), a, tv.summarize_border_edges(g, a))
    expected = reduced_arcs(red)
    graph = red.graph
    del red
    gc.collect()
    assert reduced_arcs(type("R", (), {"graph": graph})()) == expected
    tv.build_ch(graph)
    graph.save(str(tmp_path / "reduced.tvrl"))
    assert tv.Graph.load(str(tmp_path / "reduced.tvrl")).edge_count == len(expected)


SETUP = """
import numpy as np, _tovrin as tv
def sq(a, b, rid):
    p = tv.Polygon(); p.vertices = [tv.Coord(a, b), tv.Coord(a, b + 1), tv.Coord(a + 1, b + 1), tv.Coord(a + 1, b)]
    r = tv.RegionSpec(); r.boundary = p; r.region_id = rid; return r
pts = np.array([[0.5, 0.5], [0.5, 1.5], [0.5, 0.6]])
g3 = tv.Graph.from_coo(3, [0, 1, 2], [1, 0, 0], [1.0, 1.0, 1.0], pts)
g2 = tv.Graph.from_coo(2, [0, 1], [1, 0], [1.0, 1.0], pts[:2])
a3 = tv.assign_nodes_to_regions(g3, [sq(0, 0, "a"), sq(0, 1, "b")])
a2 = tv.assign_nodes_to_regions(g2, [sq(0, 0, "a"), sq(0, 1, "b")])
b3 = tv.summarize_border_edges(g3, a3)
ch3, ch2 = tv.build_ch(g3), tv.build_ch(g2)
cfg = tv.ReducedGraphConfig(); cfg.method = tv.ReducedGraphConfig.Centrality.PROVIDED
"""


@pytest.mark.parametrize("call, expected", [
    ("tv.build_reduced_geography_graph(g3, ch3, a2, b3)",
     "ValueError node_region size must equal graph.node_count()"),
    ("tv.build_reduced_geography_graph(g3, ch2, a3, b3)",
     "ValueError build_reduced_geography_graph: the hierarchy has 2 nodes but the graph has 3"),
    ("tv.build_reduced_geography_graph(g3, ch3, a3, b3, cfg)",
     "ValueError ReducedGraphConfig::PROVIDED requires precomputed_centrals of length == regions.size()"),
    ("tv.build_reduced_geography_graph(g3, ch3, a3, None)",
     "RuntimeError build_reduced_geography_graph: border must be a BorderEdgeResult, not None"),
    ("tv.build_reduced_geography_graph(g3, None, a3, b3)",
     "RuntimeError build_reduced_geography_graph: ch must be a CH, not None"),
    ("tv.build_reduced_geography_graph(g3, ch3, tv.assign_nodes_to_regions(g2, []), b3).valid()", ""),
])
def test_mismatched_inputs(isolated, call, expected):
    r = isolated(error_probe(SETUP, call))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().startswith(expected) and bool(expected) == bool(r.stdout.strip()), r.stdout


def test_config_defaults_and_enum():
    cfg = tv.ReducedGraphConfig()
    assert cfg.method == C.GEOMETRIC_CENTROID
    assert cfg.precomputed_centrals == [] and cfg.seed == 42
    assert int(C.PROVIDED) == 2 and C(2) == C.PROVIDED
    assert not hasattr(tv, "Centrality") and not hasattr(tv.ReducedGraphConfig, "PROVIDED")
    with pytest.raises(TypeError):
        cfg.method = 2
    lst = [1, 2]
    cfg.precomputed_centrals = lst
    lst.append(3)
    assert cfg.precomputed_centrals == [1, 2]
    for bad in ([-1], [1.5]):
        with pytest.raises(TypeError):
            cfg.precomputed_centrals = bad
    with pytest.raises(TypeError, match="_tovrin.ReducedGraph: No constructor defined!"):
        tv.ReducedGraph()
