import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import make_graph, nx_bridges, nx_distance, shortcut_stack as stack

INF = math.inf


def expected_arrays(n, edges):
    bridges, und = nx_bridges(n, edges)
    ratio, repl, stranded, is_bridge = [], [], [], []
    for u, v, _ in edges:
        key = (min(u, v), max(u, v))
        if u == v:
            ratio.append(1.0), repl.append(INF), stranded.append(0), is_bridge.append(0)
            continue
        if key in bridges:
            cut = und.copy()
            cut.remove_edge(*key)
            side = len(nx.node_connected_component(cut, u))
            other = len(nx.node_connected_component(cut, v))
            ratio.append(INF), repl.append(INF), stranded.append(min(side, other)), is_bridge.append(1)
            continue
        # measured from the arc's tail to its head, the road closed both ways
        base = nx_distance(n, edges, u, v)
        rep = nx_distance(n, edges, u, v, [(u, v), (v, u)])
        ratio.append(INF if rep == INF or base <= 0 else rep / base)
        repl.append(rep), stranded.append(0), is_bridge.append(0)
    return ratio, repl, stranded, is_bridge


def csr_order(n, edges):
    g = make_graph(n, edges)
    src, dst, w = g.to_coo()
    return [(int(a), int(b), float(c)) for a, b, c in zip(src, dst, w)]


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("symmetric", [False, True])
def test_against_networkx(seed, symmetric):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 16))
    edges = []
    for _ in range(int(rng.integers(0, 3 * n))):
        u, v, w = int(rng.integers(0, n)), int(rng.integers(0, n)), float(rng.integers(0, 10))
        edges.append((u, v, w))
        if symmetric:
            edges.append((v, u, w))
    edges += [(0, 0, 1.0)]
    edges = csr_order(n, edges)
    g, ch, idx = stack(n, edges)
    r = tv.edge_fragility(ch, idx, g)
    ratio, repl, stranded, is_bridge = expected_arrays(n, edges)
    assert r.fragility_ratio.tolist() == ratio
    assert r.replacement_distance.tolist() == repl
    assert r.stranded_count.tolist() == stranded
    assert r.is_bridge.tolist() == is_bridge


def test_one_way_road_is_rated_in_its_direction():
    # 2 -> 0 is one-way: from its tail the detour 2 -> 3 -> 0 costs 4, while
    # from its head 0 the node 2 is only reached through 1. Node 1 is entered
    # only over 0 -> 1, so that arc has no replacement.
    edges = [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 1.0), (2, 3, 2.0), (3, 0, 2.0)]
    edges = csr_order(4, edges)
    g, ch, idx = stack(4, edges)
    r = tv.edge_fragility(ch, idx, g)
    at = {(u, v): k for k, (u, v, _) in enumerate(edges)}
    assert r.replacement_distance[at[(2, 0)]] == 4.0
    assert r.fragility_ratio[at[(2, 0)]] == 4.0
    assert r.fragility_ratio[at[(0, 1)]] == INF  # 1 is reached only over 0 -> 1


@pytest.mark.parametrize("n", [3, 5, 8])
def test_cycle_both_ways(n):
    edges = [(i, (i + 1) % n, 1.0) for i in range(n)] + [((i + 1) % n, i, 1.0) for i in range(n)]
    g, ch, idx = stack(n, edges)
    r = tv.edge_fragility(ch, idx, g)
    assert r.fragility_ratio.tolist() == [n - 1.0] * (2 * n)
    assert r.replacement_distance.tolist() == [n - 1.0] * (2 * n)
    assert not r.is_bridge.any()


def test_tree_is_all_bridges():
    # 0 - 1 - 2 and 1 - 3, both directions
    pairs = [(0, 1), (1, 2), (1, 3)]
    edges = csr_order(4, [(u, v, 1.0) for u, v in pairs] + [(v, u, 1.0) for u, v in pairs])
    g, ch, idx = stack(4, edges)
    r = tv.edge_fragility(ch, idx, g)
    assert np.isinf(r.fragility_ratio).all() and np.isinf(r.replacement_distance).all()
    assert r.is_bridge.tolist() == [1] * 6
    assert r.stranded_count.tolist() == [1] * 6


