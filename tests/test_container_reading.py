"""Lists and dicts that the caller's own code changes while the module reads
them: an item's __index__, __float__ or __repr__, or another thread that such
code lets run. A reader either reads values the container held or raises
RuntimeError "<call>: <argument> changed size while it was read"; it never
crashes and never uses a value the container did not hold. Each case runs in
a fresh interpreter under Python's debug allocator, which overwrites freed
memory, so that a read of it shows (under the sanitizers the allocator is
malloc's, so that AddressSanitizer sees every free)."""

import json
import os
import textwrap

import numpy as np
import pytest

import _tovrin as tv

from conftest import run_isolated

PRELUDE = """
import json, sys, threading, time
import numpy as np
import _tovrin as tv

class Number:
    '''A number whose __index__ and __float__ first run `act`, the caller's own code.'''
    def __init__(self, value, act=None):
        self.value, self.act = value, act
    def read(self):
        if self.act is not None:
            self.act()
        return self.value
    __index__ = __float__ = read

def pause():
    '''Lets another thread run.'''
    time.sleep(0)

def fresh(text):
    '''A str made at run time (not interned), freed once its container drops it.'''
    return "".join(list(text))

def outcome(call):
    try:
        return ["value", call()]
    except Exception as e:
        return ["error", type(e).__name__, str(e)]

def assign(obj, name, value):
    '''The outcome of setting the property, and the property afterwards.'''
    return outcome(lambda: setattr(obj, name, value)) + [getattr(obj, name)]

def square(lat, lon, half):
    p = tv.Polygon()
    p.vertices = [tv.Coord(lat - half, lon - half), tv.Coord(lat - half, lon + half),
                  tv.Coord(lat + half, lon + half), tv.Coord(lat + half, lon - half)]
    return p

# Three nodes in a row, arcs 0 -> 1 -> 2; square(0, 0, 1) holds them all.
g = tv.Graph.from_coo(3, [0, 1], [1, 2], [1.0, 1.0], np.array([[0.0, 0.0], [0.0, 0.001], [0.0, 0.002]]))
"""


def run(code, timeout=120):
    allocator = "malloc_debug" if os.environ.get("TOVRIN_SANITIZED") else "debug"
    proc = run_isolated(PRELUDE + textwrap.dedent(code), timeout=timeout, env={"PYTHONMALLOC": allocator})
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


def changed(call, kept=None):
    """A refusal of a container that changed size; a property keeps `kept`."""
    out = ["error", "RuntimeError", call + " changed size while it was read"]
    return out if kept is None else out + [kept]


GROW_DICT = """
def grow(number):
    # Adds a key to D whose value, when read, adds another.
    def act():
        D[fresh("key%d" % len(D))] = Number(number, act)
    return act
"""

