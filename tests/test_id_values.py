"""Ids given one value at a time: arguments, properties and the items of Python
lists. An id is a value with an exact integer meaning: a Python int, a NumPy
integer or a 0-d integer array. Floats (NumPy's too, even whole ones),
complex numbers and other numbers that only truncate to an int are refused
with a TypeError naming the call, the argument and the position, where a
plain conversion would truncate them to some other node. Every call runs in a
subprocess."""

import decimal  # noqa: F401 (used by the value expressions)
import fractions  # noqa: F401
import json

import numpy as np
import pytest

from conftest import run_isolated

SETUP = """
import decimal, fractions, json
import numpy as np, _tovrin as tv

# Two-way ring 0 - 1 - 2 - 3 - 0 with coordinates.
RING = [(0, 1, 1.0), (1, 2, 2.0), (2, 3, 3.0), (3, 0, 4.0), (1, 0, 1.0), (2, 1, 2.0), (3, 2, 3.0), (0, 3, 4.0)]
COORDS = [(49.60, 6.10), (49.61, 6.12), (49.62, 6.11), (49.63, 6.13)]
g = tv.Graph.from_coo(4, [a for a, _, _ in RING], [b for _, b, _ in RING], [w for _, _, w in RING], coords=COORDS)
ch = tv.build_ch(g)
idx = tv.ShortcutIndex(ch)
q = tv.CHQuery(ch)
bq = tv.BlockedCHQuery(ch, idx, g)
lm = tv.precompute_landmarks(g, 2)
box = tv.Polygon()
box.vertices = [tv.Coord(49.5, 6.0), tv.Coord(49.5, 6.2), tv.Coord(49.7, 6.2), tv.Coord(49.7, 6.0)]
spec = tv.RegionSpec()
spec.region_id = "all"
spec.boundary = box
regions = tv.assign_nodes_to_regions(g, [spec])
elevation = tv.elevation_from_array([100.0, 200.0, 300.0, 400.0])
confidence = tv.confidence_from_array([0.1 * e for e in range(8)])
# Two hubs joined by three roads, one of them two nodes long: contracted to
# six arcs, each with a polyline.
theta = [(a, b) for p in [(0, 2, 1), (0, 3, 1), (0, 4, 5, 1)] for a, b in zip(p, p[1:])]
theta += [(b, a) for a, b in theta]
t = tv.Graph.from_coo(6, [a for a, _ in theta], [b for _, b in theta], [1.0] * len(theta),
                      coords=[(49.6 + 0.01 * i, 6.1 + 0.01 * (i % 3)) for i in range(6)])
merge = tv.SimplificationConfig()
merge.preserve_bridges = False
geometry = tv.simplify_graph(t, None, None, merge).edge_geometry
keep = tv.make_category_filter(tv.EdgeCategoryLabels.from_strings(["a", "b"] * 4, {"a": 1, "b": 5}), 3)
results = [tv.route_fragility(ch, idx, g, 0, 2), tv.route_fragility(ch, idx, g, 3, 1)]


def assigned(cfg, field, value):
    setattr(cfg, field, value)
    return getattr(cfg, field)


def jsonl(pairs):
    import os, tempfile
    path = os.path.join(tempfile.mkdtemp(), "out.jsonl")
    tv.write_fragility_jsonl(results, pairs, path)
    return open(path).read()


def outcome(call):
    try:
        return ["ok", repr(call())]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""

# Calls that take one id `v`: (who, argument, call).
SINGLE = {
    "CHQuery.distance": ("CHQuery.distance", "source", "q.distance(v, 2)"),
    "CHQuery.route": ("CHQuery.route", "target", "q.route(0, v).path"),
    "route": ("route", "source", "tv.route(q, v, 0).path"),
    "dijkstra_pair": ("dijkstra_pair", "target", "tv.dijkstra_pair(g, 0, v)"),
    "distance_blocking": ("BlockedCHQuery.distance_blocking", "target", "bq.distance_blocking(0, v, [(0, 1)])"),
    "route_fragility": ("route_fragility", "source", "tv.route_fragility(ch, idx, g, v, 0).primary_path"),
    "filtered_route_fragility": ("filtered_route_fragility", "target",
                                 "tv.filtered_route_fragility(ch, idx, g, lm, 0, v).primary_path"),
    "hershberger_suri": ("hershberger_suri", "source", "tv.hershberger_suri(g, v, 0).primary_path"),
    "bernstein_approx": ("bernstein_approx", "target", "tv.bernstein_approx(g, 0, v).primary_path"),
    "find_alternative_routes": ("find_alternative_routes", "target",
                                "[r.path for r in tv.find_alternative_routes(ch, 0, v)]"),
    "lower_bound": ("LandmarkData.lower_bound", "source", "lm.lower_bound(v, 0)"),
    "outgoing_edges": ("outgoing_edges", "node", "tv.outgoing_edges(g, v)"),
    "region_id_of": ("RegionAssignment.region_id_of", "node", "regions.region_id_of(v)"),
    "has_elevation": ("ElevationData.has_elevation", "node", "elevation.has_elevation(v)"),
    "edge_max_elevation": ("ElevationData.edge_max_elevation", "u", "elevation.edge_max_elevation(v, 3)"),
    "weight_multiplier": ("EdgeConfidence.weight_multiplier", "edge_index", "confidence.weight_multiplier(v)"),
    "polyline": ("EdgeGeometry.polyline", "edge", "geometry.polyline(v).tolist()"),
    "category filter": ("category filter", "edge", "keep(v)"),
    "StochasticFragilityConfig.center": ("StochasticFragilityConfig", "center",
                                         "assigned(tv.StochasticFragilityConfig(), 'center', v)"),
}

# Calls that take a list of ids `ids` or of id pairs `pairs`: (who, argument, call).
LISTS = {
    "distance_matrix": ("CHQuery.distance_matrix", "destinations", "q.distance_matrix([0, 1], ids).tolist()"),
    "route_to_geojson": ("route_to_geojson", "path", "tv.route_to_geojson(g, ids)"),
    "ReducedGraphConfig.precomputed_centrals": ("ReducedGraphConfig", "precomputed_centrals",
                                                "assigned(tv.ReducedGraphConfig(), 'precomputed_centrals', ids)"),
}
PAIRS = {
    "batch_fragility": ("batch_fragility", "pairs",
                        "[r.primary_path for r in tv.batch_fragility(ch, idx, g, pairs)]"),
    "distance_blocking blocked_edges": ("BlockedCHQuery.distance_blocking", "blocked_edges",
                                        "bq.distance_blocking(0, 2, pairs)"),
    "edge_failure_round": ("edge_failure_round", "removal_sequence", "str(tv.edge_failure_round(g, pairs).tolist())"),
    "write_fragility_jsonl": ("write_fragility_jsonl", "od_pairs", "jsonl(pairs)"),
    "StochasticFragilityConfig.od_pairs": ("StochasticFragilityConfig", "od_pairs",
                                           "assigned(tv.StochasticFragilityConfig(), 'od_pairs', pairs)"),
    "ScenarioConfig.blocked_edges": ("ScenarioConfig", "blocked_edges",
                                     "assigned(tv.ScenarioConfig(), 'blocked_edges', pairs)"),
    "CascadeFragilityConfig.trigger_edges": ("CascadeFragilityConfig", "trigger_edges",
                                             "assigned(tv.CascadeFragilityConfig(), 'trigger_edges', pairs)"),
}

# Numbers that are no id. Whole floats are among them: a float is refused by
# its type, whatever its value.
BAD = ["np.float32(2.5)", "np.float16(2.0)", "np.float64(2.0)", "np.longdouble(2.5)", "np.array(-0.5)",
       "np.array(2.0)", "np.array(2.0, dtype=np.float32)", "np.complex128(2)", "np.complex64(2.5)", "2 + 0j", "2.0",
       "-1", "2**32", "np.int64(-1)", "np.uint64(2**32)", "np.array(2**40)", "np.array([2])",
       "fractions.Fraction(2)", "decimal.Decimal(2)"]
# Ways of writing the id 2 that are one.
GOOD = ["np.int8(2)", "np.uint8(2)", "np.int16(2)", "np.uint16(2)", "np.int32(2)", "np.uint32(2)", "np.int64(2)",
        "np.uint64(2)", "np.array(2)", "np.array(2, dtype=np.uint8)", "np.array(2, dtype='>i8')"]


def cases():
    """(case, who, argument and position, call source, value source) for every
    call and value, and the call with the plain id 2 as each case's reference."""
    out = []
    for name, (who, what, call) in SINGLE.items():
        for value in BAD + GOOD + ["2"]:
            out.append((f"{name} | {value}", who, what, f"(lambda v: {call})({value})", value))
    for name, (who, what, call) in LISTS.items():
        for value in BAD + GOOD + ["2"]:
            out.append((f"{name} | {value}", who, what + "[1]", f"(lambda ids: {call})([1, {value}, 3])", value))
    for name, (who, what, call) in PAIRS.items():
        for value in BAD + GOOD + ["2"]:
            out.append((f"{name} | {value}", who, what + "[1, 0]",
                        f"(lambda pairs: {call})([(0, 1), ({value}, 3)])", value))
    return out


