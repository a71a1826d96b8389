"""Calls that share a check, or run another call's work, raise its errors under
their own name: the message names the call that was made, never the one that
happens to do the checking. A message that is one fixed text for several calls
stays that text in each (a wrong edge_pce length reads the same from both
cascade calls)."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import polygon

BOX = [(-1.0, -1.0), (-1.0, 1.0), (1.0, 1.0), (1.0, -1.0)]


@pytest.fixture(scope="module")
def objects():
    """A 3 x 3 grid of two-way roads with coordinates and its hierarchy, a
    hierarchy and index of another graph, and the same grid without
    coordinates with its own."""
    arcs = [(a, a + 1) for a in range(9) if a % 3 != 2] + [(a, a + 3) for a in range(6)]
    arcs += [(b, a) for a, b in arcs]
    coords = np.array([(0.1 * (i // 3) - 0.1, 0.1 * (i % 3) - 0.1) for i in range(9)])
    s, t = [a for a, _ in arcs], [b for _, b in arcs]
    g = tv.Graph.from_coo(9, s, t, [1.0 + 0.1 * i for i in range(len(arcs))], coords)
    bare = tv.Graph.from_coo(9, s, t, [1.0] * len(arcs))
    ch = tv.build_ch(g)
    other_ch = tv.build_ch(tv.make_grid_graph(4, 4))
    bare_ch = tv.build_ch(bare)
    context_config = tv.AnalysisContextConfig()
    context_config.boundary = polygon(BOX)
    idx = tv.ShortcutIndex(ch)
    return {
        "area": (g, ch, idx),
        "mismatched": (g, ch, tv.ShortcutIndex(other_ch)),
        "bare": (bare, bare_ch, tv.ShortcutIndex(bare_ch)),
        "context": tv.build_analysis_context(g, ch, idx, context_config),
        "other_ch": other_ch,
    }


def county(weights=None):
    c = tv.CountyFragilityConfig()
    c.boundary = polygon(BOX)
    c.od_sample_count = 10
    for k, v in (weights or {}).items():
        setattr(c.weights, k, v)
    return c


def analysis(function, config_class, field, **settings):
    """Runs `function` with a `config_class` holding the county configuration
    at `field`, and the other settings given."""
    def run(o, args, c):
        config = getattr(tv, config_class)()
        setattr(config, field, c)
        for k, v in settings.items():
            setattr(config, k, v)
        return getattr(tv, function)(*args, config)
    return run


# The analyses that run the county index, each with the path to the weights
# in its configuration.
COUNTY_CALLS = [
    ("county_fragility_index", "weights", lambda o, args, c: tv.county_fragility_index(*args, c)),
    ("county_fragility_with_context", "weights",
     lambda o, args, c: tv.county_fragility_with_context(*args, c, o["context"])),
    ("scenario_fragility", "baseline.weights", analysis("scenario_fragility", "ScenarioConfig", "baseline")),
    ("ensemble_fragility", "base_config.weights",
     analysis("ensemble_fragility", "EnsembleConfig", "base_config", num_runs=2)),
    ("weight_sensitivity", "base_config.weights",
     analysis("weight_sensitivity", "WeightSensitivityConfig", "base_config")),
    ("progressive_fragility", "base_config.weights",
     analysis("progressive_fragility", "ProgressiveFragilityConfig", "base_config",
              selection_strategy=tv.SelectionStrategy.GREEDY_FRAGILITY, k_max=2)),
]


def other_boundary():
    c = county()
    c.boundary = polygon([(-2.0, -2.0), (-2.0, 2.0), (2.0, 2.0), (2.0, -2.0)])
    return c


def cascade(o, call, **fields):
    c = tv.CascadeFragilityConfig()
    for k, v in fields.items():
        setattr(c, k, v)
    g = o["area"][0]
    return tv.cascade_fragility(g, c) if call == "cascade_fragility" else tv.cascade_vs_alpha(g, c, [0.1])


def short_capacity():
    b = tv.BetweennessConfig()
    b.edge_capacity = [1.0]
    return b


def reduced(o):
    g, _, _ = o["area"]
    spec = tv.RegionSpec()
    spec.region_id = "A"
    spec.boundary = polygon(BOX)
    assignment = tv.assign_nodes_to_regions(g, [spec])
    return tv.build_reduced_geography_graph(g, o["other_ch"], assignment, tv.summarize_border_edges(g, assignment))


# (case, exception, message, call)
CASES = [
    *[(f"{name}-nan-weight", ValueError, f"{name}: {path}.fragility_weight must be finite",
       lambda o, run=run: run(o, o["area"], county({"fragility_weight": math.nan})))
      for name, path, run in COUNTY_CALLS],
    *[(f"{name}-index-of-another-hierarchy", ValueError,
       f"{name}: the shortcut index was built from another hierarchy than the one given",
       lambda o, run=run: run(o, o["mismatched"], county()))
      for name, _, run in COUNTY_CALLS],
    *[(f"{name}-no-coordinates", ValueError, f"{name}: the graph has no node coordinates",
       lambda o, run=run: run(o, o["bare"], county()))
      for name, _, run in COUNTY_CALLS if name != "county_fragility_with_context"],
    ("county_fragility_with_context-other-boundary", ValueError,
     "county_fragility_with_context: the analysis context was built for another boundary; build it from the "
     "configuration's boundary",
     lambda o: tv.county_fragility_with_context(*o["area"], other_boundary(), o["context"])),
    ("county_fragility_with_context-other-graph", ValueError,
     "county_fragility_with_context: the analysis context was built from another graph; build it from the graph "
     "passed here",
     lambda o: tv.county_fragility_with_context(*o["bare"], county(), o["context"])),
    *[(f"{call}-edge_pce", ValueError, "cascade_fragility: edge_pce length must equal edge_count for PCE_WEIGHTED",
       lambda o, call=call: cascade(o, call, capacity_source=tv.CascadeCapacity.PCE_WEIGHTED))
      for call in ("cascade_fragility", "cascade_vs_alpha")],
    *[(f"{call}-edge_capacity", ValueError,
       f"{call}: betweenness_config.edge_capacity length (1) must equal edge_count (24) or be empty",
       lambda o, call=call: cascade(o, call, betweenness_config=short_capacity()))
      for call in ("cascade_fragility", "cascade_vs_alpha")],
    ("build_reduced_geography_graph-other-hierarchy", ValueError,
     "build_reduced_geography_graph: the hierarchy has 16 nodes but the graph has 9 (build it from this graph)",
     reduced),
    ("route-source", IndexError, "route: node id 9 out of range (graph has 9 nodes)",
     lambda o: tv.route(tv.CHQuery(o["area"][1]), 9, 0)),
    ("route-target", IndexError, "route: node id 4294967295 out of range (graph has 9 nodes)",
     lambda o: tv.route(tv.CHQuery(o["area"][1]), 0, 4294967295)),
]


@pytest.mark.parametrize("error, message, call", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_shared_check_names_the_call_that_was_made(objects, error, message, call):
    with pytest.raises(error) as raised:
        call(objects)
    assert str(raised.value) == message


NAN = math.nan
WHOLE = "not a whole number from 0 to 4294967295"

# (case, exception, message, call): every message of a builder of Graph names
# it as the refusal of its arguments does, "Graph.<builder>" ("Graph" for the
# constructor).
BUILDER_CASES = [
    ("from_coo-num_nodes-negative", TypeError, "Graph.from_coo: num_nodes is -1, not an int from 0 to 4294967295",
     lambda: tv.Graph.from_coo(-1, [0], [0], [1.0])),
    ("from_coo-num_nodes-too-large", ValueError, "Graph.from_coo: num_nodes must be below 4294967295",
     lambda: tv.Graph.from_coo(4294967295, [], [], [])),
    ("from_coo-source", TypeError, f"Graph.from_coo: sources[1] is -1, {WHOLE}",
     lambda: tv.Graph.from_coo(2, [0, -1], [1, 0], [1.0, 1.0])),
    ("from_coo-target", TypeError, f"Graph.from_coo: targets[0] is 0.5, {WHOLE}",
     lambda: tv.Graph.from_coo(2, [0, 1], [0.5, 0], [1.0, 1.0])),
    ("from_coo-weight", ValueError, "Graph.from_coo: edge weights must be non-negative and not NaN (got -1.000000)",
     lambda: tv.Graph.from_coo(2, [0, 1], [1, 0], [1.0, -1.0])),
    ("from_edges-num_nodes-negative", TypeError,
     "Graph.from_edges: num_nodes is -1, not an int from 0 to 4294967295", lambda: tv.Graph.from_edges(-1, [])),
    ("from_edges-num_nodes-too-large", ValueError, "Graph.from_edges: num_nodes must be below 4294967295",
     lambda: tv.Graph.from_edges(4294967295, [])),
    ("from_edges-id", RuntimeError, "Graph.from_edges: edges[1] has source -1, not an int from 0 to 4294967295",
     lambda: tv.Graph.from_edges(2, [(0, 1, 1.0), (-1, 0, 1.0)])),
    ("from_edges-id-out-of-range", ValueError,
     "Graph.from_edges: edge (0, 5) has a node id out of range (graph has 2 nodes)",
     lambda: tv.Graph.from_edges(2, [(0, 5, 1.0)])),
    ("from_edges-weight", ValueError, "Graph.from_edges: edge weights must be non-negative and not NaN (got nan)",
     lambda: tv.Graph.from_edges(2, [(0, 1, NAN)])),
    ("Graph-offset", TypeError, f"Graph: offsets[1] is -1, {WHOLE}", lambda: tv.Graph([0, -1], [0], [1.0])),
    ("Graph-offsets", ValueError, "Graph: last offset must equal the number of targets",
     lambda: tv.Graph([0, 2], [0], [1.0])),
]


@pytest.mark.parametrize("error, message, call", [c[1:] for c in BUILDER_CASES], ids=[c[0] for c in BUILDER_CASES])
def test_a_graph_builder_has_one_name_in_its_messages(error, message, call):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message