# (case, code that prints the outcome as JSON, expected outcome)
CASES = [
    ("ids-property-emptied",
     "C = [Number(1, lambda: C.clear()), 2, 3]\ncfg = tv.ReducedGraphConfig()\n"
     "print(json.dumps(assign(cfg, 'precomputed_centrals', C)))",
     changed("ReducedGraphConfig: precomputed_centrals", [])),
    ("ids-property-grown",
     "C = [1, Number(2, lambda: C.append(9))]\ncfg = tv.ReducedGraphConfig()\n"
     "print(json.dumps(assign(cfg, 'precomputed_centrals', C)))",
     changed("ReducedGraphConfig: precomputed_centrals", [])),
    ("ids-item-replaced",
     "C = [Number(0, lambda: C.__setitem__(1, 2)), 1]\ncfg = tv.ReducedGraphConfig()\n"
     "print(json.dumps(assign(cfg, 'precomputed_centrals', C)))",
     ["value", None, [0, 2]]),
    ("ids-sequence-emptied",
     "from collections import UserList\nC = UserList([Number(1, lambda: C.clear()), 2])\n"
     "cfg = tv.ReducedGraphConfig()\nprint(json.dumps(assign(cfg, 'precomputed_centrals', C)))",
     changed("ReducedGraphConfig: precomputed_centrals", [])),
    ("ids-sequence-longer-than-it-is",
     "class Long:\n    def __len__(self):\n        return 10**12\n    def __getitem__(self, i):\n"
     "        if i < 2:\n            return i\n        raise IndexError(i)\ncfg = tv.ReducedGraphConfig()\n"
     "print(json.dumps(assign(cfg, 'precomputed_centrals', Long())[:2]))",
     ["error", "TypeError"]),
    ("ids-argument-emptied",
     "C = [0, Number(1, lambda: C.clear()), 2]\nprint(json.dumps(outcome(lambda: tv.route_to_geojson(g, C))))",
     changed("route_to_geojson: path")),
    ("pairs-property-emptied",
     "C = [(Number(0, lambda: C.clear()), int('100000000000000000001'))]\ncfg = tv.ScenarioConfig()\n"
     "print(json.dumps(assign(cfg, 'blocked_edges', C)))",
     changed("ScenarioConfig: blocked_edges", [])),
    ("pairs-list-pair-emptied",
     "C = [[Number(0, lambda: C.clear()), 1]]\ncfg = tv.ScenarioConfig()\n"
     "print(json.dumps(assign(cfg, 'blocked_edges', C)))",
     changed("ScenarioConfig: blocked_edges", [])),
    ("pairs-argument-grown",
     "C = [(0, 1), (1, Number(2, lambda: C.append((0, 1))))]\n"
     "print(json.dumps(outcome(lambda: tv.edge_failure_round(g, C).tolist())))",
     changed("edge_failure_round: removal_sequence")),
    ("integer-list-emptied",
     "C = [Number(1, lambda: C.clear()), 2]\ncfg = tv.EdgeCategoryLabels()\n"
     "print(json.dumps(assign(cfg, 'categories', C)))",
     changed("EdgeCategoryLabels: categories", [])),
    ("integer-dict-emptied",
     "D = {fresh('road'): Number(1, lambda: D.clear())}\n"
     "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['road'], D).categories)))",
     changed("EdgeCategoryLabels.from_strings: rank_map")),
    ("integer-dict-index-raises",
     "D = {fresh('road'): Number('x', lambda: D.clear())}\n"
     "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['road'], D).categories)))",
     ["error", "TypeError", "__index__ returned non-int (type str)"]),
    ("integer-dict-repr-empties",
     "class Shown(float):\n    def __repr__(self):\n        D.clear()\n        return 'Shown'\n"
     "D = {fresh('road7'): Shown(2.5)}\n"
     "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['road7'], D).categories)))",
     ["error", "TypeError",
      "EdgeCategoryLabels.from_strings: rank_map['road7'] is Shown, not an int from 0 to 255"]),
    ("integer-dict-grows-on-every-read",
     GROW_DICT + "D = {}\nD[fresh('first')] = Number(1, grow(1))\n"
     "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['first'], D).categories)))",
     changed("EdgeCategoryLabels.from_strings: rank_map")),
    ("float-list-property-emptied",
     "C = [Number(1.0, lambda: C.clear()), 2.0, 3.0]\ncfg = tv.SamplerConfig()\n"
     "print(json.dumps(assign(cfg, 'weights', C)))",
     changed("SamplerConfig: weights", [])),
    ("float-list-argument-grown",
     "C = [0.5, Number(0.5, lambda: C.append(0.5))]\n"
     "print(json.dumps(outcome(lambda: tv.confidence_from_array(C).scores)))",
     changed("confidence_from_array: values")),
    ("float-sequence-grown",
     "from collections import UserList\nC = UserList([0.5, Number(0.5, lambda: C.append(0.5))])\n"
     "print(json.dumps(outcome(lambda: tv.confidence_from_array(C).scores)))",
     changed("confidence_from_array: values")),
    ("float-dict-property-grows-on-every-read",
     GROW_DICT + "D = {}\nD[fresh('motorway')] = Number(1.0, grow(1.0))\ncfg = tv.CapacityConfig()\n"
     "before = cfg.per_lane_capacity\nprint(json.dumps(assign(cfg, 'per_lane_capacity', D)[:3] + "
     "[cfg.per_lane_capacity == before]))",
     changed("CapacityConfig: per_lane_capacity", True)),
    ("float-dict-argument-emptied",
     "D = {fresh('motorway'): Number(100.0, lambda: D.clear())}\n"
     "print(json.dumps(outcome(lambda: tv.load_osm_graph('no such file.pbf', D))))",
     changed("load_osm_graph: speed_profile")),
    ("edges-id-empties",
     "C = [(Number(0, lambda: C.clear()), 1, 1.0), (1, 2, 1.0)]\n"
     "print(json.dumps(outcome(lambda: tv.Graph.from_edges(3, C).edge_count)))",
     changed("Graph.from_edges: edges")),
    ("edges-weight-empties",
     "C = [(0, 1, Number(1.0, lambda: C.clear())), (1, 2, 1.0)]\n"
     "print(json.dumps(outcome(lambda: tv.Graph.from_edges(3, C).edge_count)))",
     changed("Graph.from_edges: edges")),
    ("edges-grow-on-every-read",
     "def more():\n    C.append((0, 1, Number(1.0, more)))\nC = [(0, 1, Number(1.0, more))]\n"
     "print(json.dumps(outcome(lambda: tv.Graph.from_edges(3, C).edge_count)))",
     changed("Graph.from_edges: edges")),
    ("zones-emptied-by-the-baseline",
     "zones = [(square(0, 0, 1), 0.5)]\n"
     "print(json.dumps(outcome(lambda: tv.hazard_edge_probabilities(g, zones, Number(0.1, lambda: zones.clear()))"
     ".tolist())))",
     ["value", [0.5, 0.5]]),
    ("zones-first-replaced-by-a-later-one",
     "zones = [(square(0, 0, 1), 0.5), (square(40, 40, 1), Number(0.9, lambda: zones.__setitem__(0, 0)))]\n"
     "print(json.dumps(outcome(lambda: tv.hazard_edge_probabilities(g, zones).tolist())))",
     ["value", [0.5, 0.5]]),
    ("zones-emptied-by-a-pair",
     "class Pair:\n    def __init__(self, *ends):\n        self.ends = ends\n    def __len__(self):\n        return 2\n"
     "    def __getitem__(self, i):\n        if i == 1:\n            zones.clear()\n        return self.ends[i]\n"
     "zones = [Pair(square(0, 0, 1), 0.5)]\n"
     "print(json.dumps(outcome(lambda: tv.hazard_edge_probabilities(g, zones).tolist())))",
     changed("hazard_edge_probabilities: zones")),
    ("zones-polygon-none",
     "zones = [(square(0, 0, 1), 0.5), (None, 0.5)]\n"
     "print(json.dumps(outcome(lambda: tv.hazard_edge_probabilities(g, zones).tolist())))",
     ["error", "RuntimeError", "hazard_edge_probabilities: zone polygon must be a Polygon, not None"]),
]


