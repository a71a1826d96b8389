import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import Oracle, integer_weights, random_edges, shortcut_stack as stack, two_way_grid

INF = math.inf


def random_case(seed, symmetric):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 16))
    edges = random_edges(rng, n, int(rng.integers(0, 3 * n)), integer_weights(1, 10), symmetric)
    if edges:
        edges.append(edges[0])  # a parallel arc
    edges += [(n - 1, n - 1, 2.0)]  # a self-loop
    return n, edges


def check_against_networkx(oracle, result, s, t):
    assert result.primary_distance == oracle.distance(s, t)
    path = result.primary_path
    if result.primary_distance == INF:
        assert path == [] and result.edge_fragilities == []
        return
    assert path[0] == s and path[-1] == t
    assert len(result.edge_fragilities) == max(len(path) - 1, 0)
    for i, e in enumerate(result.edge_fragilities):
        assert (e.source, e.target) == (path[i], path[i + 1])
        expected = oracle.distance(s, t, [(e.source, e.target)])
        assert e.replacement_distance == expected
        ratio = INF if expected == INF else expected / result.primary_distance
        assert e.fragility_ratio == ratio


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("symmetric", [False, True])
def test_route_fragility_against_networkx(seed, symmetric):
    n, edges = random_case(seed, symmetric)
    g, ch, idx = stack(n, edges)
    oracle = Oracle(n, edges)
    for s in range(n):
        for t in range(n):
            check_against_networkx(oracle, tv.route_fragility(ch, idx, g, s, t), s, t)


def weighted_grid(rows, cols, seed):
    base = tv.make_grid_graph(rows, cols)
    src, dst, _ = base.to_coo()
    rng = np.random.default_rng(seed)
    w = rng.integers(1, 50, len(src)).astype(float)
    return base.node_count, [(int(a), int(b), float(c)) for a, b, c in zip(src, dst, w)]


