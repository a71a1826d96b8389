"""Analyses that find their area through node coordinates refuse a graph that
has none: every area of such a graph is empty, and an empty area reads as
"nothing at risk". The same graph with coordinates away from the area asked
about keeps the zero result of an empty area."""

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon

SS = tv.SelectionStrategy
AROUND_ORIGIN = [(-0.01, -0.01), (-0.01, 0.01), (0.01, 0.01), (0.01, -0.01)]


def grid(with_coords):
    """The 3 x 3 grid of make_grid_graph; with coordinates, it lies near
    (40, 10), far from the areas below, which all surround (0, 0)."""
    src, dst, w = tv.make_grid_graph(3, 3).to_coo()
    coords = np.array([(40 + 0.001 * (i // 3), 10 + 0.001 * (i % 3)) for i in range(9)]) if with_coords else None
    g = tv.Graph.from_coo(9, src, dst, w, coords=coords)
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


def location_config():
    c = tv.LocationFragilityConfig()
    c.radius_meters = 1000.0
    return c


def county_config():
    c = tv.CountyFragilityConfig()
    c.boundary = polygon(AROUND_ORIGIN)
    c.od_sample_count = 10
    return c


def location(g, ch, idx):
    r = tv.location_fragility(g, ch, location_config())
    return r.isolation_risk, r.subgraph_nodes, r.curve


def tiled(g, ch, idx):
    tc = tv.TileConfig()
    tc.max_lat = tc.max_lon = 0.02
    tc.tile_size_meters = 1000.0  # 3 x 3 tiles: the tile loop runs in parallel
    tc.location_config = location_config()
    f = tv.tiled_fragility_analysis(g, ch, tc)
    return f.mean_isolation_risk, f.max_isolation_risk, {t.fragility.subgraph_nodes for t in f.tiles}


def county(g, ch, idx):
    r = tv.county_fragility_index(g, ch, idx, county_config())
    return r.composite_index, r.subgraph_nodes, r.sampled_fragilities


def county_with_unusable_context(g, ch, idx):
    cc = tv.AnalysisContextConfig()
    cc.boundary = polygon(AROUND_ORIGIN)
    ctx = tv.build_analysis_context(g, ch, idx, cc)
    assert not ctx.valid()
    r = tv.county_fragility_with_context(g, ch, idx, county_config(), ctx)
    return r.composite_index, r.subgraph_nodes, r.sampled_fragilities


def scenario(g, ch, idx):
    sc = tv.ScenarioConfig()
    sc.baseline = county_config()
    sc.blocked_edges = [(0, 1)]
    r = tv.scenario_fragility(g, ch, idx, sc)
    return r.baseline.composite_index, r.scenario.composite_index, r.delta_composite


def ensemble(g, ch, idx):
    e = tv.EnsembleConfig()
    e.base_config = county_config()
    e.num_runs = 3
    r = tv.ensemble_fragility(g, ch, idx, e)
    return r.mean_composite, r.max_composite, [x.subgraph_nodes for x in r.ensemble]


def weights(g, ch, idx):
    w = tv.WeightSensitivityConfig()
    w.base_config = county_config()
    r = tv.weight_sensitivity(g, ch, idx, w)
    return r.composite_max, set(r.composite_values)


def progressive(strategy):
    def call(g, ch, idx):
        p = tv.ProgressiveFragilityConfig()
        p.base_config = county_config()
        p.selection_strategy = strategy
        p.k_max = 2
        r = tv.progressive_fragility(g, ch, idx, p)
        return r.subgraph_nodes, r.curve, r.auc_raw
    return call


@pytest.mark.parametrize("call, who, empty_area", [
    (location, "location_fragility", (0.0, 0, [])),
    (tiled, "tiled_fragility_analysis", (0.0, 0.0, {0})),
    (county, "county_fragility_index", (0.0, 0, [])),
    (county_with_unusable_context, "county_fragility_with_context", (0.0, 0, [])),
    (scenario, "scenario_fragility", (0.0, 0.0, 0.0)),
    (ensemble, "ensemble_fragility", (0.0, 0.0, [0, 0, 0])),
    (weights, "weight_sensitivity", (0.0, {0.0})),
    (progressive(SS.MONTE_CARLO), "progressive_fragility", (0, [], 0.0)),
    (progressive(SS.GREEDY_BETWEENNESS), "progressive_fragility", (0, [], 0.0)),
    (progressive(SS.GREEDY_FRAGILITY), "progressive_fragility", (0, [], 0.0)),
], ids=["location", "tiled", "county", "county with an unusable context", "scenario", "ensemble",
        "weight sensitivity", "progressive monte carlo", "progressive greedy betweenness",
        "progressive greedy fragility"])
def test_a_graph_without_coordinates_is_refused(call, who, empty_area):
    with pytest.raises(ValueError) as e:
        call(*grid(with_coords=False))
    assert str(e.value) == f"{who}: the graph has no node coordinates"
    assert call(*grid(with_coords=True)) == empty_area
