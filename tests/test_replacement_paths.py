import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import PATH3_SETUP, error_probe, grid_neighbours, integer_weights, make_graph, random_edges, min_digraph as digraph, nx_path_length as distance

INF = math.inf


def brute_force(g, s, t, path):
    """Replacement distance of every route edge: Dijkstra with the edge removed."""
    out = []
    for u, v in zip(path, path[1:]):
        w = g[u][v]["weight"]
        g.remove_edge(u, v)
        out.append(distance(g, s, t))
        g.add_edge(u, v, weight=w)
    return out


def check_route(g, result, s, t):
    assert result.primary_distance == pytest.approx(distance(g, s, t), rel=1e-12)
    path = result.primary_path
    if result.primary_distance == INF:
        assert path == [] and result.edge_fragilities == []
        return None
    assert path[0] == s and path[-1] == t
    length = sum(g[u][v]["weight"] for u, v in zip(path, path[1:]))
    assert length == pytest.approx(result.primary_distance, rel=1e-12)
    assert [(e.source, e.target) for e in result.edge_fragilities] == list(zip(path, path[1:]))
    return brute_force(g, s, t, path)


def random_case(seed, symmetric, zero_weights=False):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(3, 13))
    low = 0 if zero_weights else 1
    edges = random_edges(rng, n, int(rng.integers(n, 4 * n)), integer_weights(low, 8), symmetric)
    if edges:
        u, v, w = edges[0]
        edges.append((u, v, w + 3.0))  # a longer parallel arc
        if symmetric:
            edges.append((v, u, w + 3.0))
    edges.append((n - 1, n - 1, 2.0))  # a self-loop
    return n, edges


CASES = [(seed, sym, zero) for seed in range(16) for sym in (True, False) for zero in (False, True)]


@pytest.mark.parametrize("seed,symmetric,zero_weights", CASES)
def test_hershberger_suri_against_brute_force(seed, symmetric, zero_weights):
    n, edges = random_case(seed, symmetric, zero_weights)
    graph, g = make_graph(n, edges), digraph(n, edges)
    for s in range(n):
        for t in range(n):
            r = tv.hershberger_suri(graph, s, t)
            expected = check_route(g, r, s, t)
            if expected is None:
                continue
            got = [e.replacement_distance for e in r.edge_fragilities]
            assert got == expected, (s, t)
            if r.primary_distance > 0:
                ratios = [INF if d == INF else d / r.primary_distance for d in expected]
                assert [e.fragility_ratio for e in r.edge_fragilities] == ratios


@pytest.mark.parametrize("seed,symmetric,zero_weights", CASES[::2])
def test_bernstein_approx_bound_against_brute_force(seed, symmetric, zero_weights):
    n, edges = random_case(seed, symmetric, zero_weights)
    graph, g = make_graph(n, edges), digraph(n, edges)
    configs = []
    for epsilon in (0.01, 0.1, 0.5, 3.0):
        configs.append(tv.BernsteinConfig())
        configs[-1].epsilon = epsilon
    for s in range(n):
        for t in range(n):
            exact = tv.hershberger_suri(graph, s, t)
            expected = check_route(g, exact, s, t)
            for config in configs:
                r = tv.bernstein_approx(graph, s, t, config)
                assert (r.primary_distance, r.primary_path) == (exact.primary_distance, exact.primary_path)
                if expected is None:
                    assert r.edge_fragilities == []
                    continue
                for e, true in zip(r.edge_fragilities, expected):
                    if true == INF:
                        assert e.replacement_distance == INF
                    else:
                        assert true <= e.replacement_distance <= (1 + config.epsilon) * true


@pytest.mark.parametrize("seed,symmetric,zero_weights", CASES[1::4])
def test_bernstein_approx_with_a_nan_epsilon_gives_the_exact_distances(seed, symmetric, zero_weights):
    # No search stops early against a NaN factor; the call raises nothing.
    n, edges = random_case(seed, symmetric, zero_weights)
    graph, g = make_graph(n, edges), digraph(n, edges)
    config = tv.BernsteinConfig()
    config.epsilon = math.nan
    for s in range(n):
        for t in range(n):
            r = tv.bernstein_approx(graph, s, t, config)
            expected = check_route(g, r, s, t)
            if expected is not None:
                assert [e.replacement_distance for e in r.edge_fragilities] == expected, (s, t)


