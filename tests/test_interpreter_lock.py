"""Which calls let other Python threads run while the library works: the
long-running analyses and loaders release the interpreter lock, and the rest
keep it."""

import json
import pathlib
import re

import pytest

OSM = pathlib.Path(__file__).parent / "data" / "osm" / "helsinki-centre-complete.osm.pbf"

SETUP = """
import numpy as np, _tovrin as tv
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
g = tv.Graph.from_coo(side * side, list(s), list(t), list(w), np.array(coords))
ch = tv.build_ch(g)
idx = tv.ShortcutIndex(ch)

def ring(lat0, lon0, lat1, lon1):
    p = tv.Polygon()
    p.vertices = [tv.Coord(lat0, lon0), tv.Coord(lat0, lon1), tv.Coord(lat1, lon1), tv.Coord(lat1, lon0)]
    return p

county = tv.CountyFragilityConfig()
county.boundary = ring(0.015, 0.015, 0.055, 0.055)
county.od_sample_count = 20
context_config = tv.AnalysisContextConfig()
context_config.boundary = county.boundary
context = tv.build_analysis_context(g, ch, idx, context_config)
location = tv.LocationFragilityConfig()
location.center = tv.Coord(0.035, 0.035)
location.radius_meters = 3000.0
location.monte_carlo_runs = 4
scenario = tv.ScenarioConfig()
scenario.baseline = county
scenario.blocked_edges = [(27, 28), (28, 27)]
ensemble = tv.EnsembleConfig()
ensemble.base_config = county
ensemble.num_runs = 3
tiles = tv.TileConfig()
tiles.location_config = location
tiles.min_lat, tiles.max_lat, tiles.min_lon, tiles.max_lon = 0.0, 0.07, 0.0, 0.07
tiles.tile_size_meters = 4000.0
stochastic = tv.StochasticFragilityConfig()
stochastic.monte_carlo_runs = 10
stochastic.od_sample_count = 10
probabilities = np.full(g.edge_count, 0.1)
cascade = tv.CascadeFragilityConfig()
cascade.trigger_edges = [(27, 28)]
halves = []
for i, (lon0, lon1) in enumerate([(-0.005, 0.035), (0.035, 0.075)]):
    spec = tv.RegionSpec()
    spec.region_id = "R%d" % i
    spec.boundary = ring(-0.005, lon0, 0.075, lon1)
    halves.append(spec)
assignment = tv.assign_nodes_to_regions(g, halves)
reduced = tv.build_reduced_geography_graph(g, ch, assignment, tv.summarize_border_edges(g, assignment))
progressive = tv.ProgressiveFragilityConfig()
progressive.base_config = county
progressive.k_max = 3
progressive.monte_carlo_runs = 3
inter_region = tv.InterRegionFragilityConfig()
inter_region.k_max = 2
inter_region.monte_carlo_runs = 3
sensitivity = tv.WeightSensitivityConfig()
sensitivity.base_config = county
"""

