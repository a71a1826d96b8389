"""Default arguments: a call that omits an argument behaves as a call with a
fresh object of its class (or of its factory), and no call changes the objects
it is given, neither a caller's nor the default the module body built once."""

import ast
import ctypes
import math
import pathlib
import re

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon

DATA = pathlib.Path(__file__).parent / "data"
OSM = str(DATA / "osm" / "helsinki-centre-complete.osm.pbf")
COUNTIES = str(DATA / "boundaries" / "virginia-counties.geojson")


def plain(x):
    """A comparable picture of a value: records as dicts of their attributes."""
    if isinstance(x, (bool, int, str, type(None))):
        return x
    if isinstance(x, float):
        return "nan" if math.isnan(x) else x
    if isinstance(x, np.ndarray):
        return plain(x.tolist())
    if isinstance(x, (list, tuple)):
        return [plain(i) for i in x]
    if isinstance(x, dict):
        return {k: plain(v) for k, v in x.items()}
    if isinstance(x, set):
        return sorted(x)
    if hasattr(type(x), "__members__"):
        return (type(x).__name__, int(x))
    if isinstance(x, tv.Graph):
        return plain(x.to_coo())
    assert type(x).__module__ == "_tovrin", type(x)
    return {a: plain(getattr(x, a)) for a in dir(x)
            if not a.startswith("_") and not callable(getattr(x, a))}


def same(a, b):
    """Equal pictures, floats to the last bits that summation order may change."""
    if isinstance(a, float) and isinstance(b, float):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12) or a == b
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


class Inputs:
    """A small coordinate grid with everything the calls below take."""

    def __init__(self):
        side = 8
        coords = [(r * 0.01, c * 0.01) for r in range(side) for c in range(side)]
        arcs = []
        for r in range(side):
            for c in range(side):
                v = r * side + c
                for u in ([v + 1] if c + 1 < side else []) + ([v + side] if r + 1 < side else []):
                    w = 1.0 + (7 * v + u) % 5
                    arcs += [(v, u, w), (u, v, w)]
        s, t, w = zip(*arcs)
        self.g = tv.Graph.from_coo(side * side, list(s), list(t), list(w), np.array(coords))
        self.ch = tv.build_ch(self.g)
        self.idx = tv.ShortcutIndex(self.ch)
        self.landmarks = tv.precompute_landmarks(self.g, 4)
        halves = []
        for i, (lon0, lon1) in enumerate([(-0.005, 0.035), (0.035, 0.075)]):
            spec = tv.RegionSpec()
            spec.region_id = "R%d" % i
            spec.boundary = polygon([(-0.005, lon0), (-0.005, lon1), (0.075, lon1), (0.075, lon0)])
            halves.append(spec)
        self.assignment = tv.assign_nodes_to_regions(self.g, halves)
        self.border = tv.summarize_border_edges(self.g, self.assignment)
        self.reduced = tv.build_reduced_geography_graph(self.g, self.ch, self.assignment, self.border)
        self.elevation = tv.elevation_from_array([40.0 * (v % 9) for v in range(side * side)])
        self.probabilities = np.full(self.g.edge_count, 0.2)
        self.county = tv.CountyFragilityConfig()
        self.county.boundary = polygon([(0.015, 0.015), (0.015, 0.055), (0.055, 0.055), (0.055, 0.015)])
        self.county.od_sample_count = 20
        self.location = tv.LocationFragilityConfig()
        self.location.center = tv.Coord(0.035, 0.035)
        self.location.radius_meters = 3000.0
        self.location.monte_carlo_runs = 4


@pytest.fixture(scope="module")
def inputs():
    return Inputs()


# The function, its leading arguments, and a fresh object equal to the default
# of its last argument.
DEFAULTS = [
    ("edge_fragility", lambda i: (i.ch, i.idx, i.g), tv.EdgeFragilityConfig),
    ("find_alternative_routes", lambda i: (i.ch, 0, 63), tv.ViaPathConfig),
    ("bernstein_approx", lambda i: (i.g, 0, 63), tv.BernsteinConfig),
    ("edge_betweenness", lambda i: (i.g,), tv.BetweennessConfig),
    ("kirchhoff_index", lambda i: (i.g,), tv.KirchhoffConfig),
    ("filtered_route_fragility", lambda i: (i.ch, i.idx, i.g, i.landmarks, 0, 63), tv.FilterConfig),
    ("stratified_sample", lambda i: (i.g, i.ch), tv.SamplingConfig),
    ("simplify_graph", lambda i: (i.g, None, None), tv.SimplificationConfig),
    ("stochastic_fragility", lambda i: (i.g, i.ch, i.idx, i.probabilities), tv.StochasticFragilityConfig),
    ("cascade_fragility", lambda i: (i.g,), tv.CascadeFragilityConfig),
    ("assign_nodes_to_regions", lambda i: (i.g, [plain_spec(s) for s in i.assignment.regions]),
     tv.AssignmentConfig),
    ("load_regions_geojson", lambda i: (COUNTIES,), tv.GeoJSONLoadConfig),
    ("coarsen_graph", lambda i: (i.g, i.assignment, i.border), tv.CoarseningConfig),
    ("build_reduced_geography_graph", lambda i: (i.g, i.ch, i.assignment, i.border), tv.ReducedGraphConfig),
    ("inter_region_fragility", lambda i: (i.reduced,), lambda: tv.InterRegionFragilityConfig()),
    ("classify_closure_risk", lambda i: (i.g, i.elevation, []), tv.ClosureRiskConfig.defaults),
    ("estimate_capacity", lambda i: (tv.load_osm_graph_with_metadata(OSM)[1],), tv.CapacityConfig.hcm),
    ("load_osm_graph_with_metadata", lambda i: (OSM,), None),
]


