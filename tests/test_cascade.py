"""Motter-Lai overload cascades."""

import itertools
import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as t
from oracles import make_graph as build

MARGIN = 1e-9  # relative margin an overload must exceed


def random_digraph(n, p, seed):
    rng = np.random.default_rng(seed)
    arcs = []
    for u, v in itertools.permutations(range(n), 2):
        if rng.random() < p:
            arcs.append((u, v, float(rng.integers(1, 6))))
    return arcs


def oracle(n, arcs, alpha, triggers=(), pce=None, max_iterations=50):
    """The cascade written plainly over networkx (no parallel arcs in `arcs`)."""
    keys = [(u, v) for u, v, _ in arcs]

    def loads(failed):
        g = nx.DiGraph()
        g.add_nodes_from(range(n))
        g.add_weighted_edges_from(a for i, a in enumerate(arcs) if i not in failed)
        eb = nx.edge_betweenness_centrality(g, normalized=False, weight="weight")
        return [0.0 if i in failed else eb[k] for i, k in enumerate(keys)]

    l0 = loads(set())
    if pce is None:
        cap = [(1 + alpha) * x if x > 0 else np.inf for x in l0]
    else:
        positive = [p for p in pce if p > 0]
        mean = sum(positive) / len(positive) if positive else 1.0
        cap = [(p / mean * alpha + 1) * x if x > 0 else np.inf for p, x in zip(pce, l0)]
    if triggers:
        failed = {keys.index(tr) for tr in triggers if tr in keys}
    else:
        top = max(l0)
        failed = {next(i for i, x in enumerate(l0) if x >= top * (1 - MARGIN))}
    trigger_size = len(failed)
    iterations = 0
    while iterations < max_iterations:
        now = loads(failed)
        new = {i for i in range(len(arcs)) if i not in failed and now[i] > cap[i] * (1 + MARGIN)}
        if not new:
            break
        failed |= new
        iterations += 1
    return sorted(keys[i] for i in failed), iterations, trigger_size


def run(graph, alpha, triggers=(), pce=None, max_iterations=50, deterministic=False):
    cfg = t.CascadeFragilityConfig()
    cfg.alpha = alpha
    cfg.trigger_edges = list(triggers)
    if pce is not None:
        cfg.capacity_source = t.CascadeCapacity.PCE_WEIGHTED
        cfg.edge_pce = pce
    cfg.max_iterations = max_iterations
    cfg.betweenness_config.deterministic = deterministic
    return t.cascade_fragility(graph, cfg)


@pytest.mark.parametrize("deterministic", [False, True])
@pytest.mark.parametrize(
    "n,p,seed,alpha,trigger_count,use_pce,max_iterations",
    [
        (15, 0.2, 1, 0.0, 0, False, 50),
        (15, 0.2, 1, 0.2, 0, False, 50),
        (20, 0.15, 2, 0.1, 2, False, 50),
        (20, 0.15, 3, 0.3, 0, True, 50),
        (25, 0.12, 4, 0.05, 3, True, 50),
        (25, 0.12, 5, 0.0, 1, False, 1),
        (12, 0.35, 6, 0.5, 0, False, 50),
    ],
)
def test_matches_plain_cascade(n, p, seed, alpha, trigger_count, use_pce, max_iterations, deterministic):
    arcs = random_digraph(n, p, seed)
    rng = np.random.default_rng(seed + 100)
    triggers = [arcs[i][:2] for i in rng.choice(len(arcs), trigger_count, replace=False)]
    pce = rng.choice([0.0, 1.0, 2.5, 4.0], len(arcs)).tolist() if use_pce else None
    r = run(build(n, arcs), alpha, triggers, pce, max_iterations, deterministic)
    failed, iterations, trigger_size = oracle(n, arcs, alpha, triggers, pce, max_iterations)
    assert sorted(r.failed_edges) == failed
    assert (r.iterations, r.trigger_size, r.cascade_size) == (iterations, trigger_size, len(failed))
    assert r.cascade_fraction == len(failed) / len(arcs)


