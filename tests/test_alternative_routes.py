import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import PATH3_SETUP, error_probe, integer_weights, make_graph, random_edges, min_digraph as digraph, two_way_grid

INF = math.inf


def config(max_stretch=1.25, max_sharing=0.8, max_alternatives=3):
    c = tv.ViaPathConfig()
    c.max_stretch, c.max_sharing, c.max_alternatives = max_stretch, max_sharing, max_alternatives
    return c


def random_case(seed, symmetric):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(4, 25))
    return n, random_edges(rng, n, int(rng.integers(n, 4 * n)), integer_weights(1, 10), symmetric)


def grid_case(seed, rows=7, cols=7):
    return rows * cols, two_way_grid(rows, cols, np.random.default_rng(seed), 5)


def check_alternatives(g, ch, s, t, alts, cfg):
    """Every invariant an alternative must keep, from independent distances."""
    assert len(alts) <= cfg.max_alternatives
    if s == t or not nx.has_path(g, s, t):
        assert alts == []
        return
    d = nx.dijkstra_path_length(g, s, t)
    shortest = tv.CHQuery(ch).route(s, t).path
    route_arcs = set(zip(shortest, shortest[1:]))
    seen = set()
    for a in alts:
        p = a.path
        assert p[0] == s and p[-1] == t
        assert len(set(p)) == len(p), "a route through a node twice is no alternative"
        assert p != shortest
        assert tuple(p) not in seen
        seen.add(tuple(p))
        assert all(g.has_edge(u, v) for u, v in zip(p, p[1:]))
        length = sum(g[u][v]["weight"] for u, v in zip(p, p[1:]))
        assert a.distance == pytest.approx(length)
        # A shortest way to some via node followed by a shortest way from it.
        assert any(
            nx.dijkstra_path_length(g, s, p[i]) + nx.dijkstra_path_length(g, p[i], t) == pytest.approx(length)
            for i in range(1, len(p) - 1)
        )
        assert a.stretch == pytest.approx(a.distance / d) and a.stretch <= cfg.max_stretch
        shared = sum((u, v) in route_arcs for u, v in zip(p, p[1:]))
        assert a.sharing == pytest.approx(shared / (len(p) - 1)) and a.sharing < cfg.max_sharing


CASES = [("random", seed, sym) for seed in range(10) for sym in (True, False)] + [("grid", s, True) for s in range(3)]