def plain_spec(spec):
    fresh = tv.RegionSpec()
    fresh.region_id, fresh.label, fresh.boundary = spec.region_id, spec.label, spec.boundary
    return fresh


@pytest.mark.parametrize("name, leading, fresh", DEFAULTS, ids=[d[0] for d in DEFAULTS])
def test_omitted_argument_equals_a_fresh_object(inputs, name, leading, fresh):
    args = leading(inputs)
    if name == "load_osm_graph_with_metadata":
        # the default speed table and direction
        explicit = getattr(tv, name)(*args, tv.SpeedProfile.car(), True)
    else:
        explicit = getattr(tv, name)(*args, fresh())
    first = getattr(tv, name)(*args)
    assert same(plain(first), plain(explicit))
    # the shared default is unchanged by the first call
    assert same(plain(getattr(tv, name)(*args)), plain(first))


@pytest.mark.parametrize("name, leading, fresh", [d for d in DEFAULTS if d[2] is not None],
                         ids=[d[0] for d in DEFAULTS if d[2] is not None])
def test_caller_objects_unchanged_by_two_calls(inputs, name, leading, fresh):
    args = leading(inputs)
    config = fresh()
    before = plain(config), plain(args)
    first = getattr(tv, name)(*args, config)
    second = getattr(tv, name)(*args, config)
    assert same(plain(second), plain(first))
    assert same((plain(config), plain(args)), before)


def tile_config(i):
    c = tv.TileConfig()
    c.location_config = i.location
    c.min_lat, c.max_lat, c.min_lon, c.max_lon = 0.0, 0.07, 0.0, 0.07
    c.tile_size_meters = 4000.0
    return c


def scenario_config(i):
    c = tv.ScenarioConfig()
    c.baseline = i.county
    c.blocked_edges = [(27, 28), (28, 27)]
    return c


def progressive_config(i):
    c = tv.ProgressiveFragilityConfig()
    c.base_config = i.county
    c.k_max = 0  # derived from k_max_fraction by the call
    c.k_max_fraction = 0.1
    c.monte_carlo_runs = 3
    return c


def ensemble_config(i):
    c = tv.EnsembleConfig()
    c.base_config = i.county
    c.num_runs = 3
    return c


def sensitivity_config(i):
    c = tv.WeightSensitivityConfig()
    c.base_config = i.county
    c.grid_points = 2
    return c


def cascade_config(i):
    c = tv.CascadeFragilityConfig()
    c.trigger_edges = [(27, 28)]
    return c


# Calls that adjust their configuration while they run (each tile's centre,
# the scenario's closures, the derived k_max, the swept alpha, the seeds).
ADJUSTING = [
    ("tiled_fragility_analysis", lambda i: (i.g, i.ch), tile_config),
    ("scenario_fragility", lambda i: (i.g, i.ch, i.idx), scenario_config),
    ("progressive_fragility", lambda i: (i.g, i.ch, i.idx), progressive_config),
    ("ensemble_fragility", lambda i: (i.g, i.ch, i.idx), ensemble_config),
    ("weight_sensitivity", lambda i: (i.g, i.ch, i.idx), sensitivity_config),
    ("county_fragility_index", lambda i: (i.g, i.ch, i.idx), lambda i: i.county),
    ("location_fragility", lambda i: (i.g, i.ch), lambda i: i.location),
    ("cascade_vs_alpha", lambda i: (i.g,), cascade_config),
]


@pytest.mark.parametrize("name, leading, make", ADJUSTING, ids=[a[0] for a in ADJUSTING])
def test_adjusting_calls_work_on_a_copy(inputs, name, leading, make):
    args = leading(inputs)
    config = make(inputs)
    extra = ([0.1, 0.4],) if name == "cascade_vs_alpha" else ()
    before = plain(config)
    first = getattr(tv, name)(*args, config, *extra)
    assert plain(config) == before
    second = getattr(tv, name)(*args, config, *extra)
    assert plain(config) == before
    assert same(plain(second), plain(first))


def default_objects(function):
    """The record defaults a function holds, reached through the addresses
    that their text forms show in its signature (they live as long as the
    function does)."""
    line = function.__doc__.splitlines()[0]
    return [ctypes.cast(int(address, 16), ctypes.py_object).value
            for address in re.findall(r"= <_tovrin\.\w+ object at (0x[0-9a-f]+)>", line)]


# After the calls above, each default the module body built still equals a
# fresh object field by field.
@pytest.mark.parametrize("name, leading, fresh", [d for d in DEFAULTS if d[2] is not None],
                         ids=[d[0] for d in DEFAULTS if d[2] is not None])
def test_default_object_equals_a_fresh_one(name, leading, fresh):
    (default,) = default_objects(getattr(tv, name))
    made = fresh()
    assert type(default) is type(made)
    assert plain(default) == plain(made)


def test_plain_defaults():
    car = re.search(r"speed_profile: dict\[str, float\] = (\{.*?\})", tv.load_osm_graph_with_metadata.__doc__)
    assert ast.literal_eval(car.group(1)) == tv.SpeedProfile.car()
    assert "edge_labels: list[str] = []" in tv.classify_closure_risk.__doc__
    assert "ch: _tovrin.CH = None, shortcut_index: _tovrin.ShortcutIndex = None" in tv.simplify_graph.__doc__
    assert "fragility: _tovrin.FragilityResult = None" in tv.route_to_geojson.__doc__
