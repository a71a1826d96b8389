"""Every float setting and float argument of the module, found from the
signatures (float arguments of every function and method, float fields of
every configuration a call takes, through the records it holds), and every
entry of a list of floats among them, refuses NaN with a ValueError naming the
call, the field and, in a list, the position, before any work: a NaN compares
false with everything, so it ran through as no limit, no threshold, nothing
accepted or a share of 0. The fields whose NaN the call's own rule gives a
meaning, as the README lists them, are held here with the README's words for
it and must still take NaN. The table's calls run in a subprocess."""

import json
import math
import os
import pathlib
import subprocess
import sys

import pytest

import _tovrin as tv
from specimens import module_classes
from test_integer_settings import filler, signatures

CLASSES = module_classes()
README = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()

# Where NaN means something, by case: the README's words for it.
NAN_MEANS = {
    "load_gtfs_network(config.window_hours)": "`GtfsConfig.window_hours`, where it counts as 18",
    **{f"{call}({arg})": "a `Coord`, a position, where it is no position"
       for call, arg in [("Coord", "arg0"), ("Coord", "arg1"), ("location_fragility_to_geojson", "center.lat"),
                         ("location_fragility_to_geojson", "center.lon")]},
    "tiled_fragility_analysis(config.location_config.center.lat)":
        "the `center` of `TileConfig.location_config`, never read",
    "tiled_fragility_analysis(config.location_config.center.lon)":
        "the `center` of `TileConfig.location_config`, never read",
    **{f"classify_closure_risk(config.{tier}_elevation)": "a `ClosureRiskConfig` elevation threshold, which no road meets"
       for tier in ("moderate", "high", "severe")},
    "simplify_graph(config.ch_level_keep_fraction)":
        "`SimplificationConfig.ch_level_keep_fraction`, which is not below 1.0, so that `simplify_graph` prunes",
    "snap_quality(warn_threshold_m)": "the `warn_threshold_m` of `snap_quality`, which never fails",
    "cascade_vs_alpha(config.alpha)": "the `alpha` of the configuration given to `cascade_vs_alpha`, never read",
    "simplify_edge_geometry(tolerance)": "the `tolerance` of `simplify_edge_geometry`, which never fails",
    "stochastic_fragility(edge_probabilities)": "failure probabilities (`failure_sequence_from_probabilities`, "
                                                "`stochastic_fragility`), where it is an arc that never fails",
    "elevation_from_array(elevations)": "elevations (`elevation_from_array`), where it is a node without data",
    "capacity_weighted_importance(capacity)": "the capacities given to `capacity_weighted_importance`, which "
                                              "multiplies each with its arc's score",
    **{f"EdgeSampler.{m}(config.weights)": "the entries of `SamplerConfig.weights`, where `IMPORTANCE_WEIGHTED` "
                                           "adds a NaN weight as 0" for m in ("sample", "sample_pairs")},
    **{f"EdgeSampler.{m}(config.min_spacing_m)": "`SamplerConfig.min_spacing_m`, below which no distance lies"
       for m in ("sample", "sample_pairs")},
    **{case: "the entries of `BetweennessConfig.edge_capacity` (in `edge_betweenness` and in a cascade's "
             "`betweenness_config`), where a capacity that is not above 0 gives its arc a criticality of 0"
       for case in ("edge_betweenness(config.edge_capacity)",
                    "cascade_fragility(config.betweenness_config.edge_capacity)",
                    "cascade_vs_alpha(config.betweenness_config.edge_capacity)")},
    **{case: "`BetweennessConfig.range_limit`, which is not above 0 and so no limit"
       for case in ("edge_betweenness(config.range_limit)", "cascade_fragility(config.betweenness_config.range_limit)",
                    "cascade_vs_alpha(config.betweenness_config.range_limit)")},
    "bernstein_approx(config.epsilon)": "the `epsilon` of `bernstein_approx`, against which no search stops early",
    "hazard_edge_probabilities(baseline)":
        "the `baseline` and the zone probabilities of `hazard_edge_probabilities`, which never fails",
    "find_alternative_routes(config.max_stretch)":
        "the `max_stretch` of `find_alternative_routes`, within which no route lies",
    "find_alternative_routes(config.max_sharing)": "its `max_sharing`, which no share reaches",
    "filtered_route_fragility(config.ch_level_percentile)":
        "the `ch_level_percentile` of `filtered_route_fragility`, which takes the smallest level",
    "filtered_route_fragility(config.skip_ratio_threshold)": "its `skip_ratio_threshold`, within which no detour lies",
    "stratified_sample(config.long_distance_threshold)":
        "the `long_distance_threshold` of `stratified_sample`, which no class lies above",
    **{case: "`LocationFragilityConfig.removal_fraction` (in `location_fragility` and the tiles of "
             "`tiled_fragility_analysis`), which removes every arc"
       for case in ("location_fragility(config.removal_fraction)",
                    "tiled_fragility_analysis(config.location_config.removal_fraction)")},
}


FLOATS = "list[float]"

