import numpy as np
import pytest

import _tovrin as tv
from oracles import PATH3_SETUP, error_probe, integer_weights, make_graph, random_edges, scipy_distances


def all_pairs(n, edges):
    return scipy_distances(n, [e[0] for e in edges], [e[1] for e in edges], [e[2] for e in edges])


def random_case(seed, symmetric, n=None):
    rng = np.random.default_rng(seed)
    n = n or int(rng.integers(2, 30))
    return n, random_edges(rng, n, int(rng.integers(0, 3 * n)), integer_weights(1, 20), symmetric)


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("symmetric", [True, False])
@pytest.mark.parametrize("k", [1, 3, 16])
def test_lower_bound_never_exceeds_the_distance(seed, symmetric, k):
    n, edges = random_case(seed, symmetric)
    lm = tv.precompute_landmarks(make_graph(n, edges), k, seed)
    assert 1 <= lm.num_landmarks <= min(k, n)
    d = all_pairs(n, edges)
    for s in range(n):
        assert lm.lower_bound(s, s) == 0.0
        for t in range(n):
            assert 0.0 <= lm.lower_bound(s, t) <= d[s, t]


def test_bound_is_tight_on_a_two_way_path():
    # The second landmark is the farthest node from the first, an end of the
    # path; from an end, |d(L, s) - d(L, t)| is the distance itself.
    n = 9
    edges = [(i, i + 1, 2.0) for i in range(n - 1)] + [(i + 1, i, 2.0) for i in range(n - 1)]
    graph = make_graph(n, edges)
    for seed in range(8):
        lm = tv.precompute_landmarks(graph, 2, seed)
        assert lm.num_landmarks == 2
        for s in range(n):
            for t in range(n):
                assert lm.lower_bound(s, t) == 2.0 * abs(s - t)


def test_directed_bound_does_not_use_the_absolute_difference():
    # From node 0: d(0, 1) = 5 and d(0, 2) = 2, but 1 -> 2 costs only 1.
    edges = [(0, 1, 5.0), (0, 2, 2.0), (1, 2, 1.0)]
    graph = make_graph(3, edges)
    d = all_pairs(3, edges)
    for seed in range(10):
        lm = tv.precompute_landmarks(graph, 3, seed)
        for s in range(3):
            for t in range(3):
                assert lm.lower_bound(s, t) <= d[s, t]


def test_directed_bound_through_both_tables():
    # A one-way cycle 0 -> 1 -> ... -> 5 -> 0 of unit arcs with every node a
    # landmark: L = s gives d(L, t) - d(L, s) = d(s, t), and L = t gives
    # d(s, L) - d(t, L) = d(s, t), so the bound is exact.
    n = 6
    edges = [(i, (i + 1) % n, 1.0) for i in range(n)]
    graph = make_graph(n, edges)
    d = all_pairs(n, edges)
    lm = tv.precompute_landmarks(graph, n, 0)
    assert lm.num_landmarks == n
    for s in range(n):
        for t in range(n):
            assert lm.lower_bound(s, t) == d[s, t]


@pytest.mark.parametrize(
    "n,edges,k,expected",
    [
        (5, [(0, 1, 1.0)], 0, 0),  # no landmark asked for
        (0, [], 16, 0),  # no node
        (5, [(i, i + 1, 1.0) for i in range(4)] + [(i + 1, i, 1.0) for i in range(4)], 16, 5),  # at most n
        (4, [], 3, 1),  # no arcs: nothing at a positive finite distance after the first
        (3, [(0, 1, 0.0), (1, 0, 0.0), (1, 2, 0.0), (2, 1, 0.0)], 3, 1),  # only zero distances
    ],
)
def test_number_of_landmarks(n, edges, k, expected):
    graph = make_graph(n, edges) if edges else tv.Graph.from_coo(n, np.array([], dtype=np.uint32),
                                                                 np.array([], dtype=np.uint32), np.array([]))
    lm = tv.precompute_landmarks(graph, k, 42)
    assert lm.num_landmarks == expected
    if expected == 0:
        assert lm.lower_bound(0, 3) == 0.0 and lm.lower_bound(7, 9) == 0.0


def test_defaults_and_seed():
    n, edges = random_case(3, True, n=40)
    graph = make_graph(n, edges)
    default = tv.precompute_landmarks(graph)
    explicit = tv.precompute_landmarks(graph, num_landmarks=16, seed=42)
    assert default.num_landmarks == explicit.num_landmarks
    pairs = [(s, t) for s in range(n) for t in range(n)]
    assert [default.lower_bound(s, t) for s, t in pairs] == [explicit.lower_bound(s, t) for s, t in pairs]


def test_large_graph_tables_do_not_depend_on_thread_count():
    # Above 1000 nodes the two searches of a landmark run as parallel sections.
    rng = np.random.default_rng(5)
    n = 1500
    edges = [(int(u), int(v), float(w)) for u, v, w in
             zip(rng.integers(0, n, 6000), rng.integers(0, n, 6000), rng.integers(1, 100, 6000))]
    graph = make_graph(n, edges)
    d = all_pairs(n, edges)
    pairs = [(int(s), int(t)) for s, t in rng.integers(0, n, (400, 2))]
    before = tv.max_threads()
    try:
        tv.set_max_threads(1)
        one = tv.precompute_landmarks(graph, 8, 1)
        tv.set_max_threads(4)
        many = tv.precompute_landmarks(graph, 8, 1)
    finally:
        tv.set_max_threads(before)
    assert one.num_landmarks == many.num_landmarks == 8
    bounds = [one.lower_bound(s, t) for s, t in pairs]
    assert bounds == [many.lower_bound(s, t) for s, t in pairs]
    assert all(b <= d[s, t] for b, (s, t) in zip(bounds, pairs))
    assert sum(b > 0 for b in bounds) > len(pairs) // 2


@pytest.mark.parametrize(
    "code,error",
    [
        ("lm.lower_bound(3, 0)", "IndexError"),
        ("lm.lower_bound(0, 4294967295)", "IndexError"),
        ("lm.lower_bound(-1, 0)", "TypeError"),
        ("tv.precompute_landmarks(None)", "RuntimeError"),
        ("tv.precompute_landmarks(g, -1)", "TypeError"),
        ("tv.LandmarkData()", "TypeError"),
    ],
)
def test_errors(isolated, code, error):
    proc = isolated(error_probe(PATH3_SETUP + "lm = tv.precompute_landmarks(g, 2, 0)\n", code))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[0] == error, proc.stdout
