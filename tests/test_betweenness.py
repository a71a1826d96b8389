"""Edge and node betweenness, criticality and capacity-weighted importance."""

import itertools
import math
import threading

import networkx as nx
import numpy as np
import pytest

import _tovrin as t
from oracles import MT19937_64 as MT64, from_networkx as to_graph, make_graph as build, random_nx_digraph as random_digraph
from oracles import exact_betweenness, random_one_way_grid, two_way_grid


# --- helpers -----------------------------------------------------------------

def sampled_sources(n, k, seed):
    rng = MT64(seed)
    order = list(range(n))
    for j in range(1, n):
        i = rng.below(j + 1)
        order[i], order[j] = order[j], order[i]
    return order[:k]


def arcs_of(graph):
    src, dst, _ = graph.to_coo()
    return list(zip(src.tolist(), dst.tolist()))


# --- against networkx --------------------------------------------------------

@pytest.mark.parametrize("deterministic", [False, True])
@pytest.mark.parametrize(
    "n,p,seed,symmetric",
    [(12, 0.3, 1, False), (25, 0.15, 2, False), (30, 0.12, 3, True), (40, 0.08, 4, False), (18, 0.5, 5, True)],
)
def test_scores_match_networkx(n, p, seed, symmetric, deterministic):
    g = random_digraph(n, p, seed, symmetric)
    graph = to_graph(g)
    cfg = t.BetweennessConfig()
    cfg.deterministic = deterministic
    r = t.edge_betweenness(graph, cfg)
    eb = nx.edge_betweenness_centrality(g, normalized=False, weight="weight")
    nb = nx.betweenness_centrality(g, normalized=False, weight="weight")
    assert r.sources_used == n
    assert len(r.edge_scores) == graph.edge_count
    for score, arc in zip(r.edge_scores, arcs_of(graph)):
        assert score == pytest.approx(eb[arc], rel=1e-9, abs=1e-9)
    assert r.node_scores == pytest.approx([nb[v] for v in range(n)], rel=1e-9, abs=1e-9)
    assert r.criticality == []


