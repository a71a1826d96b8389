"""Inputs the README lists as accepted and never read (or read only for a size
check) change no result, and the two location curve fields it lists as never
filled stay 0.0."""

import numpy as np
import pytest

import _tovrin as tv
from oracles import make_graph, polygon, two_way_grid

ROWS = COLS = 8


def picture(x):
    """A comparable view of a result: its readable attributes, recursively."""
    if isinstance(x, (bool, int, float, str)) or x is None:
        return x
    if isinstance(x, np.ndarray):
        return x.tolist()
    if isinstance(x, (list, tuple)):
        return [picture(v) for v in x]
    if isinstance(x, dict):
        return {k: picture(v) for k, v in x.items()}
    if hasattr(type(x), "__members__"):
        return int(x)
    if isinstance(x, tv.Graph):
        return picture(x.to_coo())
    return {a: picture(getattr(x, a)) for a in dir(x) if not a.startswith("_") and not callable(getattr(x, a))}


@pytest.fixture(scope="module")
def area():
    coords = [(49.6 + 0.01 * (i // COLS), 6.1 + 0.01 * (i % COLS)) for i in range(ROWS * COLS)]
    g = make_graph(ROWS * COLS, two_way_grid(ROWS, COLS, np.random.default_rng(3), 9), coords)
    halves = []
    for k, (lo, hi) in enumerate([(6.095, 6.135), (6.135, 6.175)]):
        r = tv.RegionSpec()
        r.region_id = f"R{k}"
        r.boundary = polygon([(49.595, lo), (49.595, hi), (49.675, hi), (49.675, lo)])
        halves.append(r)
    return g, tv.build_ch(g), halves, coords


def kirchhoff(area, changed):
    cfg = tv.KirchhoffConfig()
    if changed:
        cfg.num_probes, cfg.seed = 1, 7
    return tv.kirchhoff_index(area[0], cfg)


def assignment(area, changed):
    cfg = tv.AssignmentConfig()
    if changed:
        cfg.seed = 7
    return tv.assign_nodes_to_regions(area[0], area[2], cfg)


def reduced_seed(area, changed):
    g, ch, regions, _ = area
    a = tv.assign_nodes_to_regions(g, regions)
    cfg = tv.ReducedGraphConfig()
    if changed:
        cfg.seed = 7
    return tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(g, a), cfg)


def reduced_border(area, changed):
    g, ch, regions, _ = area
    a = tv.assign_nodes_to_regions(g, regions)
    # The border summary of another assignment (one region only: no border at all).
    other = tv.assign_nodes_to_regions(g, regions[:1]) if changed else a
    return tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(g, other))


def simplified(area, changed):
    g, ch, _, _ = area
    return tv.simplify_graph(g, ch, tv.ShortcutIndex(ch) if changed else None)


def other_hierarchy(area, changed):
    """The hierarchy of the graph, or of a path over the same number of nodes."""
    if not changed:
        return area[1]
    return tv.build_ch(make_graph(ROWS * COLS, [(v, v + 1, 1.0) for v in range(ROWS * COLS - 1)]))


def location(area, changed):
    cfg = tv.LocationFragilityConfig()
    cfg.center = tv.Coord(*area[3][3 * COLS + 3])
    cfg.radius_meters = 3000.0
    cfg.monte_carlo_runs = 3
    return tv.location_fragility(area[0], other_hierarchy(area, changed), cfg)


def tiled(area, changed):
    cfg = tv.TileConfig()
    cfg.min_lat, cfg.max_lat, cfg.min_lon, cfg.max_lon = 49.6, 49.67, 6.1, 6.17
    cfg.tile_size_meters = 4000.0
    cfg.location_config.radius_meters = 3000.0
    cfg.location_config.monte_carlo_runs = 3
    return tv.tiled_fragility_analysis(area[0], other_hierarchy(area, changed), cfg)


@pytest.mark.parametrize("call", [kirchhoff, assignment, reduced_seed, reduced_border, simplified, location, tiled])
def test_inputs_that_are_not_read_change_nothing(area, call):
    assert picture(call(area, True)) == picture(call(area, False))


@pytest.mark.parametrize("strategy", ["MONTE_CARLO", "GREEDY_BETWEENNESS", "GREEDY_FRAGILITY"])
def test_two_location_curve_fields_are_never_filled(area, strategy):
    g, ch, _, coords = area
    cfg = tv.LocationFragilityConfig()
    cfg.center = tv.Coord(*coords[3 * COLS + 3])
    cfg.strategy = getattr(tv.SelectionStrategy, strategy)
    cfg.removal_fraction = 0.3
    curve = tv.location_fragility(g, ch, cfg).curve
    assert len(curve) > 1
    assert all(level.mean_disconnected_frac == 0.0 and level.mean_distance_inflation == 0.0 for level in curve)