def test_unchanged_loads_never_fail_at_zero_tolerance():
    # Two separate pieces: failing an arc of the first cannot change any load
    # of the second, however the parallel sums happen to round.
    a = random_digraph(30, 0.12, 8)
    b = [(u + 30, v + 30, w) for u, v, w in random_digraph(30, 0.12, 9)]
    graph = build(60, a + b)
    before = t.max_threads()
    t.set_max_threads(4)
    try:
        for _ in range(5):
            r = run(graph, 0.0, triggers=[a[0][:2]])
            assert all(u < 30 and v < 30 for u, v in r.failed_edges)
    finally:
        t.set_max_threads(before)


@pytest.mark.parametrize(
    "n,arcs,triggers,max_iterations,failed,iterations,trigger_size",
    [
        (2, [(0, 1, 1.0)], [], 50, [(0, 1)], 0, 1),
        # default trigger: the highest load, lowest index on ties (both arcs carry 1)
        (4, [(0, 1, 1.0), (2, 3, 1.0)], [], 50, [(0, 1)], 0, 1),
        # listed twice, missing arcs and a node that does not exist are ignored
        (3, [(0, 1, 1.0), (1, 2, 1.0)], [(1, 2), (1, 2), (2, 0), (7, 1)], 50, [(1, 2)], 0, 1),
        # only the first of two parallel arcs fails
        (2, [(0, 1, 1.0), (0, 1, 1.0)], [(0, 1)], 50, [(0, 1)], 0, 1),
        # the load of 0 -> 1 is on its cheaper twin, the default trigger; its
        # traffic moves to 0 -> 2 -> 1 (not to the twin at 10), overloading both
        (3, [(0, 1, 10.0), (0, 1, 1.0), (0, 2, 1.0), (2, 1, 1.0)], [], 50, [(0, 1), (0, 2), (2, 1)], 1, 1),
        # max_iterations 0: the triggers alone
        (3, [(0, 1, 1.0), (0, 2, 1.0), (2, 1, 1.0)], [(0, 1)], 0, [(0, 1)], 0, 1),
        # no trigger matches: the intact network has no overload
        (3, [(0, 1, 1.0), (1, 2, 1.0)], [(2, 1)], 50, [], 0, 0),
    ],
)
def test_worked_cases(n, arcs, triggers, max_iterations, failed, iterations, trigger_size):
    r = run(build(n, arcs), 0.2, triggers, max_iterations=max_iterations)
    assert sorted(r.failed_edges) == failed
    assert (r.iterations, r.trigger_size, r.cascade_size) == (iterations, trigger_size, len(failed))


def test_rerouting_overloads_the_detour():
    # 0->1 direct, or 0->2->1 at the same cost; failing the direct arc pushes
    # its traffic onto the detour, which then exceeds a 20% margin.
    arcs = [(0, 1, 2.0), (0, 2, 1.0), (2, 1, 1.5)]
    r = run(build(3, arcs), 0.2, [(0, 1)])
    assert sorted(r.failed_edges) == [(0, 1), (0, 2), (2, 1)]
    assert r.iterations == 1


def test_graph_without_arcs_returns_zeros_even_with_bad_pce():
    graph = t.Graph(np.zeros(4, np.uint32), np.zeros(0, np.uint32), np.zeros(0))
    r = run(graph, 0.2, pce=[1.0, 2.0])
    assert (r.cascade_size, r.cascade_fraction, r.iterations, r.trigger_size, r.failed_edges) == (0, 0.0, 0, 0, [])


def test_pce_of_wrong_length_is_refused_by_both_functions():
    graph = build(3, [(0, 1, 1.0), (1, 2, 1.0)])
    cfg = t.CascadeFragilityConfig()
    cfg.capacity_source = t.CascadeCapacity.PCE_WEIGHTED
    msg = "^cascade_fragility: edge_pce length must equal edge_count for PCE_WEIGHTED$"
    with pytest.raises(ValueError, match=msg):
        t.cascade_fragility(graph, cfg)
    with pytest.raises(ValueError, match=msg):
        t.cascade_vs_alpha(graph, cfg, [0.1])


