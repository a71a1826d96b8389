"""Scenarios, ensembles and weight sensitivity of the county index, checked
against explicit county runs and worked statistics."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import error_probe, polygon
from test_county_fragility import BOX, FAR, config, coord_graph, grid_with_coords, inside, stack

RING = [(-0.0005, -0.0005), (-0.0005, 0.0075), (0.0065, 0.0075), (0.0065, -0.0005)]


@pytest.fixture(scope="module")
def area():
    coords, roads = grid_with_coords(7, 8, np.random.default_rng(3), extra_cols=2)
    g, _ = coord_graph(coords, roads)
    return stack(g)


@pytest.fixture(scope="module")
def bridge_area():
    # Two triangles inside joined by the bridge 2-3; node 6 outside hangs on 0 by a bridge.
    roads = [(0, 1), (1, 2), (2, 0), (2, 3), (3, 4), (4, 5), (5, 3), (0, 6)]
    coords = inside(6) + [FAR]
    g, _ = coord_graph(coords, roads)
    return stack(g)


def scenario(blocked=(), footprint=None, **kwargs):
    sc = tv.ScenarioConfig()
    sc.baseline = config(**kwargs)
    sc.blocked_edges = list(blocked)
    if footprint is not None:
        sc.hazard_footprint = polygon(footprint)
    return sc


@pytest.mark.parametrize("blocked, footprint, edges, bridges", [
    ([], None, 0, 0),
    ([(2, 3), (3, 2)], None, 2, 1),
    ([(3, 2)], None, 1, 0),
    ([(2, 3), (3, 2), (2, 3)], None, 3, 1),
    ([(0, 6), (6, 0)], None, 2, 1),  # outside the area: counted, changes nothing there
    ([(0, 1)], None, 1, 0),
    ([], "bridge", 2, 1),            # footprint around 2 and 3 only
    ([(0, 1)], "bridge", 1, 0),      # a list wins over the footprint
])
def test_closed_edges_and_bridge_counting(bridge_area, blocked, footprint, edges, bridges):
    ring = None
    if footprint == "bridge":
        pts = inside(6)
        (a, b), (c, d) = pts[2], pts[3]
        ring = [(min(a, c) - 0.01, min(b, d) - 0.01), (min(a, c) - 0.01, max(b, d) + 0.01),
                (max(a, c) + 0.01, max(b, d) + 0.01), (max(a, c) + 0.01, min(b, d) - 0.01)]
        assert sorted(tv.edges_in_polygon(bridge_area[0], polygon(ring))) == [(2, 3), (3, 2)]
    r = tv.scenario_fragility(*bridge_area, scenario(blocked, ring))
    assert (r.edges_blocked, r.bridges_blocked) == (edges, bridges)
    if not any(set(p) <= set(range(6)) for p in (blocked or ([(2, 3)] if ring else []))):
        assert r.delta_composite == 0.0 and r.relative_change == 0.0
        assert r.scenario.composite_index == r.baseline.composite_index


def test_shared_parts_are_identical_and_delta_is_the_fragility_term(area):
    g = area[0]
    inner = [(a, b) for a, b in tv.edges_in_polygon(g, polygon(RING))][::3]
    r = tv.scenario_fragility(*area, scenario(inner, ring=RING, betweenness_samples=0))
    b, s = r.baseline, r.scenario
    assert b.betweenness.edge_scores == s.betweenness.edge_scores
    assert (b.bridges.bridges, b.algebraic_connectivity, b.kirchhoff_index_value, b.entry_point_count) == \
        (s.bridges.bridges, s.algebraic_connectivity, s.kirchhoff_index_value, s.entry_point_count)

    def term(res):
        ratios = sorted(max(e.fragility_ratio for e in f.edge_fragilities) for f in res.sampled_fragilities
                        if f.edge_fragilities)
        ratios = [x for x in ratios if x < math.inf]
        return 1 - 1 / (1 + sum(ratios) / len(ratios)) if ratios else 0.5

    assert r.delta_composite == pytest.approx(0.2 * (term(s) - term(b)), abs=1e-12)
    assert r.delta_composite > 0
    assert r.relative_change == pytest.approx(r.delta_composite / b.composite_index, rel=1e-12)


def test_empty_scenario_area():
    g, _ = coord_graph(inside(3), [(0, 1), (1, 2)])
    sc = scenario([(0, 1)], ring=[(10, 10), (10, 11), (11, 11)])
    r = tv.scenario_fragility(*stack(g), sc)
    assert (r.delta_composite, r.relative_change, r.edges_blocked) == (0.0, 0.0, 1)
    assert r.baseline.composite_index == 0.0 and r.scenario.subgraph_nodes == 0


def test_scenario_config_and_result_views(area, isolated):
    sc = tv.ScenarioConfig()
    assert (sc.baseline.od_sample_count, sc.baseline.seed, sc.baseline.weights.bridge_weight) == (100, 42, 0.3)
    assert sc.blocked_edges == [] and sc.hazard_footprint.vertices == []
    sc.baseline.seed = 7
    assert sc.baseline.seed == 7
    c = tv.CountyFragilityConfig()
    sc.baseline = c
    c.seed = 9
    assert sc.baseline.seed == 42
    sc.blocked_edges.append((1, 2))
    assert sc.blocked_edges == []
    sc.blocked_edges = [(1, 2)]
    assert sc.blocked_edges == [(1, 2)]
    for bad in ([(-1, 2)], [(1, 2, 3)]):
        with pytest.raises(TypeError):
            sc.blocked_edges = bad
    with pytest.raises(TypeError, match="No constructor defined!$"):
        tv.ScenarioResult()
    r = isolated("""