@pytest.mark.parametrize("n,k,seed", [(30, 7, 42), (40, 13, 7), (25, 1, 2**63 + 5)])
def test_sampled_sources_follow_the_seed_and_are_rescaled(n, k, seed):
    g = random_digraph(n, 0.12, seed % 1000)
    graph = to_graph(g)
    cfg = t.BetweennessConfig()
    cfg.sample_sources = k
    cfg.seed = seed
    r = t.edge_betweenness(graph, cfg)
    sources = sampled_sources(n, k, seed)
    eb = nx.edge_betweenness_centrality_subset(g, sources, list(range(n)), normalized=False, weight="weight")
    scale = n / k
    assert r.sources_used == k
    for score, arc in zip(r.edge_scores, arcs_of(graph)):
        assert score == pytest.approx(eb[arc] * scale, rel=1e-9, abs=1e-9)
    nb = nx.betweenness_centrality_subset(g, sources, list(range(n)), normalized=False, weight="weight")
    assert r.node_scores == pytest.approx([nb[v] * scale for v in range(n)], rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("k", [0, 12, 13, 100])
def test_sample_of_all_nodes_or_more_is_the_full_computation(k):
    g = random_digraph(12, 0.3, 9)
    graph = to_graph(g)
    cfg = t.BetweennessConfig()
    cfg.sample_sources = k
    cfg.deterministic = True
    full = t.edge_betweenness(graph, t.BetweennessConfig())
    r = t.edge_betweenness(graph, cfg)
    assert r.sources_used == 12
    assert r.edge_scores == pytest.approx(full.edge_scores, rel=1e-12)


def brute_force_with_range(g, limit):
    """Sum over ordered pairs within `limit` of the share of shortest paths through each arc and node."""
    edge = {e: 0.0 for e in g.edges()}
    node = {v: 0.0 for v in g.nodes()}
    dist = dict(nx.all_pairs_dijkstra_path_length(g, weight="weight"))
    for s in g.nodes():
        for tgt, d in dist[s].items():
            if tgt == s or d > limit:
                continue
            paths = list(nx.all_shortest_paths(g, s, tgt, weight="weight"))
            for path in paths:
                for a, b in zip(path, path[1:]):
                    edge[(a, b)] += 1.0 / len(paths)
                for v in path[1:-1]:
                    node[v] += 1.0 / len(paths)
    return edge, node


@pytest.mark.parametrize("limit", [0.5, 2.0, 3.0, 4.0, 6.5, math.nan])  # no distance is above NaN: no limit
def test_range_limit_counts_targets_up_to_and_at_the_limit(limit):
    g = random_digraph(14, 0.25, 11, max_weight=3)
    graph = to_graph(g)
    cfg = t.BetweennessConfig()
    cfg.range_limit = limit
    r = t.edge_betweenness(graph, cfg)
    edge, node = brute_force_with_range(g, limit)
    for score, arc in zip(r.edge_scores, arcs_of(graph)):
        assert score == pytest.approx(edge[arc], rel=1e-9, abs=1e-9)
    assert r.node_scores == pytest.approx([node[v] for v in range(14)], rel=1e-9, abs=1e-9)


# --- worked cases -------------------------------------------------------------

@pytest.mark.parametrize(
    "n,edges,edge_scores,node_scores",
    [
        # path 0 -> 1 -> 2
        (3, [(0, 1, 1.0), (1, 2, 1.0)], [2.0, 2.0], [0.0, 1.0, 0.0]),
        # parallel arcs of equal weight: the first in CSR order takes the whole share
        (2, [(0, 1, 1.0), (0, 1, 1.0)], [1.0, 0.0], [0.0, 0.0]),
        # parallel arcs where only the second is shortest: the paths' share goes to it
        (2, [(0, 1, 2.0), (0, 1, 1.0)], [0.0, 1.0], [0.0, 0.0]),
        (3, [(0, 1, 10.0), (0, 1, 1.0), (1, 2, 1.0)], [0.0, 2.0, 2.0], [0.0, 1.0, 0.0]),
        # a closed parallel arc carries nothing
        (2, [(0, 1, math.inf), (0, 1, 1.0)], [0.0, 1.0], [0.0, 0.0]),
        # dearer, cheapest, cheapest again: the first cheapest takes it all
        (2, [(0, 1, 3.0), (0, 1, 1.0), (0, 1, 1.0)], [0.0, 1.0, 0.0], [0.0, 0.0]),
        # dearer or cheaper by less than the tie tolerance: on a shortest path, and first
        (2, [(0, 1, 1.0 + 5e-11), (0, 1, 1.0)], [1.0, 0.0], [0.0, 0.0]),
        (2, [(0, 1, 1.0), (0, 1, 1.0 - 5e-11)], [1.0, 0.0], [0.0, 0.0]),
        # a closed road (+inf) carries nothing
        (3, [(0, 1, math.inf), (0, 2, 1.0), (2, 1, 1.0)], [0.0, 2.0, 2.0], [0.0, 0.0, 1.0]),
        # two routes 0->1->3 and 0->2->3 whose lengths differ by less than the
        # tie tolerance are both shortest, whichever is found first (0->1->3)
        (4, [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0), (2, 3, 1.0 + 5e-11)], [1.5, 1.5, 1.5, 1.5], [0.0, 0.5, 0.5, 0.0]),
        (4, [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0 + 5e-11), (2, 3, 1.0)], [1.5, 1.5, 1.5, 1.5], [0.0, 0.5, 0.5, 0.0]),
        (4, [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0), (2, 3, 1.0 - 5e-11)], [1.5, 1.5, 1.5, 1.5], [0.0, 0.5, 0.5, 0.0]),
        (4, [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0 - 5e-11), (2, 3, 1.0)], [1.5, 1.5, 1.5, 1.5], [0.0, 0.5, 0.5, 0.0]),
        # sums of decimals that differ by rounding only: 0.1 + 0.2 (found
        # second, longer) against 0.3, and 0.7 + 0.1 (found second, shorter)
        # against 0.4 + 0.4
        (3, [(0, 1, 0.1), (1, 2, 0.2), (0, 2, 0.3)], [1.5, 0.5, 1.5], [0.0, 0.5, 0.0]),
        (4, [(0, 1, 0.4), (1, 3, 0.4), (0, 2, 0.7), (2, 3, 0.1)], [1.5, 1.5, 1.5, 1.5], [0.0, 0.5, 0.5, 0.0]),
        # shorter by more than the tolerance: the later route replaces the first
        (4, [(0, 1, 1.0), (0, 2, 1.0), (1, 3, 1.0 + 2e-10), (2, 3, 1.0)], [1.0, 2.0, 1.0, 2.0], [0.0, 0.0, 1.0, 0.0]),
        # a single node, no arcs
        (1, [], [], [0.0]),
    ],
)
def test_worked_cases(n, edges, edge_scores, node_scores):
    graph = build(n, edges)
    r = t.edge_betweenness(graph)
    assert r.edge_scores == pytest.approx(edge_scores, abs=1e-12)
    assert r.node_scores == pytest.approx(node_scores, abs=1e-12)
    assert r.sources_used == n