CASES = cases()


@pytest.fixture(scope="module")
def outcomes():
    program = SETUP + "\nout = {}\n"
    for case, _, _, call, _ in CASES:
        program += f"out[{case!r}] = outcome(lambda: {call})\n"
    program += "print(json.dumps(out))\n"
    proc = run_isolated(program, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


def reference(case):
    return case.rsplit(" | ", 1)[0] + " | 2"


@pytest.mark.parametrize("case, who, what, value", [(c, w, a, v) for c, w, a, _, v in CASES if v in BAD],
                         ids=[c for c, *_, v in CASES if v in BAD])
def test_a_number_that_is_no_id_is_refused_naming_the_call_and_argument(outcomes, case, who, what, value):
    assert outcomes[reference(case)][0] == "ok", outcomes[reference(case)]
    kind, message = outcomes[case]
    assert (kind, message) == ("TypeError", f"{who}: {what} is {eval(value)!r}, not an int from 0 to 4294967295")


@pytest.mark.parametrize("case", [c for c, *_, v in CASES if v in GOOD])
def test_numpy_integers_and_integer_scalar_arrays_are_ids(outcomes, case):
    assert outcomes[case] == outcomes[reference(case)]
    assert outcomes[case][0] == "ok"


def test_id_lists_still_take_whole_float_arrays_and_refuse_complex_ones():
    """An array is read in its own dtype: whole floats are ids there, complex
    values never, nor complex numbers inside an object array."""
    proc = run_isolated(SETUP + """
print(json.dumps([
    outcome(lambda: q.distance_matrix(np.array([0.0, 1.0]), [2]).tolist()),
    outcome(lambda: assigned(tv.StochasticFragilityConfig(), 'od_pairs', np.array([[0.0, 1.0], [2.0, 3.0]]))),
    outcome(lambda: q.distance_matrix(np.array([1.5 + 0j]), [2])),
    outcome(lambda: q.distance_matrix(np.array([1 + 0j]), [2])),
    outcome(lambda: assigned(tv.StochasticFragilityConfig(), 'od_pairs', np.array([[1.5 + 0j, 2]]))),
    outcome(lambda: tv.Graph.from_coo(2, np.array([0, 1 + 2j]), [1, 0], [1.0, 1.0])),
    outcome(lambda: tv.Graph.from_coo(2, np.array([0, 1], dtype=np.complex64), [1, 0], [1.0, 1.0])),
    outcome(lambda: tv.Graph.from_coo(2, np.array([0, np.complex128(1)], dtype=object), [1, 0], [1.0, 1.0])),
    outcome(lambda: tv.Graph(np.array([0, 1, 2], dtype=np.clongdouble), [1, 0], [1.0, 1.0])),
    outcome(lambda: tv.Graph.from_coo(2, np.array([1, 0], dtype=np.longdouble) + np.longdouble(2) ** -60, [1, 0],
                                      [1.0, 1.0])),
    outcome(lambda: tv.Graph.from_coo(2, np.array([0, 1], dtype=object), [1, 0], [1.0, 1.0]).to_coo()[0].tolist()),
]))
""")
    assert proc.returncode == 0, proc.stderr
    whole_matrix, whole_pairs, *refused, below_double, object_ints = json.loads(proc.stdout)
    assert whole_matrix == ["ok", "[[3.0], [2.0]]"]
    assert whole_pairs == ["ok", "[(0, 1), (2, 3)]"]
    assert object_ints == ["ok", "[0, 1]"]
    whole = "not a whole number from 0 to 4294967295"
    assert refused == [
        ["TypeError", "CHQuery.distance_matrix: origins[0] is np.complex128(1.5+0j), not an int from 0 to 4294967295"],
        ["TypeError", "CHQuery.distance_matrix: origins[0] is np.complex128(1+0j), not an int from 0 to 4294967295"],
        ["TypeError", "StochasticFragilityConfig: od_pairs[0, 0] is np.complex128(1.5+0j), not an int from 0 to "
                      "4294967295"],
        ["TypeError", f"Graph.from_coo: sources[0] is 0j, {whole}"],
        ["TypeError", f"Graph.from_coo: sources[0] is 0j, {whole}"],
        ["TypeError", f"Graph.from_coo: sources[0] is 0j, {whole}"],
        ["TypeError", f"Graph: offsets[0] is 0j, {whole}"],
    ]
    # a fraction too small for a double is still seen in extended precision
    assert below_double[0] == "TypeError"
    assert below_double[1].startswith("Graph.from_coo: sources[0] is 1.0000000000000000")
    assert below_double[1].endswith(whole)


def test_a_refused_id_leaves_the_property_unchanged():
    proc = run_isolated(SETUP + """
c = tv.StochasticFragilityConfig()
c.center = 3
c.od_pairs = [(0, 1)]
print(json.dumps([outcome(lambda: setattr(c, 'center', np.float32(1.5))), c.center,
                  outcome(lambda: setattr(c, 'od_pairs', [(0, 1), (np.array(1.5), 2)])), c.od_pairs]))
""")
    assert proc.returncode == 0, proc.stderr
    center_error, center, pairs_error, pairs = json.loads(proc.stdout)
    assert center_error[0] == pairs_error[0] == "TypeError"
    assert center == 3 and pairs == [[0, 1]]


@pytest.mark.parametrize("value, error", [
    ("None", "TypeError"), ("'2'", "TypeError"), ("[2]", "TypeError"),
], ids=["None", "str", "list"])
def test_what_is_no_number_still_matches_no_signature(value, error):
    proc = run_isolated(SETUP + f"print(json.dumps(outcome(lambda: q.distance({value}, 2))))\n")
    assert proc.returncode == 0, proc.stderr
    kind, message = json.loads(proc.stdout)
    assert kind == error and message.startswith("distance(): incompatible function arguments")
