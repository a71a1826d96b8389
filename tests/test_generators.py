"""Synthetic graph generators: structure against NetworkX, reproducibility,
and the inputs that have no meaningful graph."""

import math
from collections import Counter

import networkx as nx
import numpy as np
import pytest

import _tovrin

U32_MAX = 2**32 - 1


def arcs(g):
    s, t, w = g.to_coo()
    return list(zip(s.tolist(), t.tolist(), w.tolist()))


def undirected(g):
    """The graph as a NetworkX multigraph with one edge per arc pair."""
    h = nx.MultiGraph()
    h.add_nodes_from(range(g.node_count))
    h.add_edges_from((u, v, {"weight": w}) for u, v, w in arcs(g) if u < v)
    return h


def assert_symmetric(g):
    """Every arc has its reverse with the same weight, parallel ones included."""
    forward = Counter(arcs(g))
    backward = Counter((v, u, w) for u, v, w in arcs(g))
    assert forward == backward


# ---------------------------------------------------------------- grid


@pytest.mark.parametrize("rows, cols", [(0, 0), (0, 5), (5, 0), (1, 1), (1, 6), (6, 1), (2, 3), (4, 7)])
def test_grid_matches_networkx_lattice(rows, cols):
    g = _tovrin.make_grid_graph(rows, cols)
    lattice = nx.grid_2d_graph(rows, cols)
    expected = {(r * cols + c, r2 * cols + c2) for (r, c), (r2, c2) in lattice.edges()}
    expected |= {(v, u) for u, v in expected}
    got = arcs(g)
    assert g.node_count == rows * cols
    assert g.edge_count == len(got) == len(expected)
    assert {(u, v) for u, v, _ in got} == expected
    assert all(w == 1.0 for _, _, w in got)
    if rows and cols:
        assert g.edge_count == 2 * (rows * (cols - 1) + (rows - 1) * cols)


def test_grid_2x3_neighbourhoods():
    g = _tovrin.make_grid_graph(2, 3)
    assert (g.node_count, g.edge_count) == (6, 14)
    neighbours = {u: set() for u in range(6)}
    for u, v, _ in arcs(g):
        neighbours[u].add(v)
    assert neighbours[0] == {1, 3}
    assert neighbours[4] == {1, 3, 5}


@pytest.mark.parametrize(
    "rows, cols",
    [
        (2**16, 2**16),  # 2^32 nodes: one more than a node id can name
        (U32_MAX, U32_MAX),
        (1, U32_MAX),  # the nodes fit, their 2 * (2^32 - 2) arcs do not
        (65535, 65537),  # exactly 2^32 - 1 nodes, arcs overflow
    ],
)
def test_grid_too_large_for_32_bits(rows, cols):
    with pytest.raises(OverflowError, match="make_grid_graph"):
        _tovrin.make_grid_graph(rows, cols)


# ---------------------------------------------------------------- random graph


@pytest.mark.parametrize(
    "n, m, min_w, max_w, seed",
    [
        (2, 1, 1.0, 100.0, 42),
        (10, 20, 1.0, 100.0, 42),
        (50, 49, 0.0, 1.0, 7),
        (50, 10, 2.0, 3.0, 8),
        (200, 1000, 0.5, 0.5, 9),
        (80, 300, 10.0, 2.0, 10),  # reversed bounds: weights in (2, 10]
    ],
)
def test_random_graph_structure(n, m, min_w, max_w, seed):
    g = _tovrin.make_random_graph(n, m, min_w, max_w, seed)
    h = undirected(g)
    assert g.node_count == n
    assert g.edge_count == 2 * max(m, n - 1)
    assert nx.is_connected(h)
    assert nx.number_of_selfloops(h) == 0
    assert_symmetric(g)
    _, _, w = g.to_coo()
    lo, hi = min(min_w, max_w), max(min_w, max_w)
    if min_w == max_w:
        assert np.all(w == min_w)
    elif min_w < max_w:
        assert np.all((w >= lo) & (w < hi))
    else:
        assert np.all((w > lo) & (w <= hi))


@pytest.mark.parametrize("n", [1, 2, 17, 100])
def test_random_graph_without_extra_edges_is_its_spanning_tree(n):
    tree = _tovrin.make_random_graph(n, 0, seed=5)
    same = _tovrin.make_random_graph(n, n - 1, seed=5)
    assert arcs(tree) == arcs(same)
    assert tree.edge_count == 2 * (n - 1)
    assert nx.is_tree(nx.Graph(undirected(tree)))


@pytest.mark.parametrize("m", [0, 1, 1000, U32_MAX])
def test_random_graph_without_nodes_is_empty(m):
    g = _tovrin.make_random_graph(0, m)
    assert (g.node_count, g.edge_count) == (0, 0)


def test_random_graph_is_reproducible_and_seed_dependent():
    a = _tovrin.make_random_graph(40, 90, 1.0, 5.0, 123)
    b = _tovrin.make_random_graph(40, 90, 1.0, 5.0, 123)
    c = _tovrin.make_random_graph(40, 90, 1.0, 5.0, 124)
    for x, y in zip(a.to_coo(), b.to_coo()):
        np.testing.assert_array_equal(x, y)
    assert arcs(a) != arcs(c)
    assert arcs(_tovrin.make_random_graph(10, 20)) == arcs(_tovrin.make_random_graph(10, 20, 1.0, 100.0, 42))