@pytest.mark.parametrize("kind,seed,symmetric", CASES)
@pytest.mark.parametrize("cfg", [config(), config(2.0, 0.9, 6)], ids=["default", "loose"])
def test_invariants_against_networkx(kind, seed, symmetric, cfg):
    n, edges = random_case(seed, symmetric) if kind == "random" else grid_case(seed)
    g, ch = digraph(n, edges), tv.build_ch(make_graph(n, edges))
    pairs = [(s, t) for s in range(n) for t in range(n)]
    if len(pairs) > 300:
        pairs = pairs[:: len(pairs) // 300]
    for s, t in pairs:
        check_alternatives(g, ch, s, t, tv.find_alternative_routes(ch, s, t, cfg), cfg)


def paths(alts):
    return [(a.path, a.distance, a.sharing, a.stretch) for a in alts]


@pytest.mark.parametrize("seed", range(3))
def test_limits_take_a_prefix_or_a_subsequence(seed):
    # Fewer alternatives give a prefix; a stricter stretch or sharing keeps a
    # subsequence, in the same order, of what the looser bound accepts.
    n, edges = grid_case(seed + 10)
    ch = tv.build_ch(make_graph(n, edges))
    for s, t in [(0, n - 1), (3, n - 4), (10, 40)]:
        everything = paths(tv.find_alternative_routes(ch, s, t, config(2.0, 0.95, 50)))
        for m in range(4):
            assert paths(tv.find_alternative_routes(ch, s, t, config(2.0, 0.95, m))) == everything[:m]
        for stretch, sharing in [(1.1, 0.95), (2.0, 0.3), (1.25, 0.8)]:
            strict = paths(tv.find_alternative_routes(ch, s, t, config(stretch, sharing, 50)))
            it = iter(everything)
            assert all(any(x == y for y in it) for x in strict)
            assert all(st <= stretch and sh < sharing for _, _, sh, st in strict)
        if everything:
            # A sharing exactly at the bound is rejected.
            first = everything[0]
            again = paths(tv.find_alternative_routes(ch, s, t, config(2.0, first[2], 50)))
            assert first not in again


@pytest.mark.parametrize("seed", range(3))
def test_nan_bounds_reject_every_route_or_none(seed):
    # No route lies within a NaN stretch bound, and no share reaches a NaN
    # sharing bound, which then rejects nothing, as a bound above every share.
    n, edges = grid_case(seed + 20)
    g, ch = digraph(n, edges), tv.build_ch(make_graph(n, edges))
    offered = 0
    for s, t in [(0, n - 1), (3, n - 4), (10, 40)]:
        assert tv.find_alternative_routes(ch, s, t, config(math.nan, 0.95, 50)) == []
        got = tv.find_alternative_routes(ch, s, t, config(2.0, math.nan, 50))
        check_alternatives(g, ch, s, t, got, config(2.0, 1.5, 50))
        assert paths(got) == paths(tv.find_alternative_routes(ch, s, t, config(2.0, 1.5, 50)))
        offered += len(got)
    assert offered > 0


def test_stretch_and_sharing_of_a_worked_example():
    # Shortest 0 -> 1 is 10; the one other way, over 2, is 11 and shares nothing.
    edges = [(0, 1, 10.0), (0, 2, 1.0), (2, 1, 10.0), (2, 3, 0.5), (3, 2, 0.5)]
    ch = tv.build_ch(make_graph(4, edges))
    (alt,) = tv.find_alternative_routes(ch, 0, 1)
    assert (alt.path, alt.distance, alt.stretch, alt.sharing) == ([0, 2, 1], 11.0, 1.1, 0.0)
    assert repr(alt) == "AlternateRouteResult(distance=11.000000, stretch=1.100000, sharing=0.000000)"
    assert tv.find_alternative_routes(ch, 0, 1, config(max_stretch=1.05)) == []
    assert tv.find_alternative_routes(ch, 0, 1, config(max_alternatives=0)) == []


@pytest.mark.parametrize(
    "n,edges,s,t",
    [
        (3, [(0, 1, 1.0)], 0, 2),  # unreachable
        (3, [(0, 1, 1.0), (1, 2, 1.0)], 1, 1),  # same node
        (4, [(i, i + 1, 1.0) for i in range(3)] + [(i + 1, i, 1.0) for i in range(3)], 0, 3),  # a single way
    ],
)
def test_nothing_to_offer(n, edges, s, t):
    ch = tv.build_ch(make_graph(n, edges))
    assert tv.find_alternative_routes(ch, s, t, config(3.0, 1.0, 5)) == []


@pytest.mark.parametrize(
    "code,error",
    [
        ("tv.find_alternative_routes(ch, 0, 3)", "IndexError"),
        ("tv.find_alternative_routes(ch, 4294967295, 0)", "IndexError"),
        ("tv.find_alternative_routes(None, 0, 1)", "RuntimeError"),
        ("tv.find_alternative_routes(ch, 0, 1, None)", "RuntimeError"),
        ("tv.find_alternative_routes(ch, -1, 1)", "TypeError"),
        ("c = tv.ViaPathConfig(); c.max_alternatives = -1", "TypeError"),
        ("tv.AlternateRouteResult()", "TypeError"),
    ],
)
def test_errors(isolated, code, error):
    proc = isolated(error_probe(PATH3_SETUP + "ch = tv.build_ch(g)\n", code))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[0] == error, proc.stdout