@pytest.mark.parametrize(
    "n,arcs,arc_scores,node_scores",
    [
        # a zero-weight arc between two nodes at one distance: 0 -> 2 direct
        # and through 1
        (3, [(0, 1, 1.0), (0, 2, 1.0), (1, 2, 0.0)], {(0, 1): 1.5, (0, 2): 0.5, (1, 2): 1.5}, [0.0, 0.5, 0.0]),
        # a zero-weight self-loop is on no shortest path
        (3, [(0, 1, 1.0), (1, 1, 0.0), (1, 2, 1.0)], {(0, 1): 2.0, (1, 1): 0.0, (1, 2): 2.0}, [0.0, 1.0, 0.0]),
        # routes 1, 1 - 0.9e-10 and 1 - 1.8e-10 long: each of the last two ties
        # with the next, but only they tie with the shortest
        (5, [(0, 1, 0.5), (1, 4, 0.5), (0, 2, 0.5), (2, 4, 0.5 - 0.9e-10), (0, 3, 0.5), (3, 4, 0.5 - 1.8e-10)],
         {(0, 1): 1.0, (1, 4): 1.0, (0, 2): 1.5, (2, 4): 1.5, (0, 3): 1.5, (3, 4): 1.5}, [0.0, 0.0, 0.5, 0.5, 0.0]),
        # a zero-weight cycle 1 <-> 2 is one place: from 0 it is reached once,
        # through 0 -> 1, for two targets, and leads on to 3 (0 -> 3 being as
        # short): 0 -> 1 carries 2 + 1/2 from source 0; 2 -> 3 carries 1/2 from
        # 0 and 1 each from 1 and 2; the arcs inside carry nothing, and 1 and 2
        # each have the place's 1/2 as node score
        (4, [(0, 1, 1.0), (1, 2, 0.0), (2, 1, 0.0), (2, 3, 1.0), (0, 3, 2.0)],
         {(0, 1): 2.5, (1, 2): 0.0, (2, 1): 0.0, (2, 3): 2.5, (0, 3): 0.5}, [0.0, 0.5, 0.5, 0.0]),
        # a source on a zero-weight cycle 0 -> 1 -> 2 -> 0: the place it starts
        # in scores nothing; 3 is reached from it through 1 and through 2
        (4, [(0, 1, 0.0), (1, 2, 0.0), (2, 0, 0.0), (1, 3, 1.0), (2, 3, 1.0)],
         {(0, 1): 0.0, (1, 2): 0.0, (2, 0): 0.0, (1, 3): 1.5, (2, 3): 1.5}, [0.0] * 4),
    ],
)
def test_zero_weight_arcs_and_chained_near_ties_in_every_numbering(n, arcs, arc_scores, node_scores):
    for new_id in itertools.permutations(range(n)):
        for listed in (arcs, arcs[::-1]):
            graph = build(n, [(new_id[u], new_id[v], x) for u, v, x in listed])
            r = t.edge_betweenness(graph)
            want = {(new_id[u], new_id[v]): x for (u, v), x in arc_scores.items()}
            assert dict(zip(arcs_of(graph), r.edge_scores)) == pytest.approx(want, abs=1e-12)
            assert [r.node_scores[new_id[v]] for v in range(n)] == pytest.approx(node_scores, abs=1e-12)


# --- parallel arcs ---------------------------------------------------------------

def random_arcs(n, count, seed, top=3, unit=1):
    """Random arcs with weights k / unit for k in 1..top, about a third of them
    doubled by a twin of k - 1, k, k + 1 or k + 2 units (at least 1), placed
    before or after it. With unit 10 the weights are decimals (0.1, 0.2, ...),
    whose sums tie only up to rounding."""
    rng = np.random.default_rng(seed)
    arcs = []
    for _ in range(count):
        u, v, k = int(rng.integers(0, n)), int(rng.integers(0, n)), int(rng.integers(1, top + 1))
        arcs.append((u, v, k / unit))
        if rng.random() < 0.35:
            twin = (u, v, max(1, k + int(rng.integers(-1, 3))) / unit)
            arcs.insert(len(arcs) - 1 if rng.random() < 0.5 else len(arcs), twin)
    return arcs