import gc, numpy as np, _tovrin as tv
# a graph with coordinates, none of them inside the default (empty) boundary
s, d, w = tv.make_grid_graph(3, 3).to_coo()
g = tv.Graph.from_coo(9, s, d, w, coords=np.array([(i // 3 * 1e-3, i % 3 * 1e-3) for i in range(9)]))
ch = tv.build_ch(g)
r = tv.scenario_fragility(g, ch, tv.ShortcutIndex(ch), tv.ScenarioConfig())
s = r.scenario
del r
gc.collect()
print(s.composite_index, s.subgraph_nodes)
""")
    assert r.stdout.split() == ["0.0", "0"], r


def test_scenario_errors(area, isolated):
    for i in range(4):
        args = [*area, tv.ScenarioConfig()]
        args[i] = None
        with pytest.raises(RuntimeError, match="scenario_fragility: .* must not be None"):
            tv.scenario_fragility(*args)
    r = isolated(error_probe("""
import _tovrin as tv
g = tv.make_grid_graph(3, 3)
ch = tv.build_ch(tv.make_grid_graph(4, 4))
""", "tv.scenario_fragility(g, ch, tv.ShortcutIndex(ch), tv.ScenarioConfig())"))
    assert r.stdout.startswith("ValueError scenario_fragility: the graph has 9 nodes but the hierarchy has 16"), r


def ensemble(runs, base_seed=42, **kwargs):
    e = tv.EnsembleConfig()
    e.base_config = config(**kwargs)
    e.num_runs = runs
    e.base_seed = base_seed
    return e


@pytest.mark.parametrize("runs", [1, 2, 5])
def test_ensemble_runs_are_county_runs(area, runs):
    cfg = ensemble(runs, base_seed=1000, ring=RING, od_sample_count=30, betweenness_samples=8)
    cfg.base_config.seed = 3  # plays no part
    r = tv.ensemble_fragility(*area, cfg)
    assert len(r.ensemble) == runs
    values = []
    for i, run in enumerate(r.ensemble):
        c = config(ring=RING, od_sample_count=30, betweenness_samples=8, seed=1000 + i)
        single = tv.county_fragility_index(*area, c)
        assert run.composite_index == single.composite_index
        assert [f.primary_distance for f in run.sampled_fragilities] == \
            [f.primary_distance for f in single.sampled_fragilities]
        values.append(single.composite_index)
    s = sorted(values)
    n = len(s)
    mean = sum(s) / n
    std = math.sqrt(sum((x - mean) ** 2 for x in s) / (n - 1)) if n > 1 else 0.0
    assert r.mean_composite == pytest.approx(mean, rel=1e-15)
    assert r.std_composite == pytest.approx(std, rel=1e-12, abs=1e-18)
    assert (r.min_composite, r.max_composite, r.composite_p25, r.composite_p50, r.composite_p75) == \
        (s[0], s[-1], s[25 * n // 100], s[n // 2], s[75 * n // 100])
    assert r.coefficient_of_variation == pytest.approx(std / mean, rel=1e-12)
    if runs == 1:
        assert (r.std_composite, r.coefficient_of_variation) == (0.0, 0.0)
    if runs == 2:
        assert (r.composite_p25, r.composite_p50, r.composite_p75) == (s[0], s[1], s[1])


def test_ensemble_of_an_empty_area_has_no_variation(area):
    r = tv.ensemble_fragility(*area, ensemble(3, ring=[(9, 9), (9, 10), (10, 10)]))
    assert (r.mean_composite, r.coefficient_of_variation, r.max_composite) == (0.0, 0.0, 0.0)


def test_ensemble_config_and_views(area, isolated):
    e = tv.EnsembleConfig()
    assert (e.num_runs, e.base_seed, e.base_config.od_sample_count) == (20, 42, 100)
    for bad in (-1, 2.0):
        with pytest.raises(TypeError):
            e.num_runs = bad
    assert e.num_runs == 20
    e.base_seed = 2**64 - 1
    assert e.base_seed == 2**64 - 1
    e.base_config.od_sample_count = 10
    assert e.base_config.od_sample_count == 10
    w = tv.WeightSensitivityConfig()
    assert (w.perturbation_range, w.grid_points) == (0.2, 5)
    with pytest.raises(TypeError):
        w.grid_points = 2**32
    for cls in ("UncertaintyResult", "WeightSensitivityResult"):
        with pytest.raises(TypeError, match="No constructor defined!$"):
            getattr(tv, cls)()
    r = isolated("""
import gc, numpy as np, _tovrin as tv
# a graph with coordinates, none of them inside the default (empty) boundary
s, d, w = tv.make_grid_graph(3, 3).to_coo()
g = tv.Graph.from_coo(9, s, d, w, coords=np.array([(i // 3 * 1e-3, i % 3 * 1e-3) for i in range(9)]))
ch = tv.build_ch(g)
idx = tv.ShortcutIndex(ch)
e = tv.EnsembleConfig(); e.num_runs = 2
r = tv.ensemble_fragility(g, ch, idx, e)
first = r.ensemble[0]
w = tv.weight_sensitivity(g, ch, idx, tv.WeightSensitivityConfig())
grid = w.weight_grid
grid[0].bridge_weight = 0.9
values = w.composite_values
values[0] = 1.0
print(w.weight_grid[0].bridge_weight, w.composite_values[0], len(grid) == len(values) == 20)
del r, w
gc.collect()
print(first.subgraph_nodes, grid[1].fragility_weight > 0)
""")
    assert r.returncode == 0 and r.stdout.split() == ["0.9", "0.0", "True", "0", "True"], r


@pytest.mark.parametrize("r_, g_, weights", [
    (0.2, 5, (0.3, 0.25, 0.25, 0.2)),
    (1.5, 4, (0.3, 0.25, 0.25, 0.2)),   # the lowest weights clamp at 0
    (0.3, 2, (0.0, 0.5, 0.25, 0.25)),   # a zero base weight has sensitivity 0
    # a negative weight is 0 in its own runs and has sensitivity 0; in the
    # others the sum is below 0 and the weights stay as given
    (0.2, 3, (-0.5, 0.25, 0.1, 0.05)),
    (1.5, 3, (-0.2, 0.4, 0.3, 0.3)),    # beyond p = -1 a negative weight turns positive
])
def test_weight_sensitivity_against_explicit_runs(area, r_, g_, weights):
    cfg = tv.WeightSensitivityConfig()
    cfg.base_config = config(ring=RING, od_sample_count=40, betweenness_samples=6)
    w = cfg.base_config.weights
    w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight = weights
    cfg.perturbation_range = r_
    cfg.grid_points = g_
    res = tv.weight_sensitivity(*area, cfg)
    assert len(res.weight_grid) == len(res.composite_values) == 4 * g_
    sens = []
    for i in range(4):
        hi, lo = 0.0, 1.0
        for j in range(g_):
            p = ((r_ + r_) * j) / (g_ - 1) - r_
            v = list(weights)
            v[i] = max(0.0, (1 + p) * weights[i])
            s = ((v[0] + v[1]) + v[2]) + v[3]
            v = [x / s for x in v] if s > 0 else v
            k = i * g_ + j
            got = res.weight_grid[k]
            assert (got.bridge_weight, got.connectivity_weight, got.accessibility_weight, got.fragility_weight) \
                == tuple(v)
            c = config(ring=RING, od_sample_count=40, betweenness_samples=6)
            (c.weights.bridge_weight, c.weights.connectivity_weight, c.weights.accessibility_weight,
             c.weights.fragility_weight) = v
            composite = tv.county_fragility_index(*area, c).composite_index
            assert res.composite_values[k] == composite
            hi, lo = max(hi, composite), min(lo, composite)
        span = (r_ + r_) * weights[i]
        sens.append((hi - lo) / span if span > 0 else 0.0)
    assert [res.sensitivity_bridge, res.sensitivity_connectivity, res.sensitivity_accessibility,
            res.sensitivity_fragility] == pytest.approx(sens, rel=1e-12)
    assert res.composite_min == min(1.0, *res.composite_values)
    assert res.composite_max == max(0.0, *res.composite_values)


@pytest.mark.parametrize("call, field, value, message", [
    ("ensemble_fragility", "num_runs", 0, "ensemble_fragility: num_runs must be at least 1"),
    ("weight_sensitivity", "grid_points", 1, "weight_sensitivity: grid_points must be at least 2"),
    ("weight_sensitivity", "grid_points", 0, "weight_sensitivity: grid_points must be at least 2"),
])
def test_degenerate_repetitions_are_rejected(area, call, field, value, message):
    cfg = tv.EnsembleConfig() if call == "ensemble_fragility" else tv.WeightSensitivityConfig()
    setattr(cfg, field, value)
    with pytest.raises(ValueError, match=message):
        getattr(tv, call)(*area, cfg)
