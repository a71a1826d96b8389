"""An enumeration value made from an int that names no member (the
constructors accept any int) is refused by every call that reads one, before
any work, instead of running as whichever branch it falls to. The selection
strategy of progressive_fragility is the exception: it is refused in its own
words, and only once the area has roads to remove."""

import pytest

import _tovrin as tv
from oracles import error_probe
from specimens import writable_properties

SETUP = """
import _tovrin as tv
g = tv.make_grid_graph(4, 4)
g = tv.Graph.from_coo(16, *g.to_coo(), [[0.001 * (i // 4), 0.001 * (i % 4)] for i in range(16)])
ch = tv.build_ch(g); idx = tv.ShortcutIndex(ch)
"""

# Per entry point: the enumeration, the configuration field it sets for the
# coverage check (None where another row names it or the value is an
# argument), the lines that build the call's inputs with the
# value V in place, the call, and the name its message gives. Inputs are the
# least the call accepts, so that nothing but the value can fail it, and
# where the call would return at once (no arcs, nothing to draw, no alphas,
# files that do not exist) the value is refused all the same.
CASES = {
    "location_fragility": (
        tv.SelectionStrategy, "LocationFragilityConfig.strategy",
        "c = tv.LocationFragilityConfig(); c.center = tv.Coord(0.001, 0.001); c.radius_meters = 500.0\n"
        "c.strategy = tv.SelectionStrategy(V)",
        "tv.location_fragility(g, ch, c)", "location_fragility"),
    "tiled_fragility_analysis": (
        tv.SelectionStrategy, None,
        "c = tv.TileConfig(); c.max_lat = c.max_lon = 0.003; c.tile_size_meters = 300.0\n"
        "c.location_config.strategy = tv.SelectionStrategy(V)",
        "tv.tiled_fragility_analysis(g, ch, c)", "tiled_fragility_analysis"),
    "progressive_fragility.selection_strategy": (
        tv.SelectionStrategy, "ProgressiveFragilityConfig.selection_strategy",
        "c = tv.ProgressiveFragilityConfig()\n"
        "c.base_config.boundary.vertices = [tv.Coord(-1, -1), tv.Coord(-1, 1), tv.Coord(1, 1), tv.Coord(1, -1)]\n"
        "c.selection_strategy = tv.SelectionStrategy(V)",
        "tv.progressive_fragility(g, ch, idx, c)", "progressive_fragility"),
    "progressive_fragility.recompute_mode": (
        tv.RecomputeMode, "ProgressiveFragilityConfig.recompute_mode",
        "c = tv.ProgressiveFragilityConfig()\n"
        "c.base_config.boundary.vertices = [tv.Coord(-1, -1), tv.Coord(-1, 1), tv.Coord(1, 1), tv.Coord(1, -1)]\n"
        "c.selection_strategy = tv.SelectionStrategy.GREEDY_FRAGILITY; c.recompute_mode = tv.RecomputeMode(V)",
        "tv.progressive_fragility(g, ch, idx, c)", "progressive_fragility"),
    "stochastic_fragility": (
        tv.StochasticTarget, "StochasticFragilityConfig.target",
        "c = tv.StochasticFragilityConfig(); c.target = tv.StochasticTarget(V)",
        "tv.stochastic_fragility(g, ch, idx, [0.0] * g.edge_count, c)", "stochastic_fragility"),
    "cascade_fragility": (
        tv.CascadeCapacity, "CascadeFragilityConfig.capacity_source",
        "c = tv.CascadeFragilityConfig(); c.capacity_source = tv.CascadeCapacity(V)",
        "tv.cascade_fragility(tv.Graph.from_edges(3, []), c)", "cascade_fragility"),
    "cascade_vs_alpha": (
        tv.CascadeCapacity, None,
        "c = tv.CascadeFragilityConfig(); c.capacity_source = tv.CascadeCapacity(V)",
        "tv.cascade_vs_alpha(g, c, [])", "cascade_vs_alpha"),
    "EdgeSampler.sample": (
        tv.SamplingStrategy, "SamplerConfig.strategy",
        "c = tv.SamplerConfig(); c.target_count = 0; c.strategy = tv.SamplingStrategy(V)",
        "tv.EdgeSampler(g).sample(c)", "EdgeSampler.sample"),
    "EdgeSampler.sample_pairs": (
        tv.SamplingStrategy, None,
        "c = tv.SamplerConfig(); c.strategy = tv.SamplingStrategy(V)",
        "tv.EdgeSampler(tv.Graph.from_edges(3, [])).sample_pairs(c)", "EdgeSampler.sample_pairs"),
    "build_reduced_geography_graph": (
        tv.ReducedGraphConfig.Centrality, "ReducedGraphConfig.method",
        "a = tv.assign_nodes_to_regions(g, [])\n"
        "c = tv.ReducedGraphConfig(); c.method = tv.ReducedGraphConfig.Centrality(V)",
        "tv.build_reduced_geography_graph(g, ch, a, tv.summarize_border_edges(g, a), c)",
        "build_reduced_geography_graph"),
    "load_caida_itdk": (
        tv.ItdkLinkExpansion, "ItdkConfig.expansion",
        "c = tv.ItdkConfig(); c.nodes_path = c.links_path = '/nonexistent/x'\n"
        "c.expansion = tv.ItdkLinkExpansion(V)",
        "tv.load_caida_itdk(c)", "load_caida_itdk"),
    "ClosureRiskData.tier_fraction": (
        tv.ClosureRiskTier, None,
        "r = tv.classify_closure_risk(g, tv.elevation_from_array([0.0] * 16))\nt = tv.ClosureRiskTier(V)",
        "r.tier_fraction(t)", "ClosureRiskData.tier_fraction"),
}