def test_alpha_sweep_equals_separate_runs():
    arcs = random_digraph(18, 0.18, 13)
    graph = build(18, arcs)
    cfg = t.CascadeFragilityConfig()
    cfg.betweenness_config.deterministic = True
    cfg.alpha = 0.7
    alphas = [0.0, 0.05, 0.3, 1.0]
    points = t.cascade_vs_alpha(graph, cfg, alphas)
    assert [p.alpha for p in points] == alphas
    assert cfg.alpha == 0.7
    for p, a in zip(points, alphas):
        one = t.CascadeFragilityConfig()
        one.betweenness_config.deterministic = True
        one.alpha = a
        r = t.cascade_fragility(graph, one)
        assert (p.cascade_fraction, p.iterations) == (r.cascade_fraction, r.iterations)
    assert t.cascade_vs_alpha(graph, cfg, []) == []
    with pytest.raises(TypeError):
        t.cascade_vs_alpha(graph, cfg, "0.1")


@pytest.mark.parametrize("alpha", [math.nan, math.inf, -math.inf])
def test_alpha_sweep_never_reads_the_configurations_own_alpha(alpha):
    graph = build(18, random_digraph(18, 0.18, 13))
    cfg = t.CascadeFragilityConfig()
    cfg.betweenness_config.deterministic = True
    expected = [(p.alpha, p.cascade_fraction, p.iterations) for p in t.cascade_vs_alpha(graph, cfg, [0.0, 0.3])]
    cfg.alpha = alpha
    assert [(p.alpha, p.cascade_fraction, p.iterations) for p in t.cascade_vs_alpha(graph, cfg, [0.0, 0.3])] == \
        expected
    assert t.cascade_vs_alpha(graph, cfg, []) == []


@pytest.mark.parametrize("field", ["range_limit", "edge_capacity"])
def test_a_nan_in_the_load_settings_is_no_limit_and_no_capacity(field):
    # The loads are edge_betweenness's: a NaN range_limit is no limit, and the
    # criticality a NaN capacity gives plays no part in a cascade.
    n, arcs = 15, random_digraph(15, 0.2, 1)
    graph = build(n, arcs)
    cfg = t.CascadeFragilityConfig()
    cfg.alpha = 0.2
    b = cfg.betweenness_config
    b.deterministic = True
    if field == "range_limit":
        b.range_limit = math.nan
    else:
        b.edge_capacity = [math.nan] * len(arcs)
    cfg.betweenness_config = b
    failed, iterations, _ = oracle(n, arcs, 0.2)
    r = t.cascade_fragility(graph, cfg)
    assert (sorted(r.failed_edges), r.iterations) == (failed, iterations)
    [point] = t.cascade_vs_alpha(graph, cfg, [0.2])
    assert (point.cascade_fraction, point.iterations) == (len(failed) / len(arcs), iterations)


def test_python_surface():
    cfg = t.CascadeFragilityConfig()
    cfg.betweenness_config.seed = 7
    assert cfg.betweenness_config.seed == 7
    bc = t.BetweennessConfig()
    cfg.betweenness_config = bc
    bc.seed = 99
    assert cfg.betweenness_config.seed == 42
    cfg.trigger_edges.append((0, 1))
    assert cfg.trigger_edges == []
    with pytest.raises(TypeError):
        cfg.max_iterations = -1
    with pytest.raises(TypeError):
        cfg.trigger_edges = [(0, -1)]
    assert cfg.max_iterations == 50
    with pytest.raises(RuntimeError):
        cfg.betweenness_config = None
    for cls in (t.CascadeFragilityResult, t.CascadeAlphaPoint):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            cls()
    graph = build(4, [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 1.0)])
    assert t.cascade_fragility(graph).failed_edges == t.cascade_fragility(graph, t.CascadeFragilityConfig()).failed_edges
    with pytest.raises(RuntimeError):
        t.cascade_fragility(None)
    with pytest.raises(RuntimeError):
        t.cascade_vs_alpha(graph, None, [0.1])
