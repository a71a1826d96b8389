import threading

import networkx as nx
import numpy as np
import pytest

import _tovrin
from oracles import csr_arcs, nx_bridges, unit_graph as graph


def oracle(n, arcs):
    """Bridges of the undirected view by NetworkX: a pair is a bridge when it is a
    bridge of the simple graph and at most two arcs carry it; the cut size is the
    smaller side left in its component once the pair is gone."""
    bridges, simple = nx_bridges(n, arcs)
    cut = {}
    for a, b in bridges:
        comp = len(nx.node_connected_component(simple, a))
        simple.remove_edge(a, b)
        side = len(nx.node_connected_component(simple, a))
        simple.add_edge(a, b)
        cut[(a, b)] = min(side, comp - side)
    is_bridge, cut_size = [], []
    for u, v in arcs:
        key = (min(u, v), max(u, v))
        hit = u != v and key in bridges
        is_bridge.append(1 if hit else 0)
        cut_size.append(cut[key] if hit else 0)
    return is_bridge, cut_size


def two_way(*pairs):
    return [arc for a, b in pairs for arc in ((a, b), (b, a))]


WORKED = [
    # name, nodes, arcs, is_bridge, cut_size (in CSR order)
    ("path", 3, two_way((0, 1), (1, 2)), [1, 1, 1, 1], [1, 1, 1, 1]),
    ("triangle", 3, two_way((0, 1), (1, 2), (2, 0)), [0] * 6, [0] * 6),
    ("one_way_arc", 2, [(0, 1)], [1], [1]),
    ("four_arcs_one_pair", 2, [(0, 1), (0, 1), (1, 0), (1, 0)], [0] * 4, [0] * 4),
    ("two_arcs_same_direction", 2, [(0, 1), (0, 1)], [1, 1], [1, 1]),
    ("three_arcs_same_direction", 2, [(0, 1), (0, 1), (0, 1)], [0] * 3, [0] * 3),
    # CSR order (0,1) (0,1) (1,0) (1,2) (2,1): the tripled pair is never a bridge
    ("tripled_road_in_path", 3, [(0, 1), (1, 0), (0, 1), (1, 2), (2, 1)], [0, 0, 0, 1, 1], [0, 0, 0, 1, 1]),
    ("self_loop_on_bridge_end", 2, [(0, 0), (0, 1)], [0, 1], [0, 1]),
    ("isolated_nodes", 5, [(1, 2)], [1], [1]),
    ("empty", 0, [], [], []),
]


@pytest.mark.parametrize("name,n,arcs,is_bridge,cut_size", WORKED, ids=[w[0] for w in WORKED])
def test_worked_examples(name, n, arcs, is_bridge, cut_size):
    g = graph(n, arcs)
    info = _tovrin.bridge_edge_info(g)
    assert info.is_bridge.dtype == np.uint8 and info.cut_size.dtype == np.uint32
    assert info.is_bridge.tolist() == is_bridge
    assert info.cut_size.tolist() == cut_size