# Refusals in a call's own words instead of "<value> is not a valid <enumeration>".
OWN_TEXTS = {"progressive_fragility.selection_strategy": "progressive_fragility: unknown selection strategy"}


def enum_name(enum):
    return enum.__qualname__


def out_of_range(enum):
    """Values that name no member: just past the last, far past, and -1 when
    the underlying type is signed."""
    values = [max(int(m) for m in enum.__members__.values()) + 1, 99]
    try:
        enum(-1)
        values.append(-1)
    except TypeError:
        pass
    return values


@pytest.mark.parametrize("case", list(CASES))
def test_value_naming_no_member_is_refused(isolated, case):
    enum, _, build, call, who = CASES[case]
    values = out_of_range(enum)
    program = SETUP + "".join(
        "V = %d\n" % v + error_probe(build + "\n", call) + "print('--')\n" for v in values)
    r = isolated(program)
    assert r.returncode == 0, r.stderr
    got = [line for line in r.stdout.split("--\n") if line != ""]
    texts = ["%s: %d is not a valid %s" % (who, v, enum_name(enum)) for v in values]
    if case in OWN_TEXTS:
        texts = [OWN_TEXTS[case]] * len(values)
    assert got == ["ValueError %s\n" % text for text in texts]


@pytest.mark.parametrize("case", list(CASES))
def test_members_still_run(isolated, case):
    enum, _, build, call, _ = CASES[case]
    program = SETUP + "".join(
        "V = %d\n" % int(m) + error_probe(build + "\n", call) for m in enum.__members__.values())
    r = isolated(program)
    # The loader case still fails on its missing files, but not on the value.
    assert r.returncode == 0, r.stderr
    assert "is not a valid" not in r.stdout
    if case in OWN_TEXTS:
        assert OWN_TEXTS[case] not in r.stdout


def test_every_enumeration_field_is_covered():
    """Every read-write enumeration field of a configuration appears in the table."""
    fields = {name + "." + attr for name, attr, obj in writable_properties()
              if hasattr(type(getattr(obj, attr)), "__members__")}
    assert fields == {case[1] for case in CASES.values() if case[1]}
