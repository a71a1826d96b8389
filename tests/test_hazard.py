import itertools
import math

import numpy as np
import pytest

import _tovrin
from oracles import csr_arcs, unit_graph as graph, winding_number


def polygon(points, close=False):
    p = _tovrin.Polygon()
    pts = list(points) + ([points[0]] if close and points else [])
    p.vertices = [_tovrin.Coord(lat, lon) for lat, lon in pts]
    return p


def inside(point, pts):
    lat, lon = point
    return winding_number(lat, lon, pts)


def star(rng, center, radius, k):
    """A simple (star-shaped) polygon with k vertices around a centre."""
    angles = np.sort(rng.uniform(0, 2 * math.pi, k))
    radii = rng.uniform(0.3, 1.0, k) * radius
    return [(center[0] + r * math.cos(a), center[1] + r * math.sin(a)) for a, r in zip(angles, radii)]


def probabilities_oracle(coords, arcs, zones, baseline):
    out = []
    for u, v in arcs:
        best = baseline
        for pts, p in zones:
            if len(pts) >= 3 and inside(coords[u], pts) and inside(coords[v], pts):
                best = max(best, p)
        out.append(best)
    return out


def random_network(rng, n=150):
    coords = rng.uniform([49.0, 5.0], [50.0, 6.0], size=(n, 2))
    # each node to its three nearest neighbours, so that zones hold whole arcs
    d = ((coords[:, None, :] - coords[None, :, :]) ** 2).sum(axis=2)
    arcs = [(u, int(v)) for u in range(n) for v in np.argsort(d[u])[1:4]]
    arcs += [(int(rng.integers(0, n)), int(rng.integers(0, n))) for _ in range(40)]
    arcs += [(3, 3), (7, 7)]
    order = rng.permutation(len(arcs))
    return coords, graph(n, [arcs[i] for i in order], coords)


@pytest.mark.parametrize("seed", range(12))
def test_overlapping_zones_in_any_order_match_brute_force(seed):
    rng = np.random.default_rng(seed)
    coords, g = random_network(rng)
    zones = []
    for p in rng.permutation([0.1, 0.3, 0.7, 1.5]):
        pts = star(rng, rng.uniform([49.45, 5.45], [49.55, 5.55]), rng.uniform(0.2, 0.45), int(rng.integers(3, 12)))
        zones.append((pts, float(p)))
    baseline = float(rng.choice([0.0, 0.05, 0.2]))
    arcs = csr_arcs(g)
    expected = probabilities_oracle(coords.tolist(), arcs, zones, baseline)
    in_two = [sum(inside(coords[u], z) and inside(coords[v], z) for z, _ in zones) >= 2 for u, v in arcs]
    assert any(in_two) and len(set(expected)) >= 2  # the zones overlap on the network for real
    for order in itertools.permutations(range(len(zones))):
        arg = [(polygon(zones[i][0], close=i % 2 == 0), zones[i][1]) for i in order]
        out = _tovrin.hazard_edge_probabilities(g, arg, baseline)
        assert out.dtype == np.float64 and out.shape == (g.edge_count,)
        assert out.tolist() == expected


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("baseline", [0.1, math.nan])
def test_nan_baseline_and_nan_zones_match_brute_force(seed, baseline):
    # A zone only raises a value: none lies above a NaN baseline, and none
    # lies below a NaN zone probability. The call raises nothing for either.
    rng = np.random.default_rng(seed)
    coords, g = random_network(rng)
    zones = [(star(rng, rng.uniform([49.45, 5.45], [49.55, 5.55]), rng.uniform(0.3, 0.45), 9), p)
             for p in (0.3, math.nan, 0.7)]
    expected = probabilities_oracle(coords.tolist(), csr_arcs(g), zones, baseline)
    assert (math.isnan(baseline) and all(map(math.isnan, expected))) or set(expected) >= {0.1, 0.3, 0.7}
    out = _tovrin.hazard_edge_probabilities(g, [(polygon(pts), p) for pts, p in zones], baseline)
    np.testing.assert_array_equal(out, expected)  # NaN where the oracle has NaN


SQUARE = [(0.0, 0.0), (0.0, 1.0), (1.0, 1.0), (1.0, 0.0)]
# node 0 and 1 inside the square, node 2 outside
CORNERS = [[0.5, 0.5], [0.25, 0.75], [2.0, 2.0]]
ARCS = [(0, 1), (1, 2), (0, 0), (2, 2), (1, 0)]