def test_two_triangles_joined_by_one_road():
    arcs = two_way((0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (2, 3))
    g = graph(6, arcs)
    info = _tovrin.bridge_edge_info(g)
    for (u, v), b, c in zip(csr_arcs(g), info.is_bridge, info.cut_size):
        expected = {2, 3} == {u, v}
        assert (b, c) == ((1, 3) if expected else (0, 0))


def random_multigraph(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 40))
    arcs = []
    # A few separate pieces: sparse trees with some extra arcs, parallel arcs,
    # one-way arcs and self-loops.
    for v in range(1, n):
        if rng.random() < 0.85:
            u = int(rng.integers(0, v))
            arcs.append((u, v))
            if rng.random() < 0.6:
                arcs.append((v, u))
    for _ in range(int(rng.integers(0, n // 3 + 2))):
        a, b = (int(x) for x in rng.integers(0, n, 2))
        arcs.append((a, b))
    for _ in range(int(rng.integers(0, 4))):
        if arcs:
            arcs.append(arcs[int(rng.integers(0, len(arcs)))])
    order = rng.permutation(len(arcs))
    return n, [arcs[i] for i in order]


@pytest.mark.parametrize("seed", range(40))
def test_random_graphs_match_networkx(seed):
    n, arcs = random_multigraph(seed)
    g = graph(n, arcs)
    info = _tovrin.bridge_edge_info(g)
    is_bridge, cut_size = oracle(n, csr_arcs(g))
    assert len(info.is_bridge) == len(info.cut_size) == g.edge_count
    assert info.is_bridge.tolist() == is_bridge
    assert info.cut_size.tolist() == cut_size


def test_tree_of_two_way_roads_every_edge_strands_its_smaller_subtree():
    rng = np.random.default_rng(7)
    n = 60
    parent = [None] + [int(rng.integers(0, v)) for v in range(1, n)]
    arcs = two_way(*[(parent[v], v) for v in range(1, n)])
    g = graph(n, arcs)
    info = _tovrin.bridge_edge_info(g)
    t = nx.Graph([(parent[v], v) for v in range(1, n)])
    for (u, v), b, c in zip(csr_arcs(g), info.is_bridge, info.cut_size):
        t.remove_edge(u, v)
        side = len(nx.node_connected_component(t, u))
        t.add_edge(u, v)
        assert b == 1 and c == min(side, n - side)


def test_deep_path_needs_no_recursion(isolated):
    # A million-node path would overflow any recursive search.
    res = isolated(
        """
        import numpy as np, _tovrin
        n = 1_000_000
        s = np.concatenate([np.arange(n - 1), np.arange(1, n)]).astype(np.uint32)
        t = np.concatenate([np.arange(1, n), np.arange(n - 1)]).astype(np.uint32)
        g = _tovrin.Graph.from_coo(n, s, t, np.ones(len(s)))
        info = _tovrin.bridge_edge_info(g)
        cs, ct, _ = g.to_coo()
        lo = np.minimum(cs, ct).astype(np.int64)
        assert info.is_bridge.all()
        assert (info.cut_size == np.minimum(lo + 1, n - lo - 1)).all()
        print("ok")
        """
    )
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == "ok"


def test_arrays_are_fresh_copies():
    g = graph(3, two_way((0, 1), (1, 2)))
    info = _tovrin.bridge_edge_info(g)
    a = info.is_bridge
    b = info.is_bridge
    assert a is not b
    a[0] = 0
    c = info.cut_size
    c[:] = 99
    assert b[0] == 1 and info.is_bridge[0] == 1
    assert info.cut_size.tolist() == [1, 1, 1, 1]


def test_concurrent_calls_share_one_graph():
    n, arcs = random_multigraph(3)
    g = graph(n, arcs)
    expected = oracle(n, csr_arcs(g))
    results = []

    def work():
        info = _tovrin.bridge_edge_info(g)
        results.append((info.is_bridge.tolist(), info.cut_size.tolist()))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [tuple(expected)] * 8


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: _tovrin.bridge_edge_info(None), RuntimeError),
        (lambda: _tovrin.bridge_edge_info(_tovrin.Polygon()), TypeError),
        (lambda: _tovrin.bridge_edge_info(), TypeError),
    ],
    ids=["none", "wrong_type", "missing"],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("cls", ["EdgeBridgeInfo", "BridgeResult"])
def test_records_have_no_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined!$"):
        getattr(_tovrin, cls)()


def test_docstring():
    assert _tovrin.bridge_edge_info.__doc__.startswith("bridge_edge_info(graph: _tovrin.Graph) -> _tovrin.EdgeBridgeInfo")
    assert "Per-edge bridge analysis in one Tarjan pass (no CH needed)" in _tovrin.bridge_edge_info.__doc__