# The function, a call of it on small inputs, and whether it releases the lock.
CALLS = [
    ("build_ch", "tv.build_ch(g)", True),
    ("route_fragility", "tv.route_fragility(ch, idx, g, 0, 63)", True),
    ("edge_fragility", "tv.edge_fragility(ch, idx, g)", True),
    ("batch_fragility", "tv.batch_fragility(ch, idx, g, [(0, 63), (7, 56)])", True),
    ("edge_betweenness", "tv.edge_betweenness(g)", True),
    ("algebraic_connectivity", "tv.algebraic_connectivity(g)", True),
    ("kirchhoff_index", "tv.kirchhoff_index(g)", True),
    ("natural_connectivity", "tv.natural_connectivity(g)", True),
    ("bridge_edge_info", "tv.bridge_edge_info(g)", True),
    ("county_fragility_index", "tv.county_fragility_index(g, ch, idx, county)", True),
    ("location_fragility", "tv.location_fragility(g, ch, location)", True),
    ("scenario_fragility", "tv.scenario_fragility(g, ch, idx, scenario)", True),
    ("stochastic_fragility", "tv.stochastic_fragility(g, ch, idx, probabilities, stochastic)", True),
    ("cascade_fragility", "tv.cascade_fragility(g, cascade)", True),
    ("cascade_vs_alpha", "tv.cascade_vs_alpha(g, cascade, [0.1, 0.5])", True),
    ("progressive_fragility", "tv.progressive_fragility(g, ch, idx, progressive)", True),
    ("inter_region_fragility", "tv.inter_region_fragility(reduced, inter_region)", True),
    ("load_osm_graph", f"tv.load_osm_graph({str(OSM)!r}, tv.SpeedProfile.car())", True),
    ("load_osm_graph_with_metadata", f"tv.load_osm_graph_with_metadata({str(OSM)!r})", True),
    ("build_ch_with_config", "tv.build_ch_with_config(g, tv.CHBuildConfig())", False),
    ("county_fragility_with_context", "tv.county_fragility_with_context(g, ch, idx, county, context)", False),
    ("ensemble_fragility", "tv.ensemble_fragility(g, ch, idx, ensemble)", False),
    ("tiled_fragility_analysis", "tv.tiled_fragility_analysis(g, ch, tiles)", False),
    ("CHQuery.distance_matrix", "tv.CHQuery(ch).distance_matrix(list(range(64)), list(range(64)))", False),
    ("weight_sensitivity", "tv.weight_sensitivity(g, ch, idx, sensitivity)", False),
    ("validate", "tv.validate(g, tv.CHQuery(ch))", False),
    ("validate_fragility", "tv.validate_fragility(ch, idx, g, 5)", False),
    ("simplify_graph", "tv.simplify_graph(g)", False),
]

# A counting thread that waits on a lock between increments, so it hands the
# interpreter lock back by itself; with forced switches off, it can count only
# while a call has released the lock. A releasing call is repeated until the
# counter moves (a short call may end before the thread wakes), a keeping call
# three times.
PROBE = SETUP + """
import json, sys, threading
counter = 0
stop = False
pause = threading.Lock()
pause.acquire()
def count():
    global counter
    while not stop:
        counter += 1
        pause.acquire(timeout=0.0002)
sys.setswitchinterval(1000)
thread = threading.Thread(target=count)
thread.start()
while counter == 0:
    pause.acquire(timeout=0.001)
import time
ran = {}
for name, call, releases in CALLS:
    before = counter
    # A releasing call is repeated for up to a few seconds: on a busy machine
    # the counting thread may need many short windows before it is scheduled.
    deadline = time.monotonic() + (5.0 if releases else 0.0)
    calls = 0
    while calls < 3 or (releases and counter == before and time.monotonic() < deadline):
        eval(call)
        calls += 1
        if counter != before:
            break
    ran[name] = counter - before
stop = True
thread.join()
print(json.dumps(ran))
"""


@pytest.fixture(scope="module")
def ticks():
    from conftest import run_isolated
    r = run_isolated(f"CALLS = {CALLS!r}\n" + PROBE, timeout=600)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


def test_nineteen_calls_release_the_lock():
    assert sum(releases for *_, releases in CALLS) == 19


def test_the_readme_lists_the_calls_that_release_the_lock():
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
    start = readme.index("Nineteen calls release the interpreter lock")
    listed = readme[readme.index(":", start):readme.index(".", start)]
    assert sorted(re.findall(r"`(\w+)`", listed)) == sorted(name for name, _, releases in CALLS if releases)


@pytest.mark.parametrize("name, call, releases", CALLS, ids=[c[0] for c in CALLS])
def test_other_threads_run_only_during_releasing_calls(ticks, name, call, releases):
    assert (ticks[name] > 0) == releases, ticks[name]