def test_long_routes_on_a_grid_with_one_way_arcs():
    n, edges = weighted_grid(10, 10, 4)
    rng = np.random.default_rng(9)
    drop = set(rng.choice(len(edges), len(edges) // 6, replace=False).tolist())
    edges = [e for k, e in enumerate(edges) if k not in drop]  # some roads become one-way
    g, ch, idx = stack(n, edges)
    oracle = Oracle(n, edges)
    pairs = [(0, 99), (9, 90), (45, 3), (77, 12), (50, 59)]
    for s, t in pairs:
        check_against_networkx(oracle, tv.route_fragility(ch, idx, g, s, t), s, t)
    batch = tv.batch_fragility(ch, idx, g, pairs)
    for (s, t), r in zip(pairs, batch):
        check_against_networkx(oracle, r, s, t)


def test_long_searches_and_cut_off_targets():
    # A two-way 24 x 24 grid whose searches run long: a wall of one-way arcs
    # with a single gap far away, and a target hanging off one one-way arc.
    rng = np.random.default_rng(21)
    rows = cols = 24
    n = rows * cols + 1
    edges = two_way_grid(rows, cols, rng, 8)
    wall = {(r * cols + 11, r * cols + 12) for r in range(1, rows)}
    # between columns 11 and 12 only eastward, except in row 0
    edges = [e for e in edges if (e[1], e[0]) not in wall]
    edges.append((rows * cols - 1, n - 1, 3.0))  # the only way to the hanging target
    g, ch, idx = stack(n, edges)
    oracle = Oracle(n, edges)
    for s, t in [(0, n - 1), (5 * cols + 20, 7 * cols + 3), (300, n - 1)]:
        check_against_networkx(oracle, tv.route_fragility(ch, idx, g, s, t), s, t)


def entries(r):
    return r.primary_distance, r.primary_path, [
        (e.source, e.target, e.replacement_distance, e.fragility_ratio) for e in r.edge_fragilities
    ]


def test_results_do_not_depend_on_thread_count():
    n, edges = weighted_grid(14, 14, 5)
    g, ch, idx = stack(n, edges)
    pairs = [(0, 195), (13, 182), (100, 7), (60, 61), (5, 5)]
    before = tv.max_threads()
    try:
        tv.set_max_threads(1)
        one = [entries(tv.route_fragility(ch, idx, g, s, t)) for s, t in pairs]
        one_batch = [entries(r) for r in tv.batch_fragility(ch, idx, g, pairs)]
        tv.set_max_threads(4)
        many = [entries(tv.route_fragility(ch, idx, g, s, t)) for s, t in pairs]
        many_batch = [entries(r) for r in tv.batch_fragility(ch, idx, g, pairs)]
    finally:
        tv.set_max_threads(before)
    assert one == many == one_batch == many_batch


def test_same_node_and_unreachable():
    g, ch, idx = stack(3, [(0, 1, 2.0)])
    same = tv.route_fragility(ch, idx, g, 1, 1)
    assert (same.primary_distance, same.primary_path, same.edge_fragilities) == (0.0, [1], [])
    assert same.valid() and same.bottleneck_index() == 0
    assert repr(same) == "FragilityResult(distance=0.000000, path_len=1, edges=0)"
    with pytest.raises(IndexError):
        same.bottleneck()
    none = tv.route_fragility(ch, idx, g, 0, 2)
    assert none.primary_distance == INF and none.primary_path == [] and not none.valid()
    assert repr(none) == "FragilityResult(no path)"


def test_bridge_text_forms_and_bottleneck():
    # 0 -> 1 is the only way in; 1 -> 2 has a detour of 3 over 1 -> 3 -> 2.
    g, ch, idx = stack(4, [(0, 1, 2.0), (1, 2, 2.0), (1, 3, 1.0), (3, 2, 2.0)])
    r = tv.route_fragility(ch, idx, g, 0, 2)
    assert r.primary_path == [0, 1, 2]
    first, second = r.edge_fragilities
    assert first.replacement_distance == INF and first.fragility_ratio == INF
    assert repr(first) == "EdgeFragility(edge=(0,1), ratio=inf)"
    assert second.replacement_distance == 5.0 and second.fragility_ratio == 1.25
    assert repr(second) == "EdgeFragility(edge=(1,2), ratio=1.250000)"
    assert r.bottleneck_index() == 0
    assert (r.bottleneck().source, r.bottleneck().target) == (0, 1)
    assert repr(r) == "FragilityResult(distance=4.000000, path_len=3, edges=2)"


def test_equal_ratios_pick_the_first():
    # A square: closing either edge of 0 -> 1 -> 2 leaves the same detour.
    edges = [(0, 1, 1.0), (1, 2, 1.0), (0, 3, 1.5), (3, 2, 1.5)]
    g, ch, idx = stack(4, edges)
    r = tv.route_fragility(ch, idx, g, 0, 2)
    assert [e.fragility_ratio for e in r.edge_fragilities] == [1.5, 1.5]
    assert r.bottleneck_index() == 0


def test_zero_length_route():
    g, ch, idx = stack(3, [(0, 1, 0.0), (1, 2, 0.0), (0, 2, 1.0)])
    r = tv.route_fragility(ch, idx, g, 0, 2)
    assert r.primary_distance == 0.0
    assert [e.fragility_ratio for e in r.edge_fragilities] == [INF, INF]


def test_entries_are_views_that_keep_the_result_alive(isolated):
    proc = isolated(
        """
        import gc
        import _tovrin as tv
        g = tv.make_grid_graph(6, 6)
        ch = tv.build_ch(g)
        idx = tv.ShortcutIndex(ch)
        r = tv.route_fragility(ch, idx, g, 0, 35)
        e = r.edge_fragilities[2]
        b = r.bottleneck()
        expected = (e.source, e.target, e.replacement_distance, b.source)
        del r, ch
        gc.collect()
        junk = [tv.make_grid_graph(6, 6) for _ in range(20)]
        assert (e.source, e.target, e.replacement_distance, b.source) == expected
        assert idx.size() > 0
        print("ok")
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


def test_batch_order_duplicates_and_empty():
    n, edges = weighted_grid(6, 6, 1)
    g, ch, idx = stack(n, edges)
    assert tv.batch_fragility(ch, idx, g, []) == []
    pairs = [(0, 35), (35, 0), (0, 35), (4, 4)]
    out = tv.batch_fragility(ch, idx, g, pairs)
    assert [entries(r) for r in out] == [entries(tv.route_fragility(ch, idx, g, s, t)) for s, t in pairs]
    assert entries(out[0]) == entries(out[2])


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ch, idx, g: tv.route_fragility(ch, idx, g, 0, 36), IndexError),
        (lambda ch, idx, g: tv.batch_fragility(ch, idx, g, [(0, 1), (0, 99)]), IndexError),
        (lambda ch, idx, g: tv.batch_fragility(ch, idx, g, [(0, 1, 2)]), TypeError),
        (lambda ch, idx, g: tv.route_fragility(ch, idx, g, -1, 2), TypeError),
        (lambda ch, idx, g: tv.route_fragility(ch, tv.ShortcutIndex(tv.build_ch(g)), g, 0, 5), ValueError),
        (lambda ch, idx, g: tv.batch_fragility(ch, idx, tv.make_grid_graph(2, 2), [(0, 1)]), ValueError),
        (lambda ch, idx, g: tv.route_fragility(ch, None, g, 0, 5), RuntimeError),
        (lambda ch, idx, g: tv.batch_fragility(None, idx, g, [(0, 1)]), RuntimeError),
    ],
)
def test_errors(call, error):
    g = tv.make_grid_graph(6, 6)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    with pytest.raises(error):
        call(ch, idx, g)
