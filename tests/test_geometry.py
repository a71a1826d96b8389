"""Coord, Polygon, the point-in-polygon rule and graph_from_endpoints."""

import math
import re

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon, winding_number


def coord_graph(points):
    """A graph without arcs whose node i sits at points[i]."""
    return tv.Graph.from_coo(len(points), [], [], [], np.asarray(points, dtype=float).reshape(-1, 2))


def inside_ids(points, ring):
    return tv.extract_subgraph(coord_graph(points), polygon(ring)).new_to_original


def star_ring(rng, n_vertices, center=(0.0, 0.0)):
    """A simple (star-shaped) ring: random radii at increasing angles."""
    angles = np.sort(rng.uniform(0, 2 * math.pi, n_vertices))
    radii = rng.uniform(0.3, 1.0, n_vertices)
    return [(center[0] + r * math.sin(a), center[1] + r * math.cos(a)) for a, r in zip(angles, radii)]


# ---------------------------------------------------------------- Coord


def test_coord_constructors_and_fields():
    c = tv.Coord()
    assert (c.lat, c.lon) == (0.0, 0.0)
    c = tv.Coord(52.5, 13.4)
    assert (c.lat, c.lon) == (52.5, 13.4)
    c.lat, c.lon = -1, 2.25
    assert (c.lat, c.lon) == (-1.0, 2.25)
    assert isinstance(tv.Coord(1, 2).lat, float)
    assert repr(c).startswith("<_tovrin.Coord object at ")