@pytest.mark.parametrize("code, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_container_changed_by_the_callers_code(code, expected):
    assert run(code) == expected


# An item whose own conversion makes its container let go of it (`drop`), so
# that the reader holds the last reference; letting go of that runs its
# __del__, which then changes the container (`act`).
LET_GO = """
class LetGo:
    def __init__(self, value, drop, act):
        self.value, self.drop, self.act = value, drop, act
    def read(self):
        drop, self.drop = self.drop, None
        if drop is not None:
            drop()
        return self.value
    __index__ = __float__ = read
    def __del__(self):
        self.act()

class Label(str):
    # Made fresh for each read by Labels; runs `act` when let go.
    def __del__(self):
        act()

class Labels:
    # A sequence of labels that makes a fresh one for every read.
    def __init__(self, items):
        self.items = items
    def __len__(self):
        return len(self.items)
    def __getitem__(self, i):
        return Label(self.items[i])
"""

# What __del__ does to the container C (a list) or D (a dict): empty it, grow
# it, or refill it with new items at its size.
EMPTY, GROW = "lambda: C.clear()", "lambda: C.append(C[-1])"
DICT_EMPTY, DICT_GROW = "lambda: D.clear()", "lambda: D.__setitem__(fresh('grown'), 3)"
DICT_REFILL = "lambda: (D.clear(), D.update({fresh('x'): 7, fresh('y'): 8}))"

# (case, code that prints the outcome as JSON, expected outcome)
LET_GO_CASES = [
    *[(f"ids-property-{name}",
       f"C = [LetGo(5, lambda: C.__setitem__(0, 0), {act}), 1, 2]\ncfg = tv.ReducedGraphConfig()\n"
       "print(json.dumps(assign(cfg, 'precomputed_centrals', C)))", expected)
      for name, act, expected in [
          ("emptied", EMPTY, changed("ReducedGraphConfig: precomputed_centrals", [])),
          ("grown", GROW, changed("ReducedGraphConfig: precomputed_centrals", [])),
          ("refilled", "lambda: (C.clear(), C.extend([10, 11, 12]))", ["value", None, [5, 11, 12]])]],
    ("ids-argument-emptied",
     f"C = [LetGo(0, lambda: C.__setitem__(0, 0), {EMPTY}), 1, 2]\n"
     "print(json.dumps(outcome(lambda: tv.route_to_geojson(g, C))))",
     changed("route_to_geojson: path")),
    *[(f"pairs-{kind}-{name}",
       f"C = [{open_}LetGo(5, lambda: C.__setitem__(0, (0, 0)), {act}), 1{close}, (2, 3)]\n"
       "cfg = tv.ScenarioConfig()\nprint(json.dumps(assign(cfg, 'blocked_edges', C)))", expected)
      for kind, open_, close in [("tuple", "(", ")"), ("list", "[", "]")]
      for name, act, expected in [
          ("emptied", EMPTY, changed("ScenarioConfig: blocked_edges", [])),
          ("grown", GROW, changed("ScenarioConfig: blocked_edges", [])),
          ("refilled", "lambda: (C.clear(), C.extend([(7, 8), (9, 10)]))", ["value", None, [[5, 1], [9, 10]]])]],
    *[(f"integer-list-{name}",
       f"C = [LetGo(5, lambda: C.__setitem__(0, 0), {act}), 1, 2]\ncfg = tv.EdgeCategoryLabels()\n"
       "print(json.dumps(assign(cfg, 'categories', C)))", expected)
      for name, act, expected in [
          ("emptied", EMPTY, changed("EdgeCategoryLabels: categories", [])),
          ("grown", GROW, changed("EdgeCategoryLabels: categories", [])),
          ("refilled", "lambda: (C.clear(), C.extend([10, 11, 12]))", ["value", None, [5, 11, 12]])]],
    *[(f"float-list-{name}",
       f"C = [LetGo(0.5, lambda: C.__setitem__(0, 0.0), {act}), 0.25, 0.125]\n"
       "print(json.dumps(outcome(lambda: tv.confidence_from_array(C).scores)))", expected)
      for name, act, expected in [
          ("emptied", EMPTY, changed("confidence_from_array: values")),
          ("grown", GROW, changed("confidence_from_array: values")),
          ("refilled", "lambda: (C.clear(), C.extend([0.75, 1.0, 0.0]))", ["value", [0.5, 1.0, 0.0]])]],
    ("float-list-property-emptied",
     f"C = [LetGo(0.5, lambda: C.__setitem__(0, 0.0), {EMPTY}), 0.25]\ncfg = tv.SamplerConfig()\n"
     "print(json.dumps(assign(cfg, 'weights', C)))",
     changed("SamplerConfig: weights", [])),
    *[(f"integer-dict-{name}",
       f"D = {{fresh('a'): LetGo(1, lambda: D.__setitem__('a', 1), {act}), fresh('b'): 2}}\n"
       "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['a', 'b', 'x', 'y'], D).categories)))",
       expected)
      for name, act, expected in [
          ("emptied", DICT_EMPTY, changed("EdgeCategoryLabels.from_strings: rank_map")),
          ("grown", DICT_GROW, changed("EdgeCategoryLabels.from_strings: rank_map")),
          # The dict as it was: its entries were taken before the refill.
          ("refilled", DICT_REFILL, ["value", [1, 2, 255, 255]])]],
    ("integer-dict-emptied-by-a-later-value",
     f"D = {{fresh('a'): 1, fresh('k3'): LetGo(3, lambda: D.__setitem__('k3', 3), {DICT_EMPTY}), fresh('zz'): 5}}\n"
     "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(['a', 'k3', 'zz'], D).categories)))",
     changed("EdgeCategoryLabels.from_strings: rank_map")),
    *[(f"float-dict-{name}",
       f"D = {{fresh('motorway'): LetGo(100.0, lambda: D.__setitem__('motorway', 1.0), {act}), "
       "fresh('track'): 2.0}\n"
       "cfg = tv.CapacityConfig()\nbefore = cfg.per_lane_capacity\n"
       "print(json.dumps(assign(cfg, 'per_lane_capacity', D)[:3] + [cfg.per_lane_capacity == before]))", expected)
      for name, act, expected in [
          ("emptied", DICT_EMPTY, changed("CapacityConfig: per_lane_capacity", True)),
          ("grown", DICT_GROW, changed("CapacityConfig: per_lane_capacity", True)),
          ("refilled", DICT_REFILL, ["value", None, {"motorway": 100.0, "track": 2.0}, False])]],
    *[(f"edges-{name}",
       f"C = [(0, 1, LetGo(1.0, lambda: C.__setitem__(0, (1, 2, 9.0)), {act})), (1, 2, 2.0)]\n"
       "print(json.dumps(outcome(lambda: tv.Graph.from_edges(3, C).to_coo()[2].tolist())))", expected)
      for name, act, expected in [
          ("emptied", EMPTY, changed("Graph.from_edges: edges")),
          ("grown", GROW, changed("Graph.from_edges: edges")),
          ("refilled", "lambda: (C.clear(), C.extend([(1, 2, 5.0), (0, 2, 6.0)]))", ["value", [1.0, 6.0]])]],
    *[(f"zones-{name}",
       "zones = [(square(0, 0, 1), LetGo(0.5, lambda: zones.__setitem__(0, 0), "
       f"{act})), (square(40, 40, 1), 0.25)]\n"
       "print(json.dumps(outcome(lambda: tv.hazard_edge_probabilities(g, zones).tolist())))", expected)
      for name, act, expected in [
          ("emptied", "lambda: zones.clear()", changed("hazard_edge_probabilities: zones")),
          ("grown", "lambda: zones.append(zones[-1])", changed("hazard_edge_probabilities: zones")),
          ("refilled", "lambda: (zones.clear(), zones.extend([(square(40, 40, 1), 0.9), (square(0, 0, 1), 0.75)]))",
           ["value", [0.75, 0.75]])]],
    *[(f"text-sequence-{name}",
       f"items = ['motorway', 'track', 'track']\nact = {act}\n"
       "print(json.dumps(outcome(lambda: tv.EdgeCategoryLabels.from_strings(Labels(items), "
       "{'motorway': 1, 'track': 2}).categories)))", expected)
      for name, act, expected in [
          ("emptied", "lambda: items.clear()", changed("EdgeCategoryLabels.from_strings: labels")),
          ("grown", "lambda: items.append('track')", changed("EdgeCategoryLabels.from_strings: labels"))]],
]


@pytest.mark.parametrize("code, expected", [c[1:] for c in LET_GO_CASES], ids=[c[0] for c in LET_GO_CASES])
def test_container_changed_by_an_item_let_go(code, expected):
    assert run(LET_GO + code) == expected


# A value whose conversion takes the dict's first key out, makes its table grow
# and shrink (which rebuilds it) and puts a new key in: the size is what it
# was, and a walk of the dict itself would go on from its old place in the new
# table. Every dict reader reads the dict as it was when the call began.
CHURN = """
import tempfile, os
class Churn:
    def __init__(self, value):
        self.value = value
    def read(self):
        del D[next(iter(D))]
        for j in range(40):
            D["t%d" % j] = 0
        for j in range(40):
            del D["t%d" % j]
        D["z"] = 9
        return self.value
    __index__ = __float__ = read

def osm_file():
    # One residential kilometre due north.
    path = os.path.join(tempfile.mkdtemp(), "road.opl")
    with open(path, "w") as f:
        f.write("n1 x24.9400000 y60.0000000\\nn2 x24.9400000 y60.0089932\\nw1 Thighway=residential Nn1,n2\\n")
    return path

def read_back(cfg, name):
    setattr(cfg, name, D)
    return sorted(getattr(cfg, name).items())
"""

FLOATS_AS_THEY_WERE = [["k0", 100.0], ["k1", 200.0], ["k2", 300.0], ["k3", 400.0]]

# (case, the dict, a read of it printed as JSON, expected outcome)
CHURN_CASES = [
    *[(f"float-dict-property-{cls}-{name}", "{'k0': Churn(100.0), 'k1': 200.0, 'k2': 300.0, 'k3': 400.0}",
       f"read_back(tv.{cls}(), '{name}')", ["value", FLOATS_AS_THEY_WERE])
      for cls, name in [("CapacityConfig", "per_lane_capacity"), ("CapacityConfig", "default_lanes"),
                        ("OSMConfig", "speed_profile")]],
    ("integer-dict-argument-rank_map", "{'k0': Churn(1), 'k1': 2, 'k2': 3, 'k3': 4}",
     "tv.EdgeCategoryLabels.from_strings(['k0', 'k1', 'k2', 'k3', 'z'], D).categories", ["value", [1, 2, 3, 4, 255]]),
    # Only residential roads: skipped, the road would have no speed and no arcs.
    *[(f"float-dict-argument-{call}", "{'k0': Churn(10.0), 'residential': 30.0, 'k2': 50.0, 'k3': 60.0}",
       f"tv.{call}(osm_file(), D){index}.to_coo()[2].round(3).tolist()", ["value", [120.0, 120.0]])
      for call, index in [("load_osm_graph", ""), ("load_osm_graph_with_metadata", "[0]")]],
]


@pytest.mark.parametrize("dict_, read, expected", [c[1:] for c in CHURN_CASES], ids=[c[0] for c in CHURN_CASES])
def test_a_dict_is_read_as_it_was_when_the_call_began(dict_, read, expected):
    assert run(CHURN + f"D = {dict_}\nprint(json.dumps(outcome(lambda: {read})))") == expected


# Sequences that misbehave while they are read: a __len__ that raises once it
# has been asked, and items that make the sequence shorter or longer.
MISBEHAVING = """
class Sequence:
    def __init__(self, items, act):
        self.items, self.act, self.asked = list(items), act, 0
    def __len__(self):
        self.asked += 1
        if self.asked > 1 and self.act == "len":
            raise ValueError("no length")
        return len(self.items)
    def __getitem__(self, i):
        if i == 0 and self.act == "shrink":
            self.items.pop()
        if i == 0 and self.act == "grow":
            self.items.append(self.items[0])
        return self.items[i]

ch = tv.build_ch(g)
results = [tv.route_fragility(ch, tv.ShortcutIndex(ch), g, 0, 2)] * 2
region = tv.RegionSpec()
region.region_id, region.boundary = "r", square(0, 0, 1)

def vertices(items):
    p = tv.Polygon()
    p.vertices = items
    return len(p.vertices)

def written(items):
    path = os.path.join(tempfile.mkdtemp(), "out.jsonl")
    tv.write_fragility_jsonl(items, [(0, 2)] * 2, path)
    return len(open(path).read().splitlines())

LISTS = {
    "vertices": (lambda: square(0, 0, 1).vertices, vertices, "Polygon: vertices"),
    "regions": (lambda: [region, region], lambda items: list(tv.assign_nodes_to_regions(g, items).region_index),
                "assign_nodes_to_regions: regions"),
    "results": (lambda: results, written, "write_fragility_jsonl: results"),
    # No Python value is a SnapResult: any item is refused, but the size is
    # looked at first.
    "snap": (lambda: [0], lambda items: tv.snap_quality(items).total, "snap_quality: results"),
}
"""


@pytest.mark.parametrize("name", ["vertices", "regions", "results", "snap"])
@pytest.mark.parametrize("act", ["len", "shrink", "grow"])
def test_a_list_of_records_that_changes_while_it_is_read_is_refused(name, act):
    code = MISBEHAVING + f"""
import os, tempfile
items, read, call = LISTS[{name!r}]
print(json.dumps([outcome(lambda: read(Sequence(items(), {act!r}))), call]))
"""
    got, call = run(code)
    assert got == changed(call)


@pytest.mark.parametrize("name, expected", [("vertices", 4), ("regions", [0, 0, 0]), ("results", 2), ("snap", 0)])
def test_a_list_of_records_is_read_from_any_sequence(name, expected):
    # A list, a tuple and a sequence of another kind give the same; snap_quality
    # takes only an empty one.
    code = MISBEHAVING + f"""
import os, tempfile
items, read, call = LISTS[{name!r}]
given = [] if {name!r} == "snap" else items()
print(json.dumps([outcome(lambda: read(kind(given))) for kind in (list, tuple, lambda x: Sequence(x, None))]))
"""
    assert run(code) == [["value", expected]] * 3


# Another thread refills the container, alternately with A and B (of other
# sizes and values), while this one reads it again and again; each item's own
# code lets the other thread run, so the container changes while it is read.
THREADED = """
sys.setswitchinterval(1e-6)
A, B = {a}, {b}
C = {empty}
C.{fill}(A)
held = set(values_of(A)) | set(values_of(B)) | {extra}
stop = False
def churn():
    while not stop:
        C.clear(); C.{fill}(A); C.clear(); C.{fill}(B)
thread = threading.Thread(target=churn)
thread.start()
bad, refusals = [], set()
try:
    for _ in range(300):
        try:
            got = {read}
        except RuntimeError as e:
            refusals.add(str(e))
            continue
        bad += [v for v in got if v not in held]
finally:
    stop = True
    thread.join()
print(json.dumps([bad, sorted(refusals)]))
"""

LIST_VALUES = "def values_of(items):\n    return [float(getattr(v, 'value', v)) for v in items]\n"
PAIR_VALUES = "def values_of(items):\n    return [float(end.value) for pair in items for end in pair]\n"
DICT_VALUES = "def values_of(items):\n    return [float(v.value) for v in items.values()]\n"
EDGE_VALUES = "def values_of(items):\n    return [float(e[2].value) for e in items]\n"
ZONE_VALUES = "def values_of(items):\n    return [float(z[1].value) for z in items]\n"

# (case, values_of, A, B, empty container, refill method, values read, values that
# may appear although no item holds them, the call of a refusal)
THREADED_CASES = [
    ("ids-property", LIST_VALUES, "[Number(i, pause) for i in range(1, 9)]",
     "[Number(i, pause) for i in range(11, 15)]", "[]", "extend",
     "[float(v) for v in (setattr(cfg, 'precomputed_centrals', C) or cfg.precomputed_centrals)]",
     "set()", "cfg = tv.ReducedGraphConfig()", "ReducedGraphConfig: precomputed_centrals"),
    ("pairs-property", PAIR_VALUES, "[(Number(i, pause), Number(i + 1, pause)) for i in range(1, 9)]",
     "[(Number(i, pause), Number(i + 1, pause)) for i in range(11, 14)]", "[]", "extend",
     "[float(e) for p in (setattr(cfg, 'blocked_edges', C) or cfg.blocked_edges) for e in p]",
     "set()", "cfg = tv.ScenarioConfig()", "ScenarioConfig: blocked_edges"),
    ("integer-list-property", LIST_VALUES, "[Number(i, pause) for i in range(1, 9)]",
     "[Number(i, pause) for i in range(11, 15)]", "[]", "extend",
     "[float(v) for v in (setattr(cfg, 'categories', C) or cfg.categories)]",
     "set()", "cfg = tv.EdgeCategoryLabels()", "EdgeCategoryLabels: categories"),
    ("float-list-property", LIST_VALUES, "[Number(float(i), pause) for i in range(1, 9)]",
     "[Number(float(i), pause) for i in range(11, 15)]", "[]", "extend",
     "list(setattr(cfg, 'weights', C) or cfg.weights)", "set()", "cfg = tv.SamplerConfig()",
     "SamplerConfig: weights"),
    ("integer-dict-argument", DICT_VALUES, "{fresh('a%d' % i): Number(i, pause) for i in range(1, 9)}",
     "{fresh('b%d' % i): Number(i, pause) for i in range(11, 15)}", "{}", "update",
     "[float(v) for v in tv.EdgeCategoryLabels.from_strings(labels, C).categories]", "{255.0}",
     "labels = ['a%d' % i for i in range(1, 9)] + ['b%d' % i for i in range(11, 15)]",
     "EdgeCategoryLabels.from_strings: rank_map"),
    ("float-dict-property", DICT_VALUES, "{fresh('a%d' % i): Number(float(i), pause) for i in range(1, 9)}",
     "{fresh('b%d' % i): Number(float(i), pause) for i in range(11, 15)}", "{}", "update",
     "list((setattr(cfg, 'per_lane_capacity', C) or cfg.per_lane_capacity).values())", "set()",
     "cfg = tv.CapacityConfig()", "CapacityConfig: per_lane_capacity"),
    ("edges-argument", EDGE_VALUES, "[(0, 1, Number(float(i), pause)) for i in range(1, 9)]",
     "[(1, 2, Number(float(i), pause)) for i in range(11, 15)]", "[]", "extend",
     "tv.Graph.from_edges(3, C).to_coo()[2].tolist()", "set()", "", "Graph.from_edges: edges"),
    ("zones-argument", ZONE_VALUES, "[(square(0, 0, 1), Number(i / 10, pause)) for i in range(1, 9)]",
     "[(square(0, 0, 1), Number(i / 100, pause)) for i in range(11, 15)]", "[]", "extend",
     "tv.hazard_edge_probabilities(g, C).tolist()", "{0.0}", "", "hazard_edge_probabilities: zones"),
]


@pytest.mark.parametrize("values_of, a, b, empty, fill, read, extra, setup, call",
                         [c[1:] for c in THREADED_CASES], ids=[c[0] for c in THREADED_CASES])
def test_container_changed_by_another_thread(values_of, a, b, empty, fill, read, extra, setup, call):
    code = values_of + setup + "\n" + THREADED.format(a=a, b=b, empty=empty, fill=fill, read=read, extra=extra)
    bad, refusals = run(code, timeout=300)
    assert bad == []
    assert set(refusals) <= {call + " changed size while it was read"}


@pytest.mark.parametrize("pair, taken", [
    ((0, 2), True), ([0, 2], True), (range(0, 4, 2), True), (np.array([0, 2]), True),
    (b"\x00\x02", False), ("02", False), ((0, 1, 2), False),
])
def test_a_pair_is_a_sequence_of_two_that_is_not_text(pair, taken):
    cfg = tv.ScenarioConfig()
    if taken:
        cfg.blocked_edges = [pair]
        assert cfg.blocked_edges == [(0, 2)]
    else:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            cfg.blocked_edges = [pair]
        g = tv.Graph.from_coo(3, [0, 1], [1, 2], [1.0, 1.0], np.array([[0.0, 0.0], [0.0, 0.001], [0.0, 0.002]]))
        with pytest.raises(TypeError, match="incompatible function arguments"):
            tv.hazard_edge_probabilities(g, [pair])
