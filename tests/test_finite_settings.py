"""Settings that must be finite: a NaN or an infinity (and, where a setting has
no meaning there, a negative value) is refused with a ValueError naming the
call and the field before any work, where it would otherwise run through and
come back as a NaN result. Values the settings mean on purpose stay accepted:
negative composite weights, confidence scores outside [0, 1], an infinite
seasonal factor for a closed tier."""

import math
import pathlib

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon

NAN, INF = math.nan, math.inf
OSM = pathlib.Path(__file__).resolve().parent / "data" / "road_attributes.osm"

# A 3 x 3 grid of two-way roads around the origin, a one-way spur to a node
# outside the box, and a box holding the grid.
COORDS = [(0.1 * (i // 3) - 0.1, 0.1 * (i % 3) - 0.1) for i in range(9)] + [(5.0, 5.0)]
ROADS = [(a, a + 1) for a in range(9) if a % 3 != 2] + [(a, a + 3) for a in range(6)]
BOX = [(-1.0, -1.0), (-1.0, 1.0), (1.0, 1.0), (1.0, -1.0)]


@pytest.fixture(scope="module")
def area():
    arcs = [(a, b) for a, b in ROADS] + [(b, a) for a, b in ROADS] + [(8, 9)]
    g = tv.Graph.from_coo(10, [a for a, _ in arcs], [b for _, b in arcs], [1.0 + 0.1 * i for i in range(len(arcs))],
                          np.array(COORDS))
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


def county(weights=None, **fields):
    c = tv.CountyFragilityConfig()
    c.boundary = polygon(BOX)
    c.od_sample_count = 20
    for k, v in (weights or {}).items():
        setattr(c.weights, k, v)
    for k, v in fields.items():
        setattr(c, k, v)
    return c


def county_index(area, **weights):
    return tv.county_fragility_index(*area, county(weights))


def with_context(area, **weights):
    cc = tv.AnalysisContextConfig()
    cc.boundary = polygon(BOX)
    ctx = tv.build_analysis_context(*area, cc)
    return tv.county_fragility_with_context(*area, county(weights), ctx)


def scenario(area, **weights):
    s = tv.ScenarioConfig()
    s.baseline = county(weights)
    s.blocked_edges = [(0, 1)]
    return tv.scenario_fragility(*area, s)


def ensemble(area, **weights):
    e = tv.EnsembleConfig()
    e.base_config = county(weights)
    e.num_runs = 2
    return tv.ensemble_fragility(*area, e)


def sensitivity(area, perturbation_range=0.2, **weights):
    w = tv.WeightSensitivityConfig()
    w.base_config = county(weights)
    w.perturbation_range = perturbation_range
    return tv.weight_sensitivity(*area, w)


def greedy(area, **weights):
    p = tv.ProgressiveFragilityConfig()
    p.base_config = county(weights)
    p.selection_strategy = tv.SelectionStrategy.GREEDY_FRAGILITY
    p.k_max = 2
    return tv.progressive_fragility(*area, p)


def cascade(area, alpha):
    c = tv.CascadeFragilityConfig()
    c.alpha = alpha
    return tv.cascade_fragility(area[0], c)


def alphas(area, values):
    return tv.cascade_vs_alpha(area[0], tv.CascadeFragilityConfig(), values)


def capacity(area, fallback=600.0, per_lane=None, lanes=None):
    _, metadata = tv.load_osm_graph_with_metadata(str(OSM), {"primary": 70.0, "residential": 30.0})
    c = tv.CapacityConfig.hcm()
    c.fallback_capacity = fallback
    for field, changes in (("per_lane_capacity", per_lane), ("default_lanes", lanes)):
        if changes:
            table = getattr(c, field)
            table.update(changes)
            setattr(c, field, table)
    return tv.estimate_capacity(metadata, c)


def gtfs(area, field, value):
    c = tv.GtfsConfig()
    c.dir = "/no/such/feed"  # the sizes are checked before any file is read
    setattr(c.capacity_model, field, value)
    return tv.load_gtfs_network(c)


def seasonal(area, *factors):
    risk = tv.classify_closure_risk(area[0], tv.elevation_from_array([0.0] * 10))
    return tv.seasonal_weight_multipliers(risk, *factors)


def stratified(area, long_distance_weight):
    c = tv.SamplingConfig()
    c.long_distance_weight = long_distance_weight
    return tv.stratified_sample(area[0], area[1], c)


def tiles(area, size):
    c = tv.TileConfig()
    c.min_lat, c.max_lat, c.min_lon, c.max_lon = -0.1, 0.1, -0.1, 0.1
    c.tile_size_meters = size
    return tv.tiled_fragility_analysis(area[0], area[1], c)


WEIGHTS = ["bridge_weight", "connectivity_weight", "accessibility_weight", "fragility_weight"]

# (call, message, fault)
BAD = [
    *[(f"county_fragility_index {w}={v}", f"county_fragility_index: weights.{w} must be finite",
       lambda a, w=w, v=v: county_index(a, **{w: v})) for w in WEIGHTS for v in (NAN, INF, -INF)],
    ("county_fragility_with_context", "county_fragility_with_context: weights.bridge_weight must be finite",
     lambda a: with_context(a, bridge_weight=INF)),
    ("scenario_fragility", "scenario_fragility: baseline.weights.fragility_weight must be finite",
     lambda a: scenario(a, fragility_weight=NAN)),
    ("ensemble_fragility", "ensemble_fragility: base_config.weights.accessibility_weight must be finite",
     lambda a: ensemble(a, accessibility_weight=-INF)),
    ("weight_sensitivity weights", "weight_sensitivity: base_config.weights.connectivity_weight must be finite",
     lambda a: sensitivity(a, connectivity_weight=NAN)),
    ("progressive_fragility", "progressive_fragility: base_config.weights.bridge_weight must be finite",
     lambda a: greedy(a, bridge_weight=NAN)),
    *[(f"weight_sensitivity perturbation_range={r}",
       "weight_sensitivity: perturbation_range must be finite and not negative",
       lambda a, r=r: sensitivity(a, perturbation_range=r)) for r in (NAN, INF, -INF, -1e308, -0.2)],
    # r + r, the grid or a perturbed weight would overflow
    *[(f"weight_sensitivity perturbation_range={r} {w}",
       "weight_sensitivity: perturbation_range is too large: the perturbed weights overflow",
       lambda a, r=r, w=w: sensitivity(a, perturbation_range=r, **w))
      for r, w in [(1e308, {}), (5e307, {}), (1e300, {"fragility_weight": 1e10}),
                   (1e300, {"bridge_weight": -1e10})]],
    *[(f"cascade_fragility alpha={v}", "cascade_fragility: alpha must be finite", lambda a, v=v: cascade(a, v))
      for v in (NAN, INF, -INF)],
    ("cascade_vs_alpha", "cascade_vs_alpha: alphas[1] must be finite", lambda a: alphas(a, [0.1, NAN, INF])),
    *[(f"estimate_capacity fallback_capacity={v}", "estimate_capacity: fallback_capacity must be finite",
       lambda a, v=v: capacity(a, fallback=v)) for v in (NAN, INF, -INF)],
    ("estimate_capacity per_lane_capacity", "estimate_capacity: per_lane_capacity['motorway'] must be finite",
     lambda a: capacity(a, per_lane={"primary": INF, "motorway": NAN, "unused": 1.0})),
    *[(f"estimate_capacity default_lanes={v}", "estimate_capacity: default_lanes['primary'] must be finite",
       lambda a, v=v: capacity(a, lanes={"residential": 2.0, "primary": v})) for v in (NAN, INF, -INF)],
    # a class without a per-lane capacity never reads its lane count, but a
    # lane count that is not a number is refused all the same
    ("estimate_capacity default_lanes unused", "estimate_capacity: default_lanes['unused'] must be finite",
     lambda a: capacity(a, lanes={"zzz": INF, "unused": NAN})),
    *[(f"load_gtfs_network {f}={v}", f"load_gtfs_network: capacity_model.{f} must be finite",
       lambda a, f=f, v=v: gtfs(a, f, v))
      for f, v in [("bus", NAN), ("tram", INF), ("subway", -INF), ("rail", NAN), ("ferry", NAN), ("lift", INF),
                   ("other", NAN)]],
    *[(f"seasonal_weight_multipliers {i} {v}", f"seasonal_weight_multipliers: tier{i + 1}_multiplier must not be NaN "
       "or negative", lambda a, i=i, v=v: seasonal(a, *[1.0 if k != i else v for k in range(3)]))
      for i, v in [(0, NAN), (1, -1.0), (2, -INF), (2, -1e-300)]],
    *[(f"confidence_from_array {v}", "confidence_from_array: values[2] must be finite",
       lambda a, v=v: tv.confidence_from_array([0.5, 2.0, v])) for v in (NAN, INF, -INF)],
    # NaN alone where an infinity still means something; negative values, or 0, where they mean nothing
    *[(f"{f} tolerance", f"{f}: tolerance must not be NaN", lambda a, f=f: getattr(tv, f)(a[1], a[2], a[0], 5, NAN))
      for f in ("validate_fragility", "validate_shortcut_interaction")],
    *[(f"stratified_sample long_distance_weight={v}",
       "stratified_sample: long_distance_weight must be finite and not negative",
       lambda a, v=v: stratified(a, v)) for v in (NAN, INF, -1e-300)],
    *[(f"tiled_fragility_analysis tile_size_meters={v}",
       "tiled_fragility_analysis: tile_size_meters must be positive and finite",
       lambda a, v=v: tiles(a, v)) for v in (NAN, INF, 0.0, -1.0)],
]


@pytest.mark.parametrize("message, call", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_a_setting_that_is_not_finite_is_refused_naming_the_call_and_field(area, message, call):
    with pytest.raises(ValueError) as e:
        call(area)
    assert str(e.value) == message


def test_composite_weights_may_be_negative_or_large_and_combine_the_terms_linearly(area):
    """Any finite weights: the composite is the weighted sum of the four terms,
    each read back with a unit weight."""
    terms = [county_index(area, **{w: 1.0 if w == u else 0.0 for w in WEIGHTS}).composite_index for u in WEIGHTS]
    weights = dict(zip(WEIGHTS, [-1.0, 2.5, 1e300, -0.25]))
    got = county_index(area, **weights).composite_index
    t = dict(zip(WEIGHTS, terms))
    w = weights
    expected = ((t["connectivity_weight"] * w["connectivity_weight"] + t["bridge_weight"] * w["bridge_weight"])
                + t["accessibility_weight"] * w["accessibility_weight"]) + t["fragility_weight"] * w["fragility_weight"]
    assert math.isfinite(got) and got == expected


@pytest.mark.parametrize("r", [0.0, 0.2, 1.5, 1e300])
def test_any_finite_range_that_keeps_the_weights_finite_still_runs(area, r):
    result = sensitivity(area, perturbation_range=r)
    assert all(math.isfinite(c) for c in result.composite_values)
    assert all(math.isfinite(x) for w in result.weight_grid
               for x in (w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight))
    base = np.array([0.3, 0.25, 0.25, 0.2])
    for i, w in enumerate(result.weight_grid[::5]):  # the first run of each weight: p = -r
        v = base.copy()
        v[i] = max((1.0 - r) * base[i], 0.0)
        assert [w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight] == \
            pytest.approx(v / v.sum(), rel=1e-12)
    if r == 0.0:
        assert [result.sensitivity_bridge, result.sensitivity_connectivity, result.sensitivity_accessibility,
                result.sensitivity_fragility] == [0.0] * 4


def test_cascade_tolerances_that_are_finite_still_run(area):
    c = tv.CascadeFragilityConfig()
    c.betweenness_config.deterministic = True
    points = tv.cascade_vs_alpha(area[0], c, [-0.5, 0.0, 1e300])
    for point, a in zip(points, [-0.5, 0.0, 1e300]):
        c.alpha = a
        one = tv.cascade_fragility(area[0], c)
        assert (point.alpha, point.cascade_fraction, point.iterations) == (a, one.cascade_fraction, one.iterations)
    assert points[2].iterations == 0


def test_an_infinite_seasonal_factor_still_closes_its_tier(area):
    g = area[0]
    risk = tv.classify_closure_risk(g, tv.elevation_from_array([1000.0] * 10))  # every arc MODERATE
    assert set(risk.edge_tiers) == {tv.ClosureRiskTier.MODERATE}
    assert tv.seasonal_weight_multipliers(risk, INF, 0.0, 0.0) == [INF] * g.edge_count
    assert tv.seasonal_weight_multipliers(risk, 0.0) == [0.0] * g.edge_count


def test_confidence_scores_outside_the_unit_range_are_kept():
    c = tv.confidence_from_array([-0.5, 1.5, 1e308])
    assert c.scores == [-0.5, 1.5, 1e308]
