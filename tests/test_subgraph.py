"""extract_subgraph and SubgraphResult."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon, winding_number


def coo(g):
    s, t, w = g.to_coo()
    return s.tolist(), t.tolist(), w.tolist()


def brute_force_subgraph(graph, ring):
    """Filter nodes by the oracle and arcs in CSR order, then renumber."""
    coords = graph.node_coordinates()
    inside = [u for u in range(len(coords)) if winding_number(coords[u][0], coords[u][1], ring)]
    new_id = {u: i for i, u in enumerate(inside)}
    src, tgt, w = coo(graph)
    arcs = [(new_id[s], new_id[t], x) for s, t, x in zip(src, tgt, w) if s in new_id and t in new_id]
    return inside, new_id, arcs, coords[inside].tolist() if inside else []


UNIT_BOX = [(-1.0, -1.0), (-1.0, 10.0), (0.5, 10.0), (0.5, -1.0)]


def line_graph(arcs, n, lats):
    """Nodes along a line of longitudes 0..n-1 at the given latitudes."""
    s, t, w = zip(*arcs) if arcs else ((), (), ())
    coords = [[lats[i], float(i)] for i in range(n)]
    return tv.Graph.from_coo(n, list(s), list(t), list(w), coords)


def test_triangle_with_arc_leaving_the_region():
    g = line_graph([(0, 1, 1.0), (1, 2, 2.0), (2, 0, 3.0), (1, 3, 4.0)], 4, [0.0, 0.0, 0.0, 5.0])
    r = tv.extract_subgraph(g, polygon(UNIT_BOX))
    assert r.new_to_original == [0, 1, 2]
    assert r.original_to_new == {0: 0, 1: 1, 2: 2}
    assert coo(r.graph) == ([0, 1, 2], [1, 2, 0], [1.0, 2.0, 3.0])
    assert repr(r.graph) == "Graph(nodes=3, edges=3)"


def test_sparse_inside_set_is_renumbered():
    lats = [5.0, 5.0, 0.0, 5.0, 5.0, 0.0]
    arcs = [(5, 2, 1.5), (2, 5, 2.5), (2, 2, 0.5), (0, 2, 9.0), (5, 4, 9.0), (2, 5, 7.0)]
    r = tv.extract_subgraph(line_graph(arcs, 6, lats), polygon(UNIT_BOX))
    assert r.new_to_original == [2, 5]
    assert r.original_to_new == {2: 0, 5: 1}
    # Node 2's row keeps its order, the self-loop and the parallel arc.
    assert coo(r.graph) == ([0, 0, 0, 1], [1, 0, 1, 0], [2.5, 0.5, 7.0, 1.5])
    assert r.graph.node_coordinates().tolist() == [[0.0, 2.0], [0.0, 5.0]]


@pytest.mark.parametrize(
    "graph_kind, ring",
    [
        ("no-coords", UNIT_BOX),
        ("coords", [(-1.0, -1.0), (1.0, 1.0)]),
        ("coords", []),
        ("coords", [(50.0, 50.0), (50.0, 51.0), (51.0, 51.0)]),
    ],
    ids=["no-coordinates", "two-vertices", "no-vertices", "far-away"],
)
def test_empty_subgraphs(graph_kind, ring):
    if graph_kind == "no-coords":
        g = tv.Graph.from_coo(3, [0, 1], [1, 2], [1.0, 1.0])
    else:
        g = line_graph([(0, 1, 1.0), (1, 2, 1.0)], 3, [0.0, 0.0, 0.0])
    r = tv.extract_subgraph(g, polygon(ring))
    assert (r.graph.node_count, r.graph.edge_count) == (0, 0)
    assert r.new_to_original == []
    assert r.original_to_new == {}
    assert r.graph.node_coordinates().shape == (0, 2)


def test_empty_graph():
    g = tv.Graph([0], [], [])
    r = tv.extract_subgraph(g, polygon(UNIT_BOX))
    assert (r.graph.node_count, r.new_to_original, r.original_to_new) == (0, [], {})


def random_graph(rng, n, m):
    src = rng.integers(0, n, m)
    tgt = rng.integers(0, n, m)
    tgt[::11] = src[::11]  # self-loops
    src = np.concatenate([src, src[: m // 8]])  # parallel arcs, with their own weights
    tgt = np.concatenate([tgt, tgt[: m // 8]])
    w = rng.uniform(0, 10, len(src))
    coords = rng.uniform([-1.2, -1.2], [1.2, 1.2], (n, 2)) + [45.0, 7.0]
    return tv.Graph.from_coo(n, src, tgt, w, coords)


def star_ring(rng, k, center):
    angles = np.sort(rng.uniform(0, 2 * math.pi, k))
    radii = rng.uniform(0.3, 1.0, k)
    return [(center[0] + r * math.sin(a), center[1] + r * math.cos(a)) for a, r in zip(angles, radii)]


@pytest.mark.parametrize("seed, n, m", [(1, 50, 200), (2, 300, 1500), (3, 1000, 4000), (4, 7, 60)])
def test_matches_brute_force_filter(seed, n, m):
    rng = np.random.default_rng(seed)
    g = random_graph(rng, n, m)
    ring = star_ring(rng, int(rng.integers(3, 30)), (45.0, 7.0))
    r = tv.extract_subgraph(g, polygon(ring))
    inside, new_id, arcs, coords = brute_force_subgraph(g, ring)
    assert r.new_to_original == inside
    assert r.original_to_new == new_id
    expected_arcs = tuple(map(list, zip(*arcs))) if arcs else ([], [], [])
    assert coo(r.graph) == expected_arcs
    assert len(arcs) > 0 or n < 10
    assert r.graph.node_coordinates().tolist() == coords
    assert r.graph.node_count == len(inside)


def test_maps_are_inverse_and_coordinates_follow():
    rng = np.random.default_rng(11)
    g = random_graph(rng, 400, 1000)
    r = tv.extract_subgraph(g, polygon(star_ring(rng, 12, (45.0, 7.0))))
    n2o, o2n = r.new_to_original, r.original_to_new
    assert n2o == sorted(set(n2o))
    assert len(o2n) == len(n2o) == r.graph.node_count
    assert all(n2o[o2n[v]] == v for v in o2n)
    assert np.array_equal(r.graph.node_coordinates(), g.node_coordinates()[n2o])


def test_result_properties_copy_and_share():
    g = line_graph([(0, 1, 1.0), (1, 0, 1.0)], 2, [0.0, 0.0])
    r = tv.extract_subgraph(graph=g, boundary=polygon(UNIT_BOX))
    assert r.graph is r.graph
    r.new_to_original.append(99)
    r.original_to_new[99] = 0
    assert r.new_to_original == [0, 1]
    assert r.original_to_new == {0: 0, 1: 1}
    assert r.new_to_original is not r.new_to_original
    with pytest.raises(AttributeError):
        r.new_to_original = []
    with pytest.raises(AttributeError):
        r.graph = g


def test_subgraph_outlives_result_and_source(isolated):
    proc = isolated(
        """
        import gc
        import _tovrin as tv
        g = tv.Graph.from_coo(3, [0, 1, 2], [1, 2, 0], [1.0, 2.0, 3.0],
                              [[0.0, 0.0], [0.1, 0.1], [0.2, 0.2]])
        p = tv.Polygon()
        p.vertices = [tv.Coord(-1, -1), tv.Coord(-1, 1), tv.Coord(1, 1), tv.Coord(1, -1)]
        r = tv.extract_subgraph(g, p)
        sub = r.graph
        del r, g, p
        gc.collect()
        junk = [tv.Graph.from_coo(3, [0], [1], [1.0]) for _ in range(200)]
        print(repr(sub), sub.to_coo()[1].tolist())
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "Graph(nodes=3, edges=3) [1, 2, 0]"


def test_no_public_constructor():
    with pytest.raises(TypeError, match="No constructor defined"):
        tv.SubgraphResult()


@pytest.mark.parametrize(
    "args, error",
    [
        ((None, "box"), RuntimeError),
        (("graph", None), RuntimeError),
        (("graph", [(0, 0), (0, 1), (1, 1)]), TypeError),
        (("box", "graph"), TypeError),
    ],
    ids=["none-graph", "none-boundary", "list-boundary", "swapped"],
)
def test_argument_errors(args, error):
    objects = {"graph": line_graph([], 1, [0.0]), "box": polygon(UNIT_BOX)}
    call_args = [objects.get(a, a) if isinstance(a, str) else a for a in args]
    with pytest.raises(error):
        tv.extract_subgraph(*call_args)


def test_signature_and_docstring():
    doc = tv.extract_subgraph.__doc__
    assert doc.startswith("extract_subgraph(graph: _tovrin.Graph, boundary: _tovrin.Polygon) -> _tovrin.SubgraphResult")
    assert doc.rstrip().endswith("Extract subgraph within polygon boundary")