def weighted_grid_edges(rows, cols, seed, one_way_share):
    rng = np.random.default_rng(seed)
    edges = []
    for v, u in grid_neighbours(rows, cols):
        w = float(rng.uniform(1.0, 20.0))
        edges.append((v, u, w))
        if rng.random() >= one_way_share:
            edges.append((u, v, w if one_way_share == 0 else float(rng.uniform(1.0, 20.0))))
    return rows * cols, edges


@pytest.mark.parametrize("one_way_share", [0.0, 0.3])
def test_long_routes_with_real_weights(one_way_share):
    # Symmetric and directed grids: long routes, real-valued weights, and on the
    # directed one many edges that the two trees alone cannot settle.
    n, edges = weighted_grid_edges(18, 18, 3, one_way_share)
    graph, g = make_graph(n, edges), digraph(n, edges)
    config = tv.BernsteinConfig()
    for s, t in [(0, n - 1), (17, n - 18), (100, 5), (160, 161)]:
        exact = tv.hershberger_suri(graph, s, t)
        expected = check_route(g, exact, s, t)
        if expected is None:
            continue
        assert [e.replacement_distance for e in exact.edge_fragilities] == pytest.approx(expected, rel=1e-12)
        approx = tv.bernstein_approx(graph, s, t, config)
        assert approx.primary_path == exact.primary_path
        for e, true in zip(approx.edge_fragilities, expected):
            assert (e.replacement_distance == INF) == (true == INF)
            if true < INF:
                assert true * (1 - 1e-12) <= e.replacement_distance <= 1.1 * true * (1 + 1e-12)


def entries(r):
    return [(e.source, e.target, e.replacement_distance, e.fragility_ratio) for e in r.edge_fragilities]


SQUARE = [(0, 1, 1.0), (1, 3, 1.0), (0, 2, 2.0), (2, 3, 2.0)]
DETOUR = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (1, 4, 1.0), (4, 2, 1.0)]


@pytest.mark.parametrize(
    "n,edges,s,t,expected",
    [
        (4, SQUARE, 0, 3, [(0, 1, 4.0, 2.0), (1, 3, 4.0, 2.0)]),
        (5, DETOUR, 0, 3, [(0, 1, INF, INF), (1, 2, 4.0, 4.0 / 3.0), (2, 3, INF, INF)]),
        (3, [(0, 1, 1.0), (1, 2, 1.0)], 0, 2, [(0, 1, INF, INF), (1, 2, INF, INF)]),
        # A longer parallel arc does not replace the edge it doubles.
        (3, [(0, 1, 1.0), (0, 1, 5.0), (1, 2, 1.0), (0, 2, 9.0)], 0, 2, [(0, 1, 9.0, 4.5), (1, 2, 9.0, 4.5)]),
        # Arcs leading back towards the source cover nothing.
        (3, [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 1.0), (1, 0, 1.0)], 0, 2, [(0, 1, INF, INF), (1, 2, INF, INF)]),
    ],
)
def test_worked_examples(n, edges, s, t, expected):
    graph = make_graph(n, edges)
    assert entries(tv.hershberger_suri(graph, s, t)) == expected
    assert entries(tv.bernstein_approx(graph, s, t)) == expected


