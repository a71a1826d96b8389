
import networkx as nx
import numpy as np
import pytest

import _tovrin as tv


def seed42_pairs(n, count):
    """The standard 32-bit Mersenne Twister stream for seed 42, two draws per sample."""
    raw = np.random.RandomState(42).randint(0, 2**32, size=2 * count, dtype=np.uint32).astype(np.uint64)
    return [(int(raw[2 * i] % n), int(raw[2 * i + 1] % n)) for i in range(count)]


def test_seed42_stream():
    assert seed42_pairs(10, 2) == [(2, 7), (6, 4)]
    assert seed42_pairs(100, 2) == [(42, 67), (76, 14)]


def weighted_random_graph(n, m, seed, symmetric=False):
    rng = np.random.default_rng(seed)
    src = rng.integers(0, n, m)
    dst = rng.integers(0, n, m)
    w = rng.uniform(1.0, 10.0, m)  # distinct lengths: one shortest route per pair
    if symmetric:
        src, dst, w = np.concatenate([src, dst]), np.concatenate([dst, src]), np.concatenate([w, w])
    g = tv.Graph.from_coo(n, src.astype(np.uint32), dst.astype(np.uint32), w)
    nxg = nx.DiGraph()
    nxg.add_nodes_from(range(n))
    for a, b, c in zip(src.tolist(), dst.tolist(), w.tolist()):
        if not nxg.has_edge(a, b) or nxg[a][b]["weight"] > c:
            nxg.add_edge(a, b, weight=c)
    return g, nxg


def expected_counts(nxg, n, count):
    pairs = edges = 0
    for s, t in seed42_pairs(n, count):
        if s == t:
            continue
        try:
            path = nx.dijkstra_path(nxg, s, t)
        except nx.NetworkXNoPath:
            continue
        pairs += 1
        edges += len(path) - 1
    return pairs, edges


@pytest.mark.parametrize("validator", [tv.validate_fragility, tv.validate_shortcut_interaction])
@pytest.mark.parametrize("n, m, symmetric, seed", [(10, 30, False, 1), (40, 120, False, 2), (40, 80, True, 3)])
def test_samples_and_agreement(validator, n, m, symmetric, seed):
    g, nxg = weighted_random_graph(n, m, seed, symmetric)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    report = validator(ch, idx, g, 60)
    assert (report.pairs_tested, report.edges_tested) == expected_counts(nxg, n, 60)
    assert report.passed and report.mismatches == 0
    assert report.max_absolute_error <= 1e-9
    again = validator(ch, idx, g)
    assert again.pairs_tested == expected_counts(nxg, n, 100)[0]


def test_parallel_arcs_and_self_loops_pass():
    edges = [(0, 1, 1.0), (0, 1, 3.0), (1, 2, 1.0), (1, 2, 1.0), (2, 0, 1.0), (1, 1, 0.5), (2, 3, 2.0), (0, 3, 9.0)]
    src, dst, w = (np.array(c) for c in zip(*edges))
    g = tv.Graph.from_coo(4, src.astype(np.uint32), dst.astype(np.uint32), w.astype(float))
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    for validator in (tv.validate_fragility, tv.validate_shortcut_interaction):
        report = validator(ch, idx, g, 50)
        assert report.passed and report.edges_tested > 0


@pytest.mark.parametrize("validator", [tv.validate_fragility, tv.validate_shortcut_interaction])
def test_nothing_to_test(validator):
    g = tv.make_grid_graph(3, 3)
    ch = tv.build_ch(g)
    zero = validator(ch, tv.ShortcutIndex(ch), g, 0)
    assert (zero.passed, zero.pairs_tested, zero.edges_tested, zero.mismatches, zero.max_absolute_error) == (
        True, 0, 0, 0, 0.0)
    assert repr(zero) == "FragilityValidationReport(passed=True, pairs=0, edges=0, mismatches=0)"
    one = tv.make_grid_graph(1, 1)
    ch1 = tv.build_ch(one)
    assert validator(ch1, tv.ShortcutIndex(ch1), one, 25).pairs_tested == 0
    empty = tv.Graph.from_coo(0, np.array([], np.uint32), np.array([], np.uint32), np.array([], float))
    ch0 = tv.build_ch(empty)
    report = validator(ch0, tv.ShortcutIndex(ch0), empty, 10)
    assert report.passed and report.pairs_tested == 0


@pytest.mark.parametrize("validator", [tv.validate_fragility, tv.validate_shortcut_interaction])
def test_nan_tolerance_is_refused_not_passed(validator):
    # A wrong hierarchy for this graph would pass too: every comparison with NaN is false.
    g, _ = weighted_random_graph(30, 120, 7, symmetric=True)
    ch = tv.build_ch(g)
    with pytest.raises(ValueError, match="tolerance must not be NaN"):
        validator(ch, tv.ShortcutIndex(ch), g, 5, float("nan"))


@pytest.mark.parametrize("validator", [tv.validate_fragility, tv.validate_shortcut_interaction])
def test_negative_tolerance_counts_every_finite_comparison(validator):
    g, nxg = weighted_random_graph(30, 120, 7, symmetric=True)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    finite = 0
    for s, t in seed42_pairs(30, 40):
        if s == t or not nx.has_path(nxg, s, t):
            continue
        path = nx.dijkstra_path(nxg, s, t)
        for u, v in zip(path, path[1:]):
            h = nxg.copy()
            h.remove_edge(u, v)
            finite += nx.has_path(h, s, t)
    report = validator(ch, idx, g, 40, -1.0)
    assert report.mismatches == finite and not report.passed
    assert "passed=False" in repr(report)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda ch, idx, g: tv.validate_fragility(ch, tv.ShortcutIndex(tv.build_ch(g)), g), ValueError),
        (lambda ch, idx, g: tv.validate_shortcut_interaction(ch, idx, tv.make_grid_graph(2, 2)), ValueError),
        (lambda ch, idx, g: tv.validate_fragility(ch, idx, g, -1), TypeError),
        (lambda ch, idx, g: tv.validate_shortcut_interaction(None, idx, g), RuntimeError),
    ],
)
def test_errors(call, error):
    g = tv.make_grid_graph(4, 4)
    ch = tv.build_ch(g)
    idx = tv.ShortcutIndex(ch)
    with pytest.raises(error):
        call(ch, idx, g)