def random_multigraph(n, count, seed, top=3, unit=1):
    return build(n, random_arcs(n, count, seed, top, unit))


@pytest.mark.parametrize("deterministic", [False, True])
@pytest.mark.parametrize("n,count,seed,sample,top,unit", [
    # integer weights
    (4, 10, 1, 0, 3, 1), (5, 12, 2, 0, 3, 1), (6, 14, 3, 0, 3, 1), (6, 16, 4, 3, 3, 1), (7, 15, 5, 0, 3, 1),
    (7, 18, 6, 5, 3, 1),
    # decimal weights: routes whose float lengths differ only by rounding are
    # all shortest, whichever the search meets first
    (7, 18, 25, 0, 7, 10), (7, 20, 26, 0, 7, 10), (8, 22, 28, 0, 7, 10), (8, 24, 30, 0, 7, 10),
    (8, 30, 11, 5, 7, 10), (10, 40, 13, 0, 7, 10), (10, 40, 16, 6, 7, 10),
])
def test_multigraphs_against_exact_arithmetic(n, count, seed, sample, top, unit, deterministic):
    graph = random_multigraph(n, count, seed, top, unit)
    cfg = t.BetweennessConfig()
    cfg.sample_sources, cfg.seed, cfg.deterministic = sample, seed, deterministic
    r = t.edge_betweenness(graph, cfg)
    sources = sampled_sources(n, sample, seed) if sample else range(n)
    edge, node = exact_betweenness(graph, sources)
    scale = n / sample if sample else 1.0
    assert r.edge_scores == pytest.approx([x * scale for x in edge], rel=1e-9, abs=1e-9)
    assert r.node_scores == pytest.approx([x * scale for x in node], rel=1e-9, abs=1e-9)


def zero_weight_multigraph(n, count, seed, top, unit, cycles):
    """random_arcs with about a quarter of the arcs made to weigh 0. Without
    `cycles` each runs up a random ranking of the nodes, so that they close no
    cycle (a self-loop may weigh 0)."""
    rng = np.random.default_rng(seed + 1000)
    rank = rng.permutation(n)
    arcs = []
    for u, v, x in random_arcs(n, count, seed, top, unit):
        if rng.random() < 0.25:
            if not cycles:
                u, v = min(u, v, key=rank.__getitem__), max(u, v, key=rank.__getitem__)
            x = 0.0
        arcs.append((u, v, x))
    return build(n, arcs)