def test_directed_replacement_the_two_trees_miss():
    # Route 0 -> 1 -> 2 -> 3. Closing 1 -> 2 leaves 0 -> 4 -> 5 -> 3, but node 5
    # reaches the target through 1 -> 2 (5 -> 1 is its shortest way on) and node
    # 4 is reached from the source through 1 -> 2 as well (2 -> 4), so no single
    # arc joins the two trees around the closed edge.
    edges = [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0), (2, 4, 1.0), (0, 4, 5.0), (4, 5, 1.0), (5, 1, 1.0),
             (5, 3, 10.0)]
    graph, g = make_graph(6, edges), digraph(6, edges)
    r = tv.hershberger_suri(graph, 0, 3)
    assert r.primary_path == [0, 1, 2, 3]
    assert [e.replacement_distance for e in r.edge_fragilities] == brute_force(g, 0, 3, r.primary_path)
    assert r.edge_fragilities[1].replacement_distance == 16.0
    for epsilon in (0.5, 1e300, INF):
        config = tv.BernsteinConfig()
        config.epsilon = epsilon
        approx = tv.bernstein_approx(graph, 0, 3, config).edge_fragilities[1].replacement_distance
        assert 16.0 <= approx <= (1 + epsilon) * 16.0 and approx < INF


def test_approximation_never_offers_a_detour_to_an_edge_it_does_not_avoid():
    # Ten unit edges; the only detour bypasses edges 2 and 3. Every other edge
    # is a bridge of the route and must stay +inf whatever epsilon.
    edges = [(i, i + 1, 1.0) for i in range(10)] + [(2, 11, 1.0), (11, 4, 2.5)]
    graph = make_graph(12, edges)
    for epsilon in (0.1, 0.5, 1.0, 10.0, INF):
        config = tv.BernsteinConfig()
        config.epsilon = epsilon
        got = [e.replacement_distance for e in tv.bernstein_approx(graph, 0, 10, config).edge_fragilities]
        assert got[2] == got[3] and 11.5 <= got[2] <= 11.5 * (1 + epsilon)
        assert all(d == INF for i, d in enumerate(got) if i not in (2, 3))


@pytest.mark.parametrize("fn", ["hershberger_suri", "bernstein_approx"])
def test_same_node_and_unreachable(fn):
    graph = make_graph(3, [(0, 1, 2.0)])
    same = getattr(tv, fn)(graph, 1, 1)
    assert (same.primary_distance, same.primary_path, same.edge_fragilities) == (0.0, [1], [])
    none = getattr(tv, fn)(graph, 0, 2)
    assert (none.primary_distance, none.primary_path, none.edge_fragilities) == (INF, [], [])


def test_zero_length_route():
    graph = make_graph(3, [(0, 1, 0.0), (1, 2, 0.0), (0, 2, 1.0)])
    for r in (tv.hershberger_suri(graph, 0, 2), tv.bernstein_approx(graph, 0, 2)):
        assert r.primary_distance == 0.0
        assert [e.replacement_distance for e in r.edge_fragilities] == [1.0, 1.0]
        assert [e.fragility_ratio for e in r.edge_fragilities] == [INF, INF]


def test_configuration_is_writable():
    c = tv.BernsteinConfig()
    c.epsilon = 0.25
    assert c.epsilon == 0.25


@pytest.mark.parametrize(
    "code,error",
    [
        ("tv.hershberger_suri(g, 0, 3)", "IndexError"),
        ("tv.hershberger_suri(g, 3, 0)", "IndexError"),
        ("tv.bernstein_approx(g, 0, 4294967295)", "IndexError"),
        ("tv.bernstein_approx(g, 7, 7)", "IndexError"),
        ("tv.hershberger_suri(None, 0, 1)", "RuntimeError"),
        ("tv.bernstein_approx(None, 0, 1)", "RuntimeError"),
        ("tv.bernstein_approx(g, 0, 1, None)", "RuntimeError"),
        ("c = tv.BernsteinConfig(); c.epsilon = 0.0; tv.bernstein_approx(g, 0, 1, c)", "ValueError"),
        ("c = tv.BernsteinConfig(); c.epsilon = -0.5; tv.bernstein_approx(g, 0, 1, c)", "ValueError"),
        ("tv.hershberger_suri(g, -1, 1)", "TypeError"),
    ],
)
def test_errors(isolated, code, error):
    proc = isolated(error_probe(PATH3_SETUP, code))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[0] == error, proc.stdout
