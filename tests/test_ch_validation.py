"""Validation of a hierarchy against plain Dijkstra."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64 as MT64, make_graph as graph

INF = math.inf


def sampled_pairs(n, count, seed=42):
    rng = MT64(seed)
    pairs = []
    for _ in range(count):
        a = rng.below(n)
        b = rng.below(n)
        while b == a:
            b = rng.below(n)
        pairs.append((a, b))
    return pairs


def query_for(g, parallel=False, batch=0):
    c = tv.CHBuildConfig()
    c.parallel = parallel
    c.batch_size = batch
    return tv.CHQuery(tv.build_ch_with_config(g, c))


def random_graph(n, m, seed):
    rng = np.random.default_rng(seed)
    arcs = [(int(a), int(b), float(w)) for a, b, w in zip(rng.integers(0, n, m), rng.integers(0, n, m),
                                                         rng.uniform(0.0, 10.0, m))]
    return graph(n, arcs)


@pytest.mark.parametrize("parallel, batch", [(False, 0), (True, 0), (True, 1), (True, 4)])
def test_built_hierarchies_pass(parallel, batch):
    g = random_graph(30, 90, 4)
    q = query_for(g, parallel, batch)
    r = tv.validate(g, q, "exhaustive")
    assert (r.passed, r.pairs_tested, r.mismatches) == (True, 30 * 29, 0)
    assert r.max_absolute_error <= 1e-9
    r = tv.validate(g, q, pairs=500)
    assert (r.passed, r.pairs_tested, r.mismatches) == (True, 500, 0)


def test_grid_default_sampling():
    g = tv.make_grid_graph(12, 12)
    r = tv.validate(g, tv.CHQuery(tv.build_ch(g)))
    assert (r.passed, r.pairs_tested, r.mismatches) == (True, 10000, 0)


# A hierarchy validated against a graph that differs from the one it was built
# from is how a faulty hierarchy looks from outside.
@pytest.mark.parametrize(
    "built, checked, mismatches, max_error",
    [
        # (0,1): reference 2, hierarchy 1.
        ([(0, 1, 1.0)], [(0, 1, 2.0)], 1, 1.0),
        # A difference exactly equal to the tolerance passes ...
        ([(0, 1, 0.0)], [(0, 1, 1e-6)], 0, 1e-6),
        # ... a larger one fails and is still counted in the error.
        ([(0, 1, 0.0)], [(0, 1, 2e-6)], 1, 2e-6),
        # Reference finite, hierarchy unreachable: a mismatch that does not
        # raise the error; both unreachable agree.
        ([], [(0, 1, 3.0)], 1, 0.0),
        # Reference unreachable, hierarchy finite.
        ([(0, 1, 3.0)], [], 1, 0.0),
    ],
)
def test_mismatch_rules(built, checked, mismatches, max_error):
    q = tv.CHQuery(tv.build_ch(graph(3, built)))
    r = tv.validate(graph(3, checked), q, "exhaustive")
    assert r.pairs_tested == 6
    assert r.mismatches == mismatches
    assert r.passed == (mismatches == 0)
    assert r.max_absolute_error == max_error


def test_sampled_pairs_follow_the_seeded_draws():
    # Built and checked graphs differ only on the pair (0, 1): the number of
    # mismatches is the number of times the sampler drew that pair.
    n = 4
    q = tv.CHQuery(tv.build_ch(graph(n, [(0, 1, 1.0), (2, 3, 1.0)])))
    changed = graph(n, [(0, 1, 5.0), (2, 3, 1.0)])
    for count in (1, 7, 300):
        expected = sum(1 for p in sampled_pairs(n, count) if p == (0, 1))
        r = tv.validate(changed, q, "sampled", count)
        assert (r.pairs_tested, r.mismatches) == (count, expected)
        assert r.max_absolute_error == (4.0 if expected else 0.0)


@pytest.mark.parametrize("mode", ["sampled", "", "Exhaustive", "EXHAUSTIVE", "exhaustive ", b"sampled"])
def test_only_exact_exhaustive_text_selects_every_pair(mode):
    g = random_graph(6, 12, 1)
    r = tv.validate(g, query_for(g), mode, 17)
    assert r.pairs_tested == 17


@pytest.mark.parametrize("mode", ["exhaustive", b"exhaustive", bytearray(b"exhaustive")])
def test_exhaustive_text_forms(mode):
    g = random_graph(6, 12, 1)
    assert tv.validate(g, query_for(g), mode, 17).pairs_tested == 30


def test_exhaustive_ignores_pair_count():
    g = random_graph(6, 12, 1)
    assert tv.validate(g, query_for(g), "exhaustive", 3).pairs_tested == 30
    assert tv.validate(g, query_for(g), mode="exhaustive", pairs=0).pairs_tested == 30


def test_zero_pairs():
    g = random_graph(6, 12, 1)
    r = tv.validate(g, query_for(g), "sampled", 0)
    assert (r.passed, r.pairs_tested, r.mismatches, r.max_absolute_error) == (True, 0, 0, 0.0)


@pytest.mark.parametrize("n", [0, 1])
@pytest.mark.parametrize("mode", ["sampled", "exhaustive"])
def test_fewer_than_two_nodes_test_no_pair(isolated, n, mode):
    # No pair of distinct nodes exists; sampling must not redraw forever.
    r = isolated(
        f"""
        import numpy as np, _tovrin as tv
        e = np.array([], np.uint32)
        g = tv.Graph.from_coo({n}, e, e, np.array([], np.float64))
        r = tv.validate(g, tv.CHQuery(tv.build_ch(g)), {mode!r}, 1000)
        assert (r.passed, r.pairs_tested, r.mismatches) == (True, 0, 0), r
        print("ok")
        """,
        timeout=60,
    )
    assert r.returncode == 0 and "ok" in r.stdout, r.stderr


def test_report_is_reproducible():
    g = random_graph(20, 40, 9)
    q = tv.CHQuery(tv.build_ch(random_graph(20, 40, 10)))
    a = tv.validate(g, q, pairs=200)
    b = tv.validate(g, q, pairs=200)
    assert (a.passed, a.pairs_tested, a.mismatches, a.max_absolute_error) == (
        b.passed, b.pairs_tested, b.mismatches, b.max_absolute_error)
    assert a.mismatches > 0


@pytest.fixture(scope="module")
def small():
    g = random_graph(5, 10, 2)
    return g, query_for(g)


ERRORS = [
    ("node-count-differs", lambda g, q: tv.validate(random_graph(6, 10, 2), q), ValueError),
    ("empty-graph-for-hierarchy", lambda g, q: tv.validate(graph(0, []), q, "exhaustive"), ValueError),
    ("none-graph", lambda g, q: tv.validate(None, q), RuntimeError),
    ("none-query", lambda g, q: tv.validate(g, None), RuntimeError),
    ("query-as-graph", lambda g, q: tv.validate(q, q), TypeError),
    ("graph-as-query", lambda g, q: tv.validate(g, g), TypeError),
    ("mode-not-text", lambda g, q: tv.validate(g, q, 1), TypeError),
    ("negative-pairs", lambda g, q: tv.validate(g, q, "sampled", -1), TypeError),
    ("float-pairs", lambda g, q: tv.validate(g, q, "sampled", 10.0), TypeError),
    ("too-many-pairs", lambda g, q: tv.validate(g, q, "sampled", 2**32), TypeError),
]


@pytest.mark.parametrize("call, error", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors(small, call, error):
    with pytest.raises(error):
        call(*small)


def test_node_count_message(small):
    _, q = small
    with pytest.raises(ValueError, match="graph has 6 nodes but the hierarchy has 5"):
        tv.validate(random_graph(6, 10, 2), q)