def assert_exact(graph, n, sample, seed, limit, deterministic):
    """The scores equal the exact count over every shortest simple path,
    scaled up from a sample as the library does."""
    cfg = t.BetweennessConfig()
    cfg.sample_sources, cfg.seed, cfg.deterministic = sample, seed, deterministic
    cfg.range_limit = limit or 0.0
    r = t.edge_betweenness(graph, cfg)
    sources = sampled_sources(n, sample, seed) if sample else range(n)
    edge, node = exact_betweenness(graph, sources, limit)
    scale = n / sample if sample else 1.0
    assert r.edge_scores == pytest.approx([x * scale for x in edge], rel=1e-9, abs=1e-9)
    assert r.node_scores == pytest.approx([x * scale for x in node], rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("deterministic", [False, True])
@pytest.mark.parametrize("n,count,seed,sample,limit,top,unit,cycles", [
    (5, 12, 1, 0, None, 3, 1, False), (6, 16, 2, 0, None, 3, 1, False), (7, 18, 3, 0, None, 3, 1, False),
    (8, 22, 4, 0, None, 3, 1, False), (8, 24, 5, 0, None, 2, 1, False), (10, 30, 6, 0, None, 2, 1, False),
    (10, 36, 7, 0, None, 3, 1, False), (8, 22, 8, 5, None, 3, 1, False), (10, 30, 9, 4, None, 2, 1, False),
    (8, 22, 10, 0, 1.5, 3, 1, False), (10, 30, 11, 0, 2.5, 2, 1, False), (10, 30, 12, 6, 1.5, 2, 1, False),
    # decimal weights, whose sums tie only up to rounding
    (8, 24, 13, 0, None, 7, 10, False), (10, 36, 14, 0, None, 7, 10, False), (10, 36, 15, 5, None, 7, 10, False),
    (10, 36, 16, 0, 0.45, 7, 10, False),
    # zero-weight cycles: their nodes are one place
    (8, 24, 25, 0, None, 3, 1, True), (8, 24, 35, 0, None, 3, 1, True), (10, 36, 26, 0, None, 2, 1, True),
    (12, 40, 21, 0, None, 3, 1, True), (10, 36, 30, 5, None, 3, 1, True), (10, 36, 28, 0, 1.5, 3, 1, True),
    (10, 36, 24, 0, None, 7, 10, True), (10, 36, 27, 4, 0.45, 7, 10, True),
])
def test_zero_weight_arcs_against_exact_arithmetic(n, count, seed, sample, limit, top, unit, cycles, deterministic):
    # Against every shortest simple path (from place to place where
    # zero-weight arcs form cycles), counted in exact arithmetic.
    graph = zero_weight_multigraph(n, count, seed, top, unit, cycles)
    assert_exact(graph, n, sample, seed, limit, deterministic)


# --- near-ties ---------------------------------------------------------------------

@pytest.mark.parametrize("rows,cols,one_way,seed,sample,limit", [
    (6, 6, 0.0, 1, 0, None), (6, 7, 0.3, 2, 0, None), (7, 7, 0.0, 3, 0, None), (5, 9, 0.5, 4, 0, None),
    (7, 7, 0.2, 5, 12, None), (7, 6, 0.0, 6, 0, 1.05), (8, 6, 0.3, 7, 0, None),
])
def test_decimal_grids_against_exact_arithmetic(rows, cols, one_way, seed, sample, limit):
    # Roads of 0.1 to 0.8: a route that adds up to 0.30000000000000004 and
    # one of 0.3 tie, and when the one met later is the shorter by rounding
    # it lowers the distance, every route met before still tying with it.
    n = rows * cols
    graph = build(n, random_one_way_grid(np.random.default_rng(seed), rows, cols, one_way, unit=10))
    assert_exact(graph, n, sample, seed, limit, True)


@pytest.mark.parametrize("arcs,arc_scores,node_scores", [
    # routes to 4 of 1, 1 - 0.4e-10 and 1 - 0.8e-10 long: each shorter one
    # lowers the distance, and the routes met before it still tie
    ([(0, 1, 0.5), (0, 2, 0.5), (0, 3, 0.5), (1, 4, 0.5), (2, 4, 0.5 - 0.4e-10), (3, 4, 0.5 - 0.8e-10)],
     [4 / 3] * 6, [0.0, 1 / 3, 1 / 3, 1 / 3, 0.0]),
    # twin arcs 1 -> 4 make routes of 1 and 1 - 0.9e-10 from 0, and 2 -> 4
    # one of 1 - 1.8e-10: the first twin drops out of the tie, the second
    # stays, and the paths go on to 3. From 1 both twins tie and the twin
    # listed first takes their share.
    ([(0, 1, 0.5), (0, 2, 0.5), (1, 4, 0.5), (1, 4, 0.5 - 0.9e-10), (2, 4, 0.5 - 1.8e-10), (4, 3, 1.0)],
     [2.0, 2.0, 2.0, 1.0, 3.0, 4.0], [0.0, 1.0, 1.0, 0.0, 3.0]),
    # the twins listed the other way round
    ([(0, 1, 0.5), (0, 2, 0.5), (1, 4, 0.5 - 0.9e-10), (1, 4, 0.5), (2, 4, 0.5 - 1.8e-10), (4, 3, 1.0)],
     [2.0, 2.0, 3.0, 0.0, 3.0, 4.0], [0.0, 1.0, 1.0, 0.0, 3.0]),
])
def test_ties_from_below_keep_the_routes_that_tie_with_the_final_distance(arcs, arc_scores, node_scores):
    # In every numbering, so that the search meets the routes in every order.
    n = 5
    want_by_arc = dict(zip(arcs, arc_scores))
    for new_id in itertools.permutations(range(n)):
        graph = build(n, [(new_id[u], new_id[v], x) for u, v, x in arcs])
        r = t.edge_betweenness(graph)
        src, dst, w = (x.tolist() for x in graph.to_coo())
        got = dict(zip(zip(src, dst, w), r.edge_scores))
        want = {(new_id[u], new_id[v], x): score for (u, v, x), score in want_by_arc.items()}
        assert got == pytest.approx(want, abs=1e-12)
        assert [r.node_scores[new_id[v]] for v in range(n)] == pytest.approx(node_scores, abs=1e-12)


@pytest.mark.parametrize("edges", [
    [(0, 1, 0.1), (1, 3, 0.2), (0, 2, 0.15), (2, 3, 0.15)],  # 0.1 + 0.2 met first, then exactly 0.3
    [(0, 1, 0.15), (1, 3, 0.15), (0, 2, 0.2), (2, 3, 0.1)],  # exactly 0.3 met first, then 0.2 + 0.1
])
def test_range_limit_at_a_length_tied_up_to_rounding(edges):
    # Both routes 0 -> 3 are 0.3 long, the limit: node 3 counts, through both.
    cfg = t.BetweennessConfig()
    cfg.range_limit = 0.3
    r = t.edge_betweenness(build(4, edges), cfg)
    assert r.edge_scores == pytest.approx([1.5] * 4, abs=1e-12)
    assert r.node_scores == pytest.approx([0.0, 0.5, 0.5, 0.0], abs=1e-12)


@pytest.mark.parametrize("limit,edge_scores,node_scores", [
    (0.3, [1.0, 1.0], [0.0, 0.0, 0.0]),  # 0.1 + 0.2 is 0.30000000000000004: beyond
    (0.30000000000000004, [2.0, 2.0], [0.0, 1.0, 0.0]),
])
def test_range_limit_compares_the_float_sum(limit, edge_scores, node_scores):
    cfg = t.BetweennessConfig()
    cfg.range_limit = limit
    r = t.edge_betweenness(build(3, [(0, 1, 0.1), (1, 2, 0.2)]), cfg)
    assert (r.edge_scores, r.node_scores) == (edge_scores, node_scores)


def chained_arcs(n, count, seed, top, zeros=0.0):
    """Random arcs whose weights are sums of one to three decimals k / 10 (k in
    1..top), added up in float as the pieces of a merged chain of roads are:
    0.1 + 0.2 and 0.3 are both there, equal up to rounding. A share `zeros` of
    them weighs 0 instead, cycles of such arcs and self-loops included."""
    rng = np.random.default_rng(seed)
    arcs = []
    for _ in range(count):
        u, v = int(rng.integers(0, n)), int(rng.integers(0, n))
        w = 0.0
        for k in rng.integers(1, top + 1, size=int(rng.integers(1, 4))):
            w += int(k) / 10
        arcs.append((u, v, 0.0 if rng.random() < zeros else w))
    return arcs


def scores_by_arc(graph, scores):
    """Scores grouped by (tail, head, weight to the tie tolerance), sorted within
    a group: of parallel arcs of one length the first listed takes the share,
    and which one that is follows the arc order."""
    src, dst, w = (x.tolist() for x in graph.to_coo())
    groups = {}
    for u, v, x, score in zip(src, dst, w, scores):
        groups.setdefault((u, v, round(x, 9)), []).append(score)
    return {k: sorted(v) for k, v in groups.items()}


@pytest.mark.parametrize("n,count,seed,top,limit,zeros", [
    (10, 30, 34, 3, 0.0, 0.0), (10, 30, 37, 3, 0.0, 0.0), (12, 36, 27, 3, 0.0, 0.0), (20, 60, 37, 3, 0.0, 0.0),
    (20, 60, 39, 3, 0.0, 0.0), (12, 36, 27, 5, 0.0, 0.0), (20, 60, 30, 7, 0.0, 0.0),
    # a range limit that some routes reach exactly and others up to rounding
    (10, 30, 23, 3, 0.3, 0.0), (10, 30, 26, 3, 0.6, 0.0), (20, 60, 35, 3, 0.6, 0.0),
    # arcs of weight 0, on cycles too: the nodes of such a cycle are one place
    (10, 30, 41, 3, 0.0, 0.25), (12, 36, 42, 3, 0.0, 0.3), (20, 60, 43, 3, 0.0, 0.25), (20, 60, 44, 5, 0.0, 0.4),
    (20, 60, 45, 3, 0.6, 0.25), (30, 90, 46, 3, 0.0, 0.3),
])
def test_relabelled_nodes_keep_their_scores(n, count, seed, top, limit, zeros):
    # The same network with its nodes numbered and its arcs listed otherwise:
    # every arc and node keeps its score. A route's length, a sum of
    # decimals, ties another's only up to rounding, and which of the two the
    # search meets first follows the numbering, as does which of two nodes
    # joined by an arc of weight 0 it settles first. Only the order of the
    # additions changes, so the scores may differ in the last bits.
    arcs = chained_arcs(n, count, seed, top, zeros)
    rng = np.random.default_rng(seed)
    new_id = rng.permutation(n).tolist()
    moved = [(new_id[u], new_id[v], x) for u, v, x in arcs]
    moved = [moved[i] for i in rng.permutation(len(moved))]
    graph, relabelled = build(n, arcs), build(n, moved)
    cfg = t.BetweennessConfig()
    cfg.range_limit = limit
    before, after = t.edge_betweenness(graph, cfg), t.edge_betweenness(relabelled, cfg)
    want = scores_by_arc(graph, before.edge_scores)
    got = scores_by_arc(relabelled, after.edge_scores)
    assert set(got) == {(new_id[u], new_id[v], x) for u, v, x in want}
    for (u, v, x), scores in want.items():
        assert got[(new_id[u], new_id[v], x)] == pytest.approx(scores, rel=1e-12, abs=1e-12)
    assert [after.node_scores[new_id[v]] for v in range(n)] == pytest.approx(before.node_scores, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("n,p,seed,symmetric", [(20, 0.2, 7, False), (30, 0.12, 8, True), (40, 0.1, 9, False)])
def test_dearer_twins_change_no_score(n, p, seed, symmetric):
    # A parallel arc dearer than the road it doubles is on no shortest path:
    # it scores 0, and every other score is NetworkX's on the graph without it.
    g = random_digraph(n, p, seed, symmetric)
    rng = np.random.default_rng(seed)
    arcs, twins = [], []
    for u, v, d in g.edges(data=True):
        road = (u, v, d["weight"])
        if rng.random() < 0.3:
            twin = (u, v, d["weight"] + float(rng.integers(1, 4)) / 2)
            twins.append(twin)
            arcs += [twin, road] if rng.random() < 0.5 else [road, twin]
        else:
            arcs.append(road)
    graph = build(n, arcs)
    r = t.edge_betweenness(graph)
    eb = nx.edge_betweenness_centrality(g, normalized=False, weight="weight")
    nb = nx.betweenness_centrality(g, normalized=False, weight="weight")
    src, dst, w = (x.tolist() for x in graph.to_coo())
    assert len(twins) > 0
    for score, u, v, x in zip(r.edge_scores, src, dst, w):
        want = eb[(u, v)] if x == g[u][v]["weight"] else 0.0
        assert score == pytest.approx(want, rel=1e-9, abs=1e-9)
    assert r.node_scores == pytest.approx([nb[v] for v in range(n)], rel=1e-9, abs=1e-9)


def test_criticality_and_importance_land_on_the_arc_the_paths_use():
    graph = build(3, [(0, 1, 10.0), (0, 1, 1.0), (1, 2, 1.0)])
    cfg = t.BetweennessConfig()
    cfg.edge_capacity = [4.0, 4.0, 4.0]
    r = t.edge_betweenness(graph, cfg)
    assert r.criticality == [0.0, 0.5, 0.5]
    assert t.capacity_weighted_importance(r, [5.0, 3.0, 1.0]) == [0.0, 6.0, 2.0]


def test_empty_graph():
    graph = t.Graph(np.zeros(1, np.uint32), np.zeros(0, np.uint32), np.zeros(0))
    cfg = t.BetweennessConfig()
    cfg.edge_capacity = [1.0]
    r = t.edge_betweenness(graph, cfg)
    assert (r.edge_scores, r.node_scores, r.sources_used, r.criticality) == ([], [], 0, [])


# --- criticality and capacity-weighted importance ------------------------------

def test_criticality_divides_by_positive_capacity_only():
    graph = build(3, [(0, 1, 1.0), (1, 2, 1.0)])
    cfg = t.BetweennessConfig()
    cfg.edge_capacity = [4.0, 0.0]
    assert t.edge_betweenness(graph, cfg).criticality == [0.5, 0.0]
    cfg.edge_capacity = [-1.0, 8.0]
    assert t.edge_betweenness(graph, cfg).criticality == [0.0, 0.25]


@pytest.mark.parametrize("seed", [1, 2])
def test_criticality_against_networkx_where_capacities_are_not_above_zero(seed):
    # NaN, 0 and negative capacities are not above 0: criticality 0, no error.
    g = random_digraph(20, 0.2, seed)
    graph = to_graph(g)
    kinds = [math.nan, 0.0, -2.0, 0.5, 3.0, math.inf]
    capacity = [kinds[i % len(kinds)] for i in range(graph.edge_count)]
    cfg = t.BetweennessConfig()
    cfg.edge_capacity = capacity
    r = t.edge_betweenness(graph, cfg)
    eb = nx.edge_betweenness_centrality(g, normalized=False, weight="weight")
    want = [eb[arc] / c if c > 0 else 0.0 for arc, c in zip(arcs_of(graph), capacity)]
    assert r.criticality == pytest.approx(want, rel=1e-9, abs=1e-9)
    assert all(r.criticality[i] == 0.0 for i in range(0, graph.edge_count, len(kinds)))


@pytest.mark.parametrize("capacity", [[1.0], [1.0, 2.0, 3.0]])
def test_capacity_of_the_wrong_length_is_refused(capacity):
    graph = build(3, [(0, 1, 1.0), (1, 2, 1.0)])
    cfg = t.BetweennessConfig()
    cfg.edge_capacity = capacity
    with pytest.raises(ValueError, match="edge_capacity length"):
        t.edge_betweenness(graph, cfg)


def test_capacity_weighted_importance():
    graph = build(3, [(0, 1, 1.0), (1, 2, 1.0)])
    r = t.edge_betweenness(graph)
    assert t.capacity_weighted_importance(r, [10.0, 0.5]) == [20.0, 1.0]
    with pytest.raises(ValueError, match="^capacity_weighted_importance: capacity length must equal edge_count$"):
        t.capacity_weighted_importance(r, [1.0])


# --- Python surface -------------------------------------------------------------

def test_config_copy_semantics():
    cfg = t.BetweennessConfig()
    cfg.edge_capacity.append(1.0)
    assert cfg.edge_capacity == []
    cfg.edge_capacity = (1, 2)
    assert cfg.edge_capacity == [1.0, 2.0]
    with pytest.raises(TypeError):
        cfg.sample_sources = -1
    with pytest.raises(TypeError):
        cfg.seed = 1.5
    with pytest.raises(TypeError, match="No constructor defined!$"):
        t.BetweennessResult()


def test_default_config_equals_a_new_one_and_none_is_refused():
    graph = to_graph(random_digraph(10, 0.3, 3))
    cfg = t.BetweennessConfig()
    cfg.deterministic = True
    assert t.edge_betweenness(graph).edge_scores == pytest.approx(t.edge_betweenness(graph, cfg).edge_scores, rel=1e-12)
    with pytest.raises(RuntimeError):
        t.edge_betweenness(None)
    with pytest.raises(RuntimeError):
        t.edge_betweenness(graph, None)
    with pytest.raises(RuntimeError):
        t.capacity_weighted_importance(None, [])


def test_deterministic_scores_repeat_and_differ_from_the_default_at_most_in_the_last_bits():
    graph = to_graph(random_digraph(60, 0.06, 21))
    before = t.max_threads()
    try:
        results = []
        for threads in (1, 2, 4):
            t.set_max_threads(threads)
            results.append(t.edge_betweenness(graph).edge_scores)
        cfg = t.BetweennessConfig()
        cfg.deterministic = True
        exact = [t.edge_betweenness(graph, cfg).edge_scores for _ in range(2)]
    finally:
        t.set_max_threads(before)
    assert exact[0] == exact[1]
    assert results[0] == results[1] == results[2]
    # One block in list order against blocks added in block order.
    assert results[0] == pytest.approx(exact[0], rel=1e-12)


@pytest.mark.parametrize("zero_roads", [False, True])
@pytest.mark.parametrize("sample_sources", [0, 3, 40])
def test_parallel_scores_are_the_same_bits_for_every_thread_count(sample_sources, zero_roads):
    # A two-way grid with integer weights has many equal-length routes (scores
    # with long fractions), and each road doubled at one weight puts two
    # additions on one arc per source: any change of summation order shows.
    # With every fifth road weighing 0 both ways, their ends are places.
    rng = np.random.default_rng(8)
    edges = two_way_grid(12, 12, rng, 3)
    if zero_roads:
        edges = [(u, v, 0.0 if i // 2 % 5 == 0 else x) for i, (u, v, x) in enumerate(edges)]
    graph = build(144, edges + edges[::2])
    cfg = t.BetweennessConfig()
    cfg.sample_sources = sample_sources
    before = t.max_threads()
    try:
        seen = []
        for threads in (1, 2, 8):
            t.set_max_threads(threads)
            r = t.edge_betweenness(graph, cfg)
            seen.append((r.edge_scores, r.node_scores))
    finally:
        t.set_max_threads(before)
    assert seen[0] == seen[1] == seen[2]
    assert any(x != int(x) for x in seen[0][0])