# The releasing calls that take objects, with those objects (names bound by
# SETUP) in argument order. None for any of them is found after the lock is
# released and reported once it is taken back, as RuntimeError naming the
# call and the argument; with several, the first in argument order.
OBJECT_ARGUMENTS = [
    ("build_ch", "tv.build_ch({graph})", {"graph": "g"}),
    ("route_fragility", "tv.route_fragility({ch}, {shortcut_index}, {graph}, 0, 63)",
     {"ch": "ch", "shortcut_index": "idx", "graph": "g"}),
    ("edge_fragility", "tv.edge_fragility({ch}, {shortcut_index}, {graph}, {config})",
     {"ch": "ch", "shortcut_index": "idx", "graph": "g", "config": "tv.EdgeFragilityConfig()"}),
    ("batch_fragility", "tv.batch_fragility({ch}, {shortcut_index}, {graph}, [(0, 63)])",
     {"ch": "ch", "shortcut_index": "idx", "graph": "g"}),
    ("edge_betweenness", "tv.edge_betweenness({graph}, {config})",
     {"graph": "g", "config": "tv.BetweennessConfig()"}),
    ("algebraic_connectivity", "tv.algebraic_connectivity({graph})", {"graph": "g"}),
    ("kirchhoff_index", "tv.kirchhoff_index({graph}, {config})", {"graph": "g", "config": "tv.KirchhoffConfig()"}),
    ("natural_connectivity", "tv.natural_connectivity({graph})", {"graph": "g"}),
    ("bridge_edge_info", "tv.bridge_edge_info({graph})", {"graph": "g"}),
    ("county_fragility_index", "tv.county_fragility_index({graph}, {ch}, {shortcut_index}, {config})",
     {"graph": "g", "ch": "ch", "shortcut_index": "idx", "config": "county"}),
    ("location_fragility", "tv.location_fragility({graph}, {ch}, {config})",
     {"graph": "g", "ch": "ch", "config": "location"}),
    ("scenario_fragility", "tv.scenario_fragility({graph}, {ch}, {shortcut_index}, {config})",
     {"graph": "g", "ch": "ch", "shortcut_index": "idx", "config": "scenario"}),
    ("stochastic_fragility",
     "tv.stochastic_fragility({graph}, {ch}, {shortcut_index}, probabilities, {config})",
     {"graph": "g", "ch": "ch", "shortcut_index": "idx", "config": "stochastic"}),
    ("cascade_fragility", "tv.cascade_fragility({graph}, {config})", {"graph": "g", "config": "cascade"}),
    ("cascade_vs_alpha", "tv.cascade_vs_alpha({graph}, {config}, [0.1])", {"graph": "g", "config": "cascade"}),
    ("progressive_fragility", "tv.progressive_fragility({graph}, {ch}, {shortcut_index}, {config})",
     {"graph": "g", "ch": "ch", "shortcut_index": "idx", "config": "progressive"}),
    ("inter_region_fragility", "tv.inter_region_fragility({reduced}, {config})",
     {"reduced": "reduced", "config": "inter_region"}),
]

# Two calls name the class they expect.
CLASS_NAMED = {"build_ch", "bridge_edge_info"}


def none_message(name, argument):
    if name in CLASS_NAMED:
        return f"{name}: {argument} must be a Graph, not None"
    return f"{name}: {argument} must not be None"


@pytest.fixture(scope="module")
def objects():
    namespace = {}
    exec(SETUP, namespace)
    return namespace


# Each object alone, then all of them.
NONE_CASES = [pytest.param(name, call, arguments, [missing], missing, id=f"{name}-{missing}")
              for name, call, arguments in OBJECT_ARGUMENTS for missing in arguments] + [
    pytest.param(name, call, arguments, list(arguments), next(iter(arguments)), id=f"{name}-all")
    for name, call, arguments in OBJECT_ARGUMENTS if len(arguments) > 1]


@pytest.mark.parametrize("name, call, arguments, missing, reported", NONE_CASES)
def test_none_for_an_object_names_the_call_and_the_first_missing_argument(objects, name, call, arguments, missing,
                                                                           reported):
    filled = {a: "None" if a in missing else expr for a, expr in arguments.items()}
    with pytest.raises(RuntimeError) as raised:
        eval(call.format(**filled), objects)
    assert str(raised.value) == none_message(name, reported)