# Where a list is given a NaN: not its first entry, so that the refusal shows
# that it names the position.
NAN_AT = 1


def float_fields(cls, prefix=""):
    """(dotted path, whether it holds a list) of the float fields and the
    fields holding a list of floats of a record, through its fields that are
    records of the module themselves (enumerations hold none)."""
    fields = []
    for attr, member in sorted(vars(cls).items()):
        if not isinstance(member, property) or member.fset is None:
            continue
        for _, result in signatures(member.fget):
            if result in ("float", FLOATS):
                fields.append((prefix + attr, result == FLOATS))
            elif result.startswith("_tovrin.") and not hasattr(CLASSES[result[8:]], "__members__"):
                fields += float_fields(CLASSES[result[8:]], prefix + attr + ".")
    return fields


def value_of(kind):
    """Source of a valid value of a parameter type: a configuration that the
    call runs with, or the specimen of another class."""
    kind = kind.replace("tovrin::", "_tovrin.")  # a class named before it was registered
    if kind.startswith("_tovrin.") and float_fields(CLASSES[kind[8:]]):
        return "valid(%r)" % kind[8:]
    return "floats()" if kind == FLOATS else filler(kind)


def nan_cases():
    """(case id, who, field, call source) for every float argument and every
    float field of a configuration argument, lists of floats included (the
    field then names the entry that is NaN)."""
    cases = []
    scopes = [("", tv)] + [(name + ".", cls) for name, cls in sorted(CLASSES.items())]
    for prefix, scope in scopes:
        cls_name = prefix[:-1]
        for attr, member in sorted(vars(scope).items()):
            if isinstance(member, (type, property)):
                continue
            function = member.__func__ if isinstance(member, staticmethod) else member
            if not callable(function) or attr in ("__setstate__", "__new__"):
                continue
            for params, _ in signatures(function):
                if attr == "__init__":
                    who, head, params = cls_name, f"tv.{cls_name}(", params[1:]
                elif prefix and not isinstance(member, staticmethod):
                    who, head, params = f"{cls_name}.{attr}", f"objects[{cls_name!r}].{attr}(", params[1:]
                else:
                    who, head = prefix + attr, f"tv.{prefix}{attr}("
                for i, (name, kind, _) in enumerate(params):
                    if kind in ("float", FLOATS):
                        placed = [(name, kind == FLOATS, f"floats({NAN_AT})" if kind == FLOATS else "nan")]
                    elif kind.startswith("_tovrin."):
                        placed = [(f"{name}.{path}", is_list, f"with_nan(valid({kind[8:]!r}), {path!r})")
                                  for path, is_list in float_fields(CLASSES[kind[8:]])]
                    else:
                        continue
                    for case, is_list, source in placed:
                        args = [value_of(k) for _, k, _ in params[:i]] + [source]
                        args += [value_of(k) for _, k, has_default in params[i + 1:] if not has_default]
                        # a configuration is named by its fields alone
                        field = case.split(".", 1)[1] if "." in case else case
                        field += f"[{NAN_AT}]" if is_list else ""
                        cases.append((f"{who}({case})", who, field, head + ", ".join(args) + ")"))
    return cases


CASES = nan_cases()