@pytest.mark.parametrize(
    "min_w, max_w, named",
    [
        (-1.0, 5.0, "min_w"),
        (5.0, -1.0, "max_w"),
        (-3.0, -2.0, "min_w"),
        (math.nan, 1.0, "min_w"),
        (1.0, math.nan, "max_w"),
        (math.inf, math.inf, "min_w"),
        (1.0, math.inf, "max_w"),
        (-math.inf, 1.0, "min_w"),
    ],
)
def test_random_graph_rejects_weight_bounds_giving_bad_weights(min_w, max_w, named):
    with pytest.raises(ValueError) as raised:
        _tovrin.make_random_graph(5, 8, min_w, max_w)
    assert str(raised.value) == f"make_random_graph: {named} must be finite and not negative"


@pytest.mark.parametrize("n, m", [(U32_MAX, 0), (2**31 + 1, 5), (3, 2**31), (10, U32_MAX)])
def test_random_graph_too_many_arcs(n, m):
    with pytest.raises(OverflowError, match="make_random_graph"):
        _tovrin.make_random_graph(n, m)


# ---------------------------------------------------------------- tree with bridges


@pytest.mark.parametrize("n, seed", [(2, 1), (3, 2), (30, 3), (500, 4)])
def test_tree_edges_are_all_bridges(n, seed):
    g = _tovrin.make_tree_with_bridges(n, 0, seed)
    h = nx.Graph(undirected(g))
    assert g.edge_count == 2 * (n - 1)
    assert nx.is_tree(h)
    assert sorted(map(sorted, nx.bridges(h))) == sorted(map(sorted, h.edges()))
    _, _, w = g.to_coo()
    assert np.all((w >= 1.0) & (w < 50.0))


@pytest.mark.parametrize("n, extra, seed", [(2, 1, 1), (20, 5, 2), (300, 40, 3)])
def test_tree_with_extra_edges(n, extra, seed):
    g = _tovrin.make_tree_with_bridges(n, extra, seed)
    h = undirected(g)
    assert g.edge_count == 2 * (n - 1 + extra)
    assert nx.is_connected(h)
    assert nx.number_of_selfloops(h) == 0
    assert_symmetric(g)
    # A tree edge stays a bridge exactly when no extra edge closes a cycle
    # over it; the simple graph's bridges must all be tree edges then.
    tree = nx.Graph(undirected(_tovrin.make_tree_with_bridges(n, 0, seed)))
    simple = nx.Graph(h)
    for u, v in nx.bridges(simple):
        if h.number_of_edges(u, v) == 1:
            assert tree.has_edge(u, v)


def test_tree_with_bridges_is_reproducible():
    assert arcs(_tovrin.make_tree_with_bridges(60, 9, 77)) == arcs(_tovrin.make_tree_with_bridges(60, 9, 77))
    assert arcs(_tovrin.make_tree_with_bridges(60, 9)) == arcs(_tovrin.make_tree_with_bridges(60, 9, 42))


@pytest.mark.parametrize("n, extra", [(3, 2**31), (2**31 + 1, 0), (U32_MAX, U32_MAX)])
def test_tree_with_bridges_too_many_arcs(n, extra):
    with pytest.raises(OverflowError, match="make_tree_with_bridges"):
        _tovrin.make_tree_with_bridges(n, extra)


# ---------------------------------------------------------------- fewer than two nodes


@pytest.mark.parametrize(
    "call, nodes",
    [
        ("make_random_graph(1, 1)", 1),
        ("make_random_graph(1, 4294967295)", 1),
        ("make_tree_with_bridges(0, 3)", 0),
        ("make_tree_with_bridges(1, 3)", 1),
        ("make_tree_with_bridges(1, 4294967295, 9)", 1),
    ],
)
def test_extra_edges_need_two_nodes(isolated, call, nodes):
    # No two distinct ends exist: the graph gets no extra edge (and must
    # neither hang on redraws nor invent node ids).
    proc = isolated(
        f"""
        import _tovrin
        g = _tovrin.{call}
        print(g.node_count, g.edge_count)
        """,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == [str(nodes), "0"]


# ---------------------------------------------------------------- arguments


@pytest.mark.parametrize(
    "call",
    [
        lambda: _tovrin.make_grid_graph(-1, 3),
        lambda: _tovrin.make_grid_graph(2.0, 3),
        lambda: _tovrin.make_grid_graph(2**32, 1),
        lambda: _tovrin.make_random_graph(5, -1),
        lambda: _tovrin.make_random_graph(5, 5, seed=-1),
        lambda: _tovrin.make_random_graph(5, 5, seed=2**64),
        lambda: _tovrin.make_tree_with_bridges(5, 1.5),
        lambda: _tovrin.make_tree_with_bridges("5", 1),
    ],
)
def test_bad_argument_types(call):
    with pytest.raises(TypeError):
        call()


def test_largest_seed_is_accepted():
    assert _tovrin.make_random_graph(5, 5, seed=2**64 - 1).node_count == 5


@pytest.mark.parametrize(
    "func, signature",
    [
        ("make_grid_graph", "make_grid_graph(rows: int, cols: int) -> _tovrin.Graph"),
        (
            "make_random_graph",
            "make_random_graph(n: int, m: int, min_w: float = 1.0, max_w: float = 100.0, seed: int = 42)"
            " -> _tovrin.Graph",
        ),
        (
            "make_tree_with_bridges",
            "make_tree_with_bridges(n: int, extra_edges: int, seed: int = 42) -> _tovrin.Graph",
        ),
    ],
)
def test_signatures_without_docstring(func, signature):
    assert getattr(_tovrin, func).__doc__ == signature + "\n"


def test_keyword_arguments():
    g = _tovrin.make_random_graph(n=6, m=9, min_w=2.0, max_w=3.0, seed=1)
    assert arcs(g) == arcs(_tovrin.make_random_graph(6, 9, 2.0, 3.0, 1))
    assert _tovrin.make_grid_graph(rows=3, cols=2).node_count == 6
    assert _tovrin.make_tree_with_bridges(n=4, extra_edges=1, seed=3).edge_count == 8