@pytest.mark.parametrize(
    "zones,baseline,expected",
    [
        ([], None, [0.0] * 5),
        ([], 0.05, [0.05] * 5),
        ([(SQUARE, 0.4)], None, [0.4, 0.4, 0.0, 0.4, 0.0]),  # CSR: (0,1) (0,0) (1,2) (1,0) (2,2)
        ([(SQUARE, 0.4)], 0.5, [0.5] * 5),  # a zone below the baseline changes nothing
        ([(SQUARE, 2.5)], None, [2.5, 2.5, 0.0, 2.5, 0.0]),  # passed through unclamped
        ([(SQUARE, 0.3), (SQUARE, 0.7)], None, [0.7, 0.7, 0.0, 0.7, 0.0]),
        ([(SQUARE, 0.7), (SQUARE, 0.3)], None, [0.7, 0.7, 0.0, 0.7, 0.0]),
        ([(SQUARE[:2], 0.9)], None, [0.0] * 5),  # fewer than 3 vertices contains nothing
        ([([], 0.9)], 0.1, [0.1] * 5),
        ([(SQUARE + SQUARE[:1], 0.6)], None, [0.6, 0.6, 0.0, 0.6, 0.0]),  # closing vertex optional
        ([(SQUARE, -0.5)], None, [0.0] * 5),
    ],
    ids=["none", "baseline", "one_zone", "below_baseline", "above_one", "max_wins", "max_wins_reversed",
         "two_vertices", "empty_polygon", "closed_ring", "negative"],
)
def test_zone_rules(zones, baseline, expected):
    g = graph(3, ARCS, CORNERS)
    assert csr_arcs(g) == [(0, 1), (0, 0), (1, 2), (1, 0), (2, 2)]
    arg = [(polygon(pts), p) for pts, p in zones]
    out = (_tovrin.hazard_edge_probabilities(g, arg) if baseline is None
           else _tovrin.hazard_edge_probabilities(g, arg, baseline))
    assert out.tolist() == expected


def test_graph_without_coordinates_keeps_the_baseline():
    g = graph(3, ARCS)
    assert _tovrin.hazard_edge_probabilities(g, [(polygon(SQUARE), 0.9)], 0.2).tolist() == [0.2] * 5
    assert _tovrin.edges_in_polygon(g, polygon(SQUARE)) == []


def test_zones_accept_any_sequence_of_pairs():
    g = graph(3, ARCS, CORNERS)
    out = _tovrin.hazard_edge_probabilities(graph=g, zones=([polygon(SQUARE), 1],), baseline=0)
    assert out.tolist() == [1.0, 1.0, 0.0, 1.0, 0.0]


@pytest.mark.parametrize(
    "zones,baseline,error",
    [
        (lambda: [(None, 0.5)], 0.0, RuntimeError),
        (lambda: [(polygon(SQUARE), 0.5, 1.0)], 0.0, TypeError),
        (lambda: [(1, 0.5)], 0.0, TypeError),
        (lambda: "ab", 0.0, TypeError),
    ],
    ids=["none_polygon", "triple", "not_a_polygon", "string"],
)
def test_bad_zones(zones, baseline, error):
    g = graph(3, ARCS, CORNERS)
    with pytest.raises(error):
        _tovrin.hazard_edge_probabilities(g, zones(), baseline)


def test_none_graph():
    with pytest.raises(RuntimeError):
        _tovrin.hazard_edge_probabilities(None, [])
    with pytest.raises(RuntimeError):
        _tovrin.edges_in_polygon(None, polygon(SQUARE))
    with pytest.raises(RuntimeError):
        _tovrin.edges_in_polygon(graph(3, ARCS, CORNERS), None)


@pytest.mark.parametrize("seed", range(8))
def test_edges_in_polygon_matches_brute_force(seed):
    rng = np.random.default_rng(50 + seed)
    coords, g = random_network(rng)
    pts = star(rng, (49.5, 5.5), 0.4, 9)
    expected = [(u, v) for u, v in csr_arcs(g) if inside(coords[u], pts) and inside(coords[v], pts)]
    assert expected
    assert _tovrin.edges_in_polygon(g, polygon(pts)) == expected


def test_edges_in_polygon_two_way_road_and_empty_footprint():
    g = graph(3, ARCS, CORNERS)
    assert _tovrin.edges_in_polygon(g, polygon(SQUARE)) == [(0, 1), (0, 0), (1, 0)]
    assert _tovrin.edges_in_polygon(g, polygon([(5, 5), (5, 6), (6, 6)])) == []
    assert _tovrin.edges_in_polygon(g, _tovrin.Polygon()) == []


def test_edges_in_polygon_has_two_overloads():
    doc = _tovrin.edges_in_polygon.__doc__
    first = doc.index("Find graph edges within a polygon (for hazard footprint conversion)")
    second = doc.index("Find all graph edges whose both endpoints fall within a polygon")
    assert first < second
    assert "1. edges_in_polygon(graph: _tovrin.Graph, polygon: _tovrin.Polygon)" in doc
    assert "2. edges_in_polygon(graph: _tovrin.Graph, polygon: _tovrin.Polygon)" in doc


def test_hazard_docstring_and_default():
    doc = _tovrin.hazard_edge_probabilities.__doc__
    assert "baseline: float = 0.0" in doc
    assert "Per-edge failure probability (CSR order) from (polygon, prob) zones" in doc