SETUP = """
import json, sys
from math import nan
import numpy as np, _tovrin as tv
sys.path.insert(0, {tests!r})
from oracles import polygon
from specimens import specimens

objects = specimens()
WHOLE = polygon([(-0.001, -0.001), (-0.001, 0.029), (0.029, 0.029), (0.029, -0.001)])


def floats(nan_at=None):
    '''A list of floats every call takes: 1.0 for each arc of the specimens'
    graph (a list of one value per arc is one), NaN at `nan_at`.'''
    values = [1.0] * objects["Graph"].edge_count
    if nan_at is not None:
        values[nan_at] = nan
    return values


def valid(name):
    '''A configuration of that class the specimens' graph runs with.'''
    c = getattr(tv, name)()
    if name == "CountyFragilityConfig":
        c.boundary, c.od_sample_count = WHOLE, 10
    elif name == "ScenarioConfig":
        c.baseline, c.blocked_edges = valid("CountyFragilityConfig"), [(2, 9)]
    elif name == "EnsembleConfig":
        c.base_config, c.num_runs = valid("CountyFragilityConfig"), 2
    elif name == "WeightSensitivityConfig":
        c.base_config = valid("CountyFragilityConfig")
    elif name == "ProgressiveFragilityConfig":
        # the only order that weighs the composite
        c.base_config, c.k_max = valid("CountyFragilityConfig"), 2
        c.selection_strategy = tv.SelectionStrategy.GREEDY_FRAGILITY
    elif name == "LocationFragilityConfig":
        c.center, c.radius_meters = tv.Coord(0.001, 0.011), 3000.0
    elif name == "TileConfig":
        c.max_lat, c.max_lon, c.tile_size_meters = 0.002, 0.012, 2000.0
        c.location_config = valid("LocationFragilityConfig")
    elif name == "GtfsConfig":
        c.dir = "/no/such/feed"
    elif name == "CascadeFragilityConfig":
        # the capacities that read edge_pce
        c.capacity_source, c.edge_pce = tv.CascadeCapacity.PCE_WEIGHTED, floats()
    elif name == "SamplerConfig":
        c.strategy = tv.SamplingStrategy.IMPORTANCE_WEIGHTED  # the strategy that reads weights
    return c


def with_nan(config, path):
    '''The configuration with the field at the dotted path set to NaN, or a
    list field to floats() with NaN at {nan_at}, each record on the way
    assigned back in case it was handed out as a copy.'''
    *outer, leaf = path.split(".")
    chain = [config]
    for name in outer:
        chain.append(getattr(chain[-1], name))
    setattr(chain[-1], leaf, floats({nan_at}) if isinstance(getattr(chain[-1], leaf), list) else nan)
    for name, inner, holder in reversed(list(zip(outer, chain[1:], chain[:-1]))):
        setattr(holder, name, inner)
    return config


def outcome(call):
    try:
        call()
        return ["ok", ""]
    except Exception as e:
        return [type(e).__name__, str(e)]


out = {{}}
for key, source in json.load(sys.stdin).items():
    out[key] = outcome(eval("lambda: " + source))
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def outcomes():
    tests = os.path.dirname(os.path.abspath(__file__))
    # The calls come on standard input: the program would be too long for a
    # command line.
    proc = subprocess.run([sys.executable, "-c", SETUP.format(tests=tests, nan_at=NAN_AT)],
                          input=json.dumps({case: call for case, _, _, call in CASES}), capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


def test_the_walk_finds_the_settings_the_fault_was_seen_on():
    found = {case for case, *_ in CASES}
    for case in ["edge_betweenness(config.range_limit)", "cascade_fragility(config.betweenness_config.range_limit)",
                 "find_alternative_routes(config.max_stretch)", "find_alternative_routes(config.max_sharing)",
                 "classify_closure_risk(config.moderate_elevation)", "classify_closure_risk(config.high_elevation)",
                 "classify_closure_risk(config.severe_elevation)", "snap_quality(warn_threshold_m)",
                 "scenario_fragility(config.baseline.weights.bridge_weight)",
                 "EdgeSampler.sample(config.min_spacing_m)",
                 "tiled_fragility_analysis(config.location_config.radius_meters)",
                 # lists of floats
                 "stochastic_fragility(config.exceedance_thresholds)", "EdgeSampler.sample(config.weights)",
                 "edge_betweenness(config.edge_capacity)", "cascade_fragility(config.betweenness_config.edge_capacity)",
                 "cascade_fragility(config.edge_pce)", "cascade_vs_alpha(config.edge_pce)", *NAN_MEANS]:
        assert case in found, case


@pytest.mark.parametrize("case, who, field", [(c, w, f) for c, w, f, _ in CASES if c not in NAN_MEANS],
                         ids=[c for c, *_ in CASES if c not in NAN_MEANS])
def test_a_nan_setting_is_refused_naming_the_call_and_field(outcomes, case, who, field):
    kind, message = outcomes[case]
    assert kind == "ValueError" and message.startswith(f"{who}: {field} must "), (kind, message)


@pytest.mark.parametrize("case", sorted(NAN_MEANS))
def test_a_nan_the_readme_gives_a_meaning_is_kept(outcomes, case):
    _, who, field, _ = next(c for c in CASES if c[0] == case)
    kind, message = outcomes[case]
    assert not (kind == "ValueError" and message.startswith(f"{who}: {field}")), message
    paragraph = README[README.index("Every other float setting"):]
    assert NAN_MEANS[case] in " ".join(paragraph[:paragraph.index("\n\n")].split())


@pytest.mark.parametrize("call", [
    # no limit, no bound on the length or on the share, a tier no road reaches
    lambda g, ch: tv.edge_betweenness(g, config(tv.BetweennessConfig(), range_limit=math.inf)).edge_scores ==
    tv.edge_betweenness(g).edge_scores,
    lambda g, ch: [len(tv.find_alternative_routes(ch, 0, 1, config(tv.ViaPathConfig(), max_alternatives=10, **b)))
                   for b in ({}, {"max_stretch": math.inf, "max_sharing": math.inf})] == [2, 10],
    lambda g, ch: set(tv.classify_closure_risk(
        g, tv.elevation_from_array([5000.0] * g.node_count),
        config=config(tv.ClosureRiskConfig.defaults(), moderate_elevation=-math.inf, high_elevation=math.inf,
                      severe_elevation=math.inf)).edge_tiers) == {tv.ClosureRiskTier.MODERATE},
    lambda g, ch: tv.snap_quality([], math.inf).total == 0,
], ids=["range_limit", "via-path bounds", "closure thresholds", "snap threshold"])
def test_an_infinity_that_means_something_is_still_taken(call):
    g = tv.make_random_graph(60, 300, 1.0, 10.0, 3)
    assert call(g, tv.build_ch(g))


def config(c, **fields):
    for k, v in fields.items():
        setattr(c, k, v)
    return c