def test_flags_types_and_copies():
    pairs = [(0, 1), (1, 2), (2, 0), (2, 3)]
    edges = csr_order(4, [(u, v, 2.0) for u, v in pairs] + [(v, u, 2.0) for u, v in pairs])
    g, ch, idx = stack(4, edges)
    default = tv.edge_fragility(ch, idx, g)
    explicit = tv.edge_fragility(ch, idx, g, tv.EdgeFragilityConfig())
    assert default.fragility_ratio.tolist() == explicit.fragility_ratio.tolist()
    assert [a.dtype for a in (default.fragility_ratio, default.replacement_distance, default.stranded_count,
                              default.is_bridge)] == [np.float64, np.float64, np.uint32, np.uint8]
    assert all(len(a) == g.edge_count for a in (default.fragility_ratio, default.is_bridge))
    arr = default.fragility_ratio
    arr[:] = -1.0
    assert default.fragility_ratio.tolist() == explicit.fragility_ratio.tolist()

    cfg = tv.EdgeFragilityConfig()
    cfg.compute_ratio = False
    no_ratio = tv.edge_fragility(ch, idx, g, cfg)
    assert no_ratio.fragility_ratio.tolist() == [1.0] * g.edge_count
    assert np.isinf(no_ratio.replacement_distance).all()
    assert no_ratio.is_bridge.tolist() == default.is_bridge.tolist()
    assert no_ratio.stranded_count.tolist() == default.stranded_count.tolist()
    assert default.stranded_count.max() == 1

    cfg = tv.EdgeFragilityConfig()
    cfg.compute_stranded = False
    no_stranded = tv.edge_fragility(ch, idx, g, cfg)
    assert not no_stranded.stranded_count.any()
    assert no_stranded.is_bridge.tolist() == default.is_bridge.tolist()


def test_empty_graph():
    g = tv.Graph.from_coo(0, np.array([], np.uint32), np.array([], np.uint32), np.array([], float))
    ch = tv.build_ch(g)
    r = tv.edge_fragility(ch, tv.ShortcutIndex(ch), g)
    assert [len(a) for a in (r.fragility_ratio, r.replacement_distance, r.stranded_count, r.is_bridge)] == [0] * 4


def test_thread_count_does_not_change_results():
    base = tv.make_grid_graph(12, 12)
    src, dst, _ = base.to_coo()
    w = np.random.default_rng(2).integers(1, 30, len(src)).astype(float)
    keep = np.random.default_rng(3).random(len(src)) > 0.15
    g = tv.Graph.from_coo(base.node_count, src[keep], dst[keep], w[keep])
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    before = tv.max_threads()
    try:
        tv.set_max_threads(1)
        one = tv.edge_fragility(ch, idx, g)
        tv.set_max_threads(4)
        many = tv.edge_fragility(ch, idx, g)
    finally:
        tv.set_max_threads(before)
    assert one.fragility_ratio.tolist() == many.fragility_ratio.tolist()
    assert one.replacement_distance.tolist() == many.replacement_distance.tolist()


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ch, idx, g: tv.edge_fragility(ch, tv.ShortcutIndex(tv.build_ch(g)), g), ValueError),
        (lambda ch, idx, g: tv.edge_fragility(ch, idx, tv.make_grid_graph(3, 3)), ValueError),
        (lambda ch, idx, g: tv.edge_fragility(ch, idx, g, None), RuntimeError),
        (lambda ch, idx, g: tv.edge_fragility(None, idx, g), RuntimeError),
        (lambda ch, idx, g: tv.edge_fragility(ch, idx, ch), TypeError),
    ],
)
def test_errors(call, error):
    g = tv.make_grid_graph(4, 4)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    with pytest.raises(error):
        call(ch, idx, g)
