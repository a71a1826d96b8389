"""Random generators against a pure-Python oracle of their draw sequence.

The oracle is an independent MT19937-64 (the published reference algorithm)
plus the documented derived draws: Lemire's bounded integer, the 53-bit unit
double and the forward Fisher-Yates shuffle, made in the documented order.
"""

import pytest

import _tovrin
from oracles import MT19937_64


def shuffled(n, rng):
    perm = list(range(n))
    rng.shuffle(perm)
    return perm


def tree_arcs(perm, rng, weight):
    arcs = []
    for i in range(1, len(perm)):
        p = rng.bounded(i)
        w = weight()
        arcs += [(perm[i], perm[p], w), (perm[p], perm[i], w)]
    return arcs


def extra_arc_pair(n, rng, weight):
    a = rng.bounded(n)
    b = rng.bounded(n)
    while b == a:
        b = rng.bounded(n)
    w = weight()
    return [(a, b, w), (b, a, w)]


def oracle_random_graph(n, m, min_w, max_w, seed):
    rng = MT19937_64(seed)
    perm = shuffled(n, rng)

    def weight():
        return rng.unit() * (max_w - min_w) + min_w

    arcs = tree_arcs(perm, rng, weight)
    k = n - 1
    while n > 0 and k < m:
        arcs += extra_arc_pair(n, rng, weight)
        k += 1
    return arcs


def oracle_tree_with_bridges(n, extra_edges, seed):
    rng = MT19937_64(seed)
    perm = shuffled(n, rng)

    def weight():
        return rng.unit() * 49.0 + 1.0

    arcs = tree_arcs(perm, rng, weight)
    for _ in range(extra_edges):
        arcs += extra_arc_pair(n, rng, weight)
    return arcs


def graph_arcs(g):
    # Arcs within one row carry no promised order, so compare as multisets.
    s, t, w = g.to_coo()
    return sorted(zip(s.tolist(), t.tolist(), w.tolist()))


def test_oracle_engine_matches_the_reference_output():
    rng = MT19937_64()
    for _ in range(9999):
        rng.next()
    assert rng.next() == 9981545732273789042


@pytest.mark.parametrize(
    "n, m, min_w, max_w, seed",
    [
        (10, 20, 1.0, 100.0, 42),
        (2, 6, 0.0, 1.0, 0),
        (25, 24, 5.0, 5.0, 123456789),
        (40, 10, 3.0, 0.5, 99),  # fewer edges than a tree: the tree alone
        (60, 300, 0.25, 1e6, 2**64 - 1),
        (1, 0, 1.0, 2.0, 5),
    ],
)
def test_random_graph_follows_the_draw_order(n, m, min_w, max_w, seed):
    g = _tovrin.make_random_graph(n, m, min_w, max_w, seed)
    assert g.node_count == n
    assert graph_arcs(g) == sorted(oracle_random_graph(n, m, min_w, max_w, seed))


@pytest.mark.parametrize(
    "n, extra_edges, seed",
    [(12, 0, 42), (12, 5, 42), (2, 3, 1), (50, 40, 2024), (300, 7, 2**63)],
)
def test_tree_with_bridges_follows_the_draw_order(n, extra_edges, seed):
    g = _tovrin.make_tree_with_bridges(n, extra_edges, seed)
    assert g.node_count == n
    assert graph_arcs(g) == sorted(oracle_tree_with_bridges(n, extra_edges, seed))


def test_default_arguments_use_seed_42():
    expected = sorted(oracle_random_graph(30, 45, 1.0, 100.0, 42))
    assert graph_arcs(_tovrin.make_random_graph(30, 45)) == expected
    expected = sorted(oracle_tree_with_bridges(30, 4, 42))
    assert graph_arcs(_tovrin.make_tree_with_bridges(30, 4)) == expected