@pytest.mark.parametrize(
    "call",
    [
        lambda: tv.Coord(lat=52.5, lon=13.4),
        lambda: tv.Coord("52.5", 13.4),
        lambda: tv.Coord(1.0),
        lambda: tv.Coord(1.0, 2.0, 3.0),
    ],
    ids=["keywords", "text", "one-arg", "three-args"],
)
def test_coord_rejects_other_signatures(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------- Polygon


def test_polygon_vertices_are_values():
    p = tv.Polygon()
    assert p.vertices == []
    assert repr(p).startswith("<_tovrin.Polygon object at ")
    mine = [tv.Coord(0, 0), tv.Coord(0, 1), tv.Coord(1, 1)]
    p.vertices = mine
    assert [(c.lat, c.lon) for c in p.vertices] == [(0, 0), (0, 1), (1, 1)]
    mine[0].lat = 99.0  # the polygon holds its own copies
    assert p.vertices[0].lat == 0.0
    p.vertices.append(tv.Coord(5, 5))  # a new list on every read
    assert len(p.vertices) == 3
    assert p.vertices is not p.vertices


def test_polygon_vertex_elements_are_copies():
    # Elements are handed out as copies, so changing one leaves the polygon as it is.
    p = polygon([(0, 0), (0, 1), (1, 1)])
    v = p.vertices[1]
    v.lat = 42.0
    assert p.vertices[1].lat == 0.0


def test_polygon_vertices_accept_any_sequence_of_coords():
    p = tv.Polygon()
    p.vertices = (tv.Coord(1, 2), tv.Coord(3, 4), tv.Coord(5, 6))
    assert [(c.lat, c.lon) for c in p.vertices] == [(1, 2), (3, 4), (5, 6)]


@pytest.mark.parametrize(
    "value",
    [[tv.Coord(0, 0), (0.0, 1.0)], [tv.Coord(0, 0), None], 3, "abc", None],
    ids=["tuple-element", "none-element", "int", "str", "none"],
)
def test_polygon_vertices_rejects_non_coords(value):
    p = polygon([(0, 0), (0, 1), (1, 1)])
    with pytest.raises(TypeError):
        p.vertices = value
    assert [(c.lat, c.lon) for c in p.vertices] == [(0, 0), (0, 1), (1, 1)]


def test_vertex_read_before_reassignment_stays_valid(isolated):
    # A vertex read out of a polygon must survive the polygon's vector being
    # reallocated and the polygon itself being freed.
    proc = isolated(
        """
        import gc
        import _tovrin as tv
        p = tv.Polygon()
        p.vertices = [tv.Coord(1.5, 2.5), tv.Coord(3.0, 4.0), tv.Coord(5.0, 6.0)]
        v = p.vertices[0]
        vs = p.vertices
        p.vertices = [tv.Coord(float(i), float(i)) for i in range(1000)]
        a = (v.lat, v.lon)
        del p
        gc.collect()
        junk = [tv.Coord(-7.0, -7.0) for _ in range(5000)]
        v.lat = 8.0
        print(a, v.lat, v.lon, [(c.lat, c.lon) for c in vs])
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "(1.5, 2.5) 8.0 2.5 [(1.5, 2.5), (3.0, 4.0), (5.0, 6.0)]"


# ---------------------------------------------------------------- point in polygon

SQUARE = [(0, 0), (0, 1), (1, 1), (1, 0)]

# On a ring of constant-latitude and constant-longitude edges, the southern and
# western edges belong to the polygon, the northern and eastern ones do not.
BOUNDARY_CASES = [
    ((0.5, 0.5), True),
    ((0.5, 0.0), True),
    ((0.0, 0.5), True),
    ((0.0, 0.0), True),
    ((0.5, 1.0), False),
    ((1.0, 0.5), False),
    ((1.0, 1.0), False),
    ((0.0, 1.0), False),
    ((1.0, 0.0), False),
    ((2.0, 2.0), False),
    ((-0.5, 0.5), False),
    ((0.5, -1e-12), False),
    ((float("nan"), 0.5), False),
    ((0.5, float("nan")), False),
]


@pytest.mark.parametrize("closed", [False, True], ids=["open", "closed"])
def test_point_in_square_boundary_rules(closed):
    ring = SQUARE + ([SQUARE[0]] if closed else [])
    points = [p for p, _ in BOUNDARY_CASES]
    expected = [i for i, (_, inside) in enumerate(BOUNDARY_CASES) if inside]
    assert inside_ids(points, ring) == expected


@pytest.mark.parametrize(
    "ring",
    [[], [(0, 0)], [(0, 0), (1, 1)], [(-1, -1), (1, 1), (-1, -1)], [(0, 0), (0, 0), (0, 0)]],
    ids=["empty", "one", "two", "closed-two", "repeated-point"],
)
def test_degenerate_rings_contain_nothing(ring):
    points = [(0.0, 0.0), (0.2, 0.1), (0.5, 0.5), (-0.5, 0.3)]
    assert inside_ids(points, ring) == []


def test_closing_vertex_must_match_exactly():
    # A last vertex that differs from the first by a hair is a real vertex:
    # the ring then has a sliver edge but the same interior.
    ring = SQUARE + [(0.0, 1e-300)]
    assert inside_ids([(0.5, 0.5), (0.5, 0.999)], ring) == [0, 1]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_point_in_polygon_matches_winding_number(seed):
    rng = np.random.default_rng(seed)
    ring = star_ring(rng, int(rng.integers(3, 25)), center=(10.0, 20.0))
    points = rng.uniform([8.8, 18.8], [11.2, 21.2], size=(400, 2))
    expected = [i for i, (lat, lon) in enumerate(points) if winding_number(lat, lon, ring)]
    assert inside_ids(points, ring) == expected
    # Orientation and an explicit closing vertex change nothing.
    assert inside_ids(points, ring[::-1]) == expected
    assert inside_ids(points, ring + [ring[0]]) == expected


# ---------------------------------------------------------------- graph_from_endpoints


def graph_arrays(g):
    s, t, w = g.to_coo()
    return s.tolist(), t.tolist(), w.tolist(), g.node_coordinates().tolist()


def brute_force_endpoints(src, tgt, weights, precision, directed):
    """Snap, number nodes by first appearance, then group arcs by tail stably."""
    scale = 10.0**precision
    node_of, coords, arcs = {}, [], []

    def node(c):
        key = (round(c[0] * scale), round(c[1] * scale))  # ties to even
        if key not in node_of:
            node_of[key] = len(coords)
            coords.append([float(c[0]), float(c[1])])
        return node_of[key]

    for a, b, w in zip(src, tgt, weights):
        u = node(a)
        v = node(b)
        arcs.append((u, v, float(w)))
        if not directed:
            arcs.append((v, u, float(w)))
    arcs.sort(key=lambda arc: arc[0])  # sort() is stable
    return [a[0] for a in arcs], [a[1] for a in arcs], [a[2] for a in arcs], coords


def test_endpoints_worked_example():
    src = np.array([[0.0001, 0.0], [0.0004, 0.0]])
    tgt = np.array([[1.0, 1.0], [2.0, 2.0]])
    g = tv.graph_from_endpoints(src, tgt, np.array([5.0, 7.0]), 3, False)
    assert repr(g) == "Graph(nodes=3, edges=4)"
    assert g.has_coordinates
    assert graph_arrays(g) == (
        [0, 0, 1, 2],
        [1, 2, 0, 0],
        [5.0, 7.0, 5.0, 7.0],
        [[0.0001, 0.0], [1.0, 1.0], [2.0, 2.0]],
    )


def test_endpoints_round_half_to_even():
    # At precision 0: 0.5 and -0.4 snap to 0, 1.5 and 2.5 both to 2, 3.5 to 4.
    src = np.array([[0.5, 0.0], [1.5, 0.0], [3.5, 0.0]])
    tgt = np.array([[-0.4, 0.0], [2.5, 0.0], [4.4, 0.0]])
    g = tv.graph_from_endpoints(src, tgt, np.ones(3), 0, True)
    assert graph_arrays(g) == ([0, 1, 2], [0, 1, 2], [1.0, 1.0, 1.0], [[0.5, 0.0], [1.5, 0.0], [3.5, 0.0]])


def test_endpoints_self_loops_and_parallel_edges_are_kept():
    src = np.array([[1.0, 1.0], [1.0, 1.0], [1.0, 1.0]])
    tgt = np.array([[1.0, 1.00001], [2.0, 2.0], [2.0, 2.0]])
    g = tv.graph_from_endpoints(src, tgt, np.array([1.0, 2.0, 3.0]), 3, False)
    assert graph_arrays(g) == (
        [0, 0, 0, 0, 1, 1],
        [0, 0, 1, 1, 0, 0],
        [1.0, 1.0, 2.0, 3.0, 2.0, 3.0],
        [[1.0, 1.0], [2.0, 2.0]],
    )


@pytest.mark.parametrize(
    "seed, precision, directed",
    [(1, 3, False), (2, 3, True), (3, 1, False), (4, 0, True), (5, -1, False), (6, 6, True)],
)
def test_endpoints_match_brute_force(seed, precision, directed):
    rng = np.random.default_rng(seed)
    m = 300
    # Points on a coarse lattice plus jitter, so many endpoints share a cell.
    lattice = rng.integers(0, 12, size=(2 * m, 2)) * 10.0 ** (-precision)
    pts = lattice + rng.uniform(-0.3, 0.3, size=(2 * m, 2)) * 10.0 ** (-precision)
    pts += [50.0, 6.0]
    src, tgt = pts[:m], pts[m:]
    weights = rng.uniform(0, 100, m)
    weights[::17] = math.inf
    g = tv.graph_from_endpoints(src, tgt, weights, precision, directed)
    expected = brute_force_endpoints(src, tgt, weights, precision, directed)
    assert graph_arrays(g) == expected
    assert g.node_count == len(expected[3])
    assert g.node_count < 2 * m  # snapping did merge endpoints


def test_endpoints_input_forms_agree():
    rng = np.random.default_rng(7)
    src = rng.uniform(0, 1, (40, 2))
    tgt = rng.uniform(0, 1, (40, 2))
    w = rng.uniform(0, 5, 40)
    ref = graph_arrays(tv.graph_from_endpoints(src, tgt, w, 1, False))
    variants = [
        (src.tolist(), tgt.tolist(), w.tolist()),
        (np.asfortranarray(src), np.asfortranarray(tgt), w),
        (np.ascontiguousarray(src.T).T, tgt, np.repeat(w, 2)[::2]),
    ]
    for s, t, ww in variants:
        assert graph_arrays(tv.graph_from_endpoints(s, t, ww, 1, False)) == ref
    src32 = src.astype(np.float32)
    assert graph_arrays(tv.graph_from_endpoints(src32, tgt, w, 1, False)) == graph_arrays(
        tv.graph_from_endpoints(src32.astype(np.float64), tgt, w, 1, False)
    )
    g = tv.graph_from_endpoints(src_coords=src, tgt_coords=tgt, weights=w, precision=1, directed=False)
    assert graph_arrays(g) == ref


def test_endpoints_integer_arrays_are_cast():
    src = np.array([[1, 2], [3, 4]], dtype=np.int64)
    tgt = np.array([[3, 4], [1, 2]], dtype=np.int32)
    g = tv.graph_from_endpoints(src, tgt, np.array([2, 3]), 0, True)
    assert graph_arrays(g) == ([0, 1], [1, 0], [2.0, 3.0], [[1.0, 2.0], [3.0, 4.0]])


def test_endpoints_without_edges():
    g = tv.graph_from_endpoints(np.zeros((0, 2)), np.zeros((0, 2)), np.zeros(0), 5, False)
    assert repr(g) == "Graph(nodes=0, edges=0)"
    assert graph_arrays(g) == ([], [], [], [])


def test_endpoints_infinite_weight_is_allowed():
    g = tv.graph_from_endpoints([[0.0, 0.0]], [[1.0, 1.0]], [math.inf], 3, True)
    assert graph_arrays(g)[2] == [math.inf]


GOOD_SRC = np.array([[0.0, 0.0], [1.0, 1.0]])
GOOD_TGT = np.array([[1.0, 1.0], [2.0, 2.0]])
GOOD_W = np.array([1.0, 2.0])
NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize(
    "src, tgt, w, precision, message",
    [
        (np.zeros(4), GOOD_TGT, GOOD_W, 3, "array has incorrect number of dimensions: 1; expected 2"),
        (GOOD_SRC, np.zeros((2, 2, 1)), GOOD_W, 3, "array has incorrect number of dimensions: 3; expected 2"),
        (GOOD_SRC, GOOD_TGT, GOOD_W.reshape(2, 1), 3, "array has incorrect number of dimensions: 2; expected 1"),
        (np.zeros(4), GOOD_TGT, GOOD_W.reshape(2, 1), 3, "array has incorrect number of dimensions: 1; expected 2"),
        (np.zeros((2, 3)), GOOD_TGT, GOOD_W, 3, "src_coords must have shape"),
        (np.zeros((2, 1)), GOOD_TGT, GOOD_W, 3, "src_coords must have shape"),
        (GOOD_SRC, GOOD_TGT[:1], GOOD_W, 3, "tgt_coords must have shape"),
        (GOOD_SRC, np.zeros((3, 2)), GOOD_W, 3, "tgt_coords must have shape"),
        (GOOD_SRC, np.zeros((2, 3)), GOOD_W, 3, "tgt_coords must have shape"),
        (GOOD_SRC, GOOD_TGT, GOOD_W[:1], 3, "weights must have 2 entries"),
        (GOOD_SRC, GOOD_TGT, np.ones(3), 3, "weights must have 2 entries"),
        (np.zeros((0, 2)), GOOD_TGT, GOOD_W, 3, "tgt_coords must have shape"),
        ([[0.0, 0.0], [NAN, 1.0]], GOOD_TGT, GOOD_W, 3, "source coordinate of edge 1 is not finite"),
        (GOOD_SRC, [[1.0, INF], [2.0, 2.0]], GOOD_W, 3, "target coordinate of edge 0 is not finite"),
        (GOOD_SRC, [[1.0, 1.0], [-INF, 2.0]], GOOD_W, 3, "target coordinate of edge 1 is not finite"),
        (GOOD_SRC, GOOD_TGT, GOOD_W, 309, "precision 309 is too large"),
        (np.zeros((0, 2)), np.zeros((0, 2)), np.zeros(0), 400, "precision 400 is too large"),
        ([[100.0, 0.0]], [[0.0, 0.0]], [1.0], 17, "does not fit the grid at precision 17"),
        ([[1e300, 0.0]], [[0.0, 0.0]], [1.0], 10, "does not fit the grid at precision 10"),
        ([[0.0, -1e300]], [[0.0, 0.0]], [1.0], 0, "does not fit the grid at precision 0"),
        (GOOD_SRC, GOOD_TGT, [1.0, NAN], 3, "edge weights must be non-negative and not NaN"),
        (GOOD_SRC, GOOD_TGT, [-1.0, 2.0], 3, "edge weights must be non-negative and not NaN"),
    ],
)
def test_endpoints_errors(src, tgt, w, precision, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        tv.graph_from_endpoints(src, tgt, w, precision, False)


def test_endpoints_grid_limits():
    # |lat * 10^16| stays below 2^63 for lat up to about 922: still a grid.
    g = tv.graph_from_endpoints([[90.0, -180.0]], [[-90.0, 180.0]], [1.0], 16, True)
    assert g.node_count == 2
    # A very negative precision puts every point in one cell.
    g = tv.graph_from_endpoints([[90.0, -180.0]], [[-90.0, 180.0]], [1.0], -400, True)
    assert g.node_count == 1


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(precision=2**31),
        dict(precision=-(2**31) - 1),
        dict(precision=3.0),
        dict(src_coords=[["a", "b"]]),
        dict(src_coords=object()),
    ],
    ids=["precision-high", "precision-low", "precision-float", "text-array", "object"],
)
def test_endpoints_type_errors(kwargs):
    args = dict(src_coords=GOOD_SRC, tgt_coords=GOOD_TGT, weights=GOOD_W, precision=3, directed=False)
    args.update(kwargs)
    with pytest.raises(TypeError):
        tv.graph_from_endpoints(**args)


def test_endpoints_signature_and_docstring():
    doc = tv.graph_from_endpoints.__doc__
    assert doc.startswith("graph_from_endpoints(src_coords: numpy.ndarray[numpy.float64], "
                          "tgt_coords: numpy.ndarray[numpy.float64], weights: numpy.ndarray[numpy.float64], "
                          "precision: int, directed: bool) -> ")
    assert doc.rstrip().endswith("Build a Graph from per-edge endpoint (lat, lon) arrays, snapping shared nodes.")
