"""OpenStreetMap road loader: road graphs, speed tables, one-way rules and the
per-arc tags, checked against an OPL reading of the same data in Python."""

import bz2
import gzip
import math
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import xml.etree.ElementTree as ET
import zlib

import numpy as np
import osmium
import pytest

import _tovrin

DATA = pathlib.Path(__file__).resolve().parent / "data" / "osm"
HELSINKI = DATA / "helsinki-centre-complete.osm.pbf"
KOTKA_AS_CUT = DATA / "kotka-test.osm.pbf"
OAKLAND = DATA / "west-oakland.osm.bz2"

MISSING_NODES = "location for one or more nodes not found in node location index"

# The car table as documented, written out independently of the library.
CAR = {
    "motorway": 110.0, "motorway_link": 60.0, "trunk": 90.0, "trunk_link": 50.0,
    "primary": 70.0, "primary_link": 45.0, "secondary": 60.0, "secondary_link": 40.0,
    "tertiary": 50.0, "tertiary_link": 35.0, "residential": 30.0, "unclassified": 40.0,
    "service": 20.0, "living_street": 10.0,
}
KEPT_TAGS = ("name", "surface", "bridge", "tunnel", "maxspeed", "lanes", "ref")

needs_osmium = pytest.mark.skipif(shutil.which("osmium") is None, reason="osmium-tool is not installed")
needs_osmconvert = pytest.mark.skipif(shutil.which("osmconvert") is None, reason="osmctools is not installed")


# --- the oracle: OPL text read in Python ------------------------------------

def opl_unescape(text):
    return re.sub(r"%([0-9a-fA-F]+)%", lambda m: chr(int(m.group(1), 16)), text)


def parse_opl(text):
    """OSM ids -> (lat, lon) for nodes with a location, and ways as (tags, refs) in file order."""
    nodes, ways = {}, []
    for line in text.splitlines():
        if not line.strip():
            continue
        head, *fields = line.split(" ")
        attrs = {f[0]: f[1:] for f in fields if f}
        if head[0] == "n" and attrs.get("x") and attrs.get("y"):
            nodes[int(head[1:])] = (float(attrs["y"]), float(attrs["x"]))
        elif head[0] == "w":
            tags = {}
            for pair in filter(None, attrs.get("T", "").split(",")):
                key, value = pair.split("=", 1)
                tags[opl_unescape(key)] = opl_unescape(value)
            refs = [int(r[1:]) for r in attrs.get("N", "").split(",") if r]
            ways.append((tags, refs))
    return nodes, ways


def haversine_m(a, b):
    lat1, lon1, lat2, lon2 = map(math.radians, (*a, *b))
    h = math.sin((lat2 - lat1) / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin((lon2 - lon1) / 2) ** 2
    return 2 * 6371000.0 * math.asin(math.sqrt(h))


def usable(c):
    return -90.0 <= c[0] <= 90.0 and -180.0 <= c[1] <= 180.0


def parse_xml(path):
    """The same as parse_opl, for an OSM XML file."""
    nodes, ways = {}, []
    for element in ET.parse(path).getroot():
        if element.tag == "node":
            nodes[int(element.get("id"))] = (float(element.get("lat")), float(element.get("lon")))
        elif element.tag == "way":
            tags = {t.get("k"): t.get("v") for t in element.iter("tag")}
            ways.append((tags, [int(nd.get("ref")) for nd in element.iter("nd")]))
    return nodes, ways


def parse_with_pyosmium(path):
    """The same as parse_opl, read by pyosmium."""
    nodes, ways = {}, []

    class Reader(osmium.SimpleHandler):
        def node(self, n):
            if n.location.valid():
                nodes[n.id] = (n.location.lat, n.location.lon)

        def way(self, w):
            ways.append(({t.k: t.v for t in w.tags}, [r.ref for r in w.nodes]))

    Reader().apply_file(str(path))
    return nodes, ways


def travel(tags):
    """The documented one-way rules: "forward", "backward" (against the drawing
    direction) or "both"."""
    oneway = tags.get("oneway")
    if oneway == "-1":
        return "backward"
    if oneway in ("yes", "1", "true") or tags.get("highway") in ("motorway", "motorway_link"):
        return "forward"
    if tags.get("junction") in ("roundabout", "circular") and oneway != "no":
        return "forward"
    return "both"


def replay(nodes, ways, speeds, bidirectional=True):
    """Arcs as (from coord, to coord, seconds, kept tags), the node ids they touch."""
    arcs, used = [], set()
    for tags, refs in ways:
        highway = tags.get("highway")
        if highway not in speeds:
            continue
        direction = travel(tags)
        kept = {"highway": highway, **{k: tags[k] for k in KEPT_TAGS if k in tags}}
        for a, b in zip(refs, refs[1:]):
            if not (usable(nodes[a]) and usable(nodes[b])):
                continue
            speed = speeds[highway]
            seconds = math.inf if speed == 0 else haversine_m(nodes[a], nodes[b]) / (speed / 3.6)
            used.update((a, b))
            if direction != "backward":
                arcs.append((nodes[a], nodes[b], seconds, kept))
            if direction == "backward" or (direction == "both" and bidirectional):
                arcs.append((nodes[b], nodes[a], seconds, kept))
    return arcs, used


def oracle_arcs(text, speeds, bidirectional=True):
    """replay() over OPL text."""
    return replay(*parse_opl(text), speeds, bidirectional)


def graph_arcs(graph, meta=None):
    """The graph's arcs in to_coo() order as (from coord, to coord, weight, tags)."""
    src, dst, w = graph.to_coo()
    coords = [tuple(c) for c in graph.node_coordinates().tolist()]
    columns = {k: meta.get(k) for k in meta.keys} if meta is not None else {}
    return [
        (coords[s], coords[t], wt, {k: col[i] for k, col in columns.items() if col[i]})
        for i, (s, t, wt) in enumerate(zip(src.tolist(), dst.tolist(), w.tolist()))
    ]


def assert_same_arcs(got, expected, with_tags=True):
    def key(arc):
        return (arc[0], arc[1], sorted(arc[3].items()) if with_tags else (), arc[2])

    got, expected = sorted(got, key=key), sorted(expected, key=key)
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g[:2] == e[:2]
        assert g[2] == pytest.approx(e[2], rel=1e-9)
        if with_tags:
            assert g[3] == e[3]


WITH_METADATA = "_tovrin.load_osm_graph_with_metadata(PATH)"
WITH_CAR = "_tovrin.load_osm_graph(PATH, _tovrin.SpeedProfile.car())"


def load_outcomes(isolated, path, calls):
    """Runs each load call (PATH stands for the file) in one subprocess, which a
    crash cannot take the test run down with; per call ("loaded", "") or the
    exception's type name and message."""
    code = ["import _tovrin"]
    for call in calls:
        code += ["try:", "    " + call.replace("PATH", repr(str(path))), '    print("loaded")',
                 "except Exception as e:", "    print(type(e).__name__, e)"]
    result = isolated("\n".join(code))
    assert result.returncode == 0, result.stderr
    outcomes = [line.partition(" ")[::2] for line in result.stdout.splitlines()]
    assert len(outcomes) == len(calls), result.stdout
    return outcomes


def write_opl(tmp_path, text, name="roads.opl"):
    path = tmp_path / name
    path.write_text("".join(line.strip() + "\n" for line in text.splitlines() if line.strip()))
    return str(path)


def to_format(src, dst):
    subprocess.run(["osmium", "cat", "-O", str(src), "-o", str(dst)], check=True, capture_output=True)
    return str(dst)


# --- hand fixtures ----------------------------------------------------------

NODES = """
n1 x24.9400000 y60.1700000
n2 x24.9410000 y60.1700000
n3 x24.9410000 y60.1705000
n4 x24.9420000 y60.1710000
n5 x24.9430000 y60.1710000
n6 x24.9440000 y60.1720000
n7 x24.9450000 y60.1730000
"""

# Named streets with escapes, a one-way primary, a motorway tagged oneway=no,
# ways that must not load, a repeated node and a tag the loader does not keep.
ROADS = NODES + """
w10 Thighway=residential,name=Main%20%St%2c%%20%North,lanes=2,foo=bar Nn1,n2,n3
w11 Thighway=primary,oneway=yes,ref=E18,maxspeed=50 Nn3,n4
w12 Thighway=motorway,oneway=no,bridge=yes,surface=asphalt Nn4,n5
w13 Thighway=footway,tunnel=yes Nn5,n6
w14 Thighway=service Nn6,n6,n7
w15 Tbuilding=yes Nn1,n2,n3,n1
w16 Thighway=residential Nn7
"""


@pytest.mark.parametrize("tags, bidirectional, expected", [
    ("highway=residential", True, [(1, 2), (2, 1)]),
    ("highway=residential", False, [(1, 2)]),
    ("highway=residential,oneway=yes", True, [(1, 2)]),
    ("highway=residential,oneway=1", True, [(1, 2)]),
    ("highway=residential,oneway=true", True, [(1, 2)]),
    ("highway=residential,oneway=Yes", True, [(1, 2), (2, 1)]),
    ("highway=residential,oneway=no", True, [(1, 2), (2, 1)]),
    ("highway=residential,oneway=reversible", True, [(1, 2), (2, 1)]),
    ("highway=motorway", True, [(1, 2)]),
    ("highway=motorway,oneway=no", True, [(1, 2)]),
    ("highway=motorway_link,oneway=no", True, [(1, 2)]),
    # against the drawing direction, whatever the flag, also on a motorway
    ("highway=residential,oneway=-1", True, [(2, 1)]),
    ("highway=residential,oneway=-1", False, [(2, 1)]),
    ("highway=motorway,oneway=-1", True, [(2, 1)]),
    ("highway=motorway_link,oneway=-1", False, [(2, 1)]),
    # roundabouts run in the drawing direction unless tagged otherwise
    ("highway=primary,junction=roundabout", True, [(1, 2)]),
    ("highway=primary,junction=roundabout", False, [(1, 2)]),
    ("highway=primary,junction=circular", True, [(1, 2)]),
    ("highway=primary,junction=roundabout,oneway=yes", True, [(1, 2)]),
    ("highway=primary,junction=roundabout,oneway=reversible", True, [(1, 2)]),
    ("highway=primary,junction=roundabout,oneway=no", True, [(1, 2), (2, 1)]),
    ("highway=primary,junction=roundabout,oneway=no", False, [(1, 2)]),
    ("highway=primary,junction=circular,oneway=-1", True, [(2, 1)]),
    ("highway=primary,junction=roundabout,oneway=-1", False, [(2, 1)]),
    ("highway=motorway,junction=roundabout,oneway=no", True, [(1, 2)]),
    ("highway=primary,junction=Roundabout", True, [(1, 2), (2, 1)]),
    ("highway=primary,junction=yes", True, [(1, 2), (2, 1)]),
])
def test_one_way_rules(tmp_path, tags, bidirectional, expected):
    path = write_opl(tmp_path, NODES + f"w1 T{tags} Nn1,n2")
    nodes, _ = parse_opl(NODES)
    osm_id = {c: i for i, c in nodes.items()}
    graph, _ = _tovrin.load_osm_graph_with_metadata(path, CAR, bidirectional)
    arcs = graph_arcs(graph)
    assert sorted((osm_id[a], osm_id[b]) for a, b, _, _ in arcs) == expected
    assert len({w for _, _, w, _ in arcs}) == 1  # both directions weigh the same
    if bidirectional:
        plain = _tovrin.load_osm_graph(path, CAR)
        assert [a[:3] for a in graph_arcs(plain)] == [a[:3] for a in arcs]


# Longer ways of every one-way kind in one XML file, with tags on every way,
# so that reversed arcs show their way's tags in the metadata columns.
ONE_WAY_XML = """<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6">
""" + "".join(f'  <node id="{i}" lat="{60.17 + 0.001 * (i % 3):.3f}" lon="{24.94 + 0.001 * i:.3f}"/>\n'
              for i in range(1, 15)) + """  <way id="1"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/>
    <tag k="highway" v="residential"/><tag k="oneway" v="-1"/><tag k="name" v="Back Street"/></way>
  <way id="2"><nd ref="4"/><nd ref="5"/><nd ref="6"/><nd ref="4"/>
    <tag k="highway" v="primary"/><tag k="junction" v="roundabout"/><tag k="surface" v="asphalt"/></way>
  <way id="3"><nd ref="6"/><nd ref="7"/><nd ref="8"/>
    <tag k="highway" v="secondary"/><tag k="junction" v="circular"/><tag k="oneway" v="no"/></way>
  <way id="4"><nd ref="8"/><nd ref="9"/><nd ref="10"/><nd ref="8"/>
    <tag k="highway" v="tertiary"/><tag k="junction" v="roundabout"/><tag k="oneway" v="-1"/>
    <tag k="ref" v="R4"/><tag k="lanes" v="1"/></way>
  <way id="5"><nd ref="10"/><nd ref="11"/><nd ref="12"/>
    <tag k="highway" v="motorway"/><tag k="oneway" v="-1"/><tag k="bridge" v="yes"/><tag k="maxspeed" v="100"/></way>
  <way id="6"><nd ref="12"/><nd ref="13"/>
    <tag k="highway" v="service"/><tag k="junction" v="circular"/><tag k="tunnel" v="yes"/></way>
  <way id="7"><nd ref="13"/><nd ref="14"/><nd ref="1"/>
    <tag k="highway" v="residential"/><tag k="name" v="Two Way"/></way>
  <way id="8"><nd ref="14"/><nd ref="2"/>
    <tag k="highway" v="trunk"/><tag k="oneway" v="yes"/><tag k="junction" v="roundabout"/></way>
</osm>
"""


@pytest.mark.parametrize("bidirectional", [True, False])
@pytest.mark.parametrize("reader", [parse_xml, parse_with_pyosmium], ids=["xml-replay", "pyosmium-replay"])
def test_one_way_ways_match_a_replay(tmp_path, bidirectional, reader):
    path = tmp_path / "one_way.osm"
    path.write_text(ONE_WAY_XML)
    expected, used = replay(*reader(path), CAR, bidirectional)
    graph, meta = _tovrin.load_osm_graph_with_metadata(str(path), CAR, bidirectional)
    assert graph.node_count == len(used) == 14
    assert_same_arcs(graph_arcs(graph, meta), expected)
    backward = [arc for arc in graph_arcs(graph, meta) if arc[3].get("ref") == "R4"]
    assert len(backward) == 3 and all(arc[3] == {"highway": "tertiary", "ref": "R4", "lanes": "1"} for arc in backward)


def test_residential_kilometre_takes_two_minutes(tmp_path):
    # 1000 m due north at R = 6371 km, to the 1e-7 degree the file can hold
    path = write_opl(tmp_path, """
        n1 x24.9400000 y60.0000000
        n2 x24.9400000 y60.0089932
        w1 Thighway=residential Nn1,n2
    """)
    graph = _tovrin.load_osm_graph(path, {"residential": 30})
    assert graph.to_coo()[2].tolist() == pytest.approx([120.0, 120.0], abs=1e-3)


@pytest.mark.parametrize("bidirectional", [True, False])
def test_hand_fixture_matches_oracle(tmp_path, bidirectional):
    path = write_opl(tmp_path, ROADS)
    graph, meta = _tovrin.load_osm_graph_with_metadata(path, CAR, bidirectional)
    expected, used = oracle_arcs(ROADS, CAR, bidirectional)
    assert graph.node_count == len(used) == 7
    assert graph.edge_count == len(expected)
    assert_same_arcs(graph_arcs(graph, meta), expected)
    nodes, _ = parse_opl(ROADS)
    assert sorted(map(tuple, graph.node_coordinates().tolist())) == sorted(nodes[i] for i in used)


def test_shared_nodes_merge_and_first_sight_numbering(tmp_path):
    path = write_opl(tmp_path, NODES + """
        w1 Thighway=residential Nn3,n1
        w2 Thighway=residential Nn1,n2
    """)
    graph = _tovrin.load_osm_graph(path, CAR)
    nodes, _ = parse_opl(NODES)
    assert graph.node_count == 3
    # numbered in the order the segments first touch them: n3, n1, n2
    assert list(map(tuple, graph.node_coordinates().tolist())) == [nodes[3], nodes[1], nodes[2]]
    src, dst, _ = graph.to_coo()
    assert sorted(zip(src.tolist(), dst.tolist())) == [(0, 1), (1, 0), (1, 2), (2, 1)]


@pytest.mark.parametrize("tags, bidirectional, self_loops", [
    ("highway=service", True, 2),
    ("highway=service", False, 1),
    ("highway=service,oneway=yes", True, 1),
])
def test_repeated_node_gives_zero_self_loop(tmp_path, tags, bidirectional, self_loops):
    path = write_opl(tmp_path, NODES + f"w1 T{tags} Nn1,n1,n2")
    graph, _ = _tovrin.load_osm_graph_with_metadata(path, CAR, bidirectional)
    src, dst, w = graph.to_coo()
    loops = [wt for s, t, wt in zip(src.tolist(), dst.tolist(), w.tolist()) if s == t]
    assert loops == [0.0] * self_loops
    assert graph.node_count == 2


def test_ways_that_do_not_load_add_no_nodes(tmp_path):
    path = write_opl(tmp_path, NODES + """
        w1 Thighway=residential Nn1,n2
        w2 Thighway=footway Nn2,n3
        w3 Tname=Untagged Nn3,n4
        w4 Thighway=residential Nn5
        w5 Tbuilding=yes Nn5,n6,n7,n5
    """)
    graph = _tovrin.load_osm_graph(path, CAR)
    nodes, _ = parse_opl(NODES)
    assert sorted(map(tuple, graph.node_coordinates().tolist())) == sorted([nodes[1], nodes[2]])
    assert graph.edge_count == 2


def test_pair_with_out_of_range_location_is_skipped(tmp_path):
    # OPL readers drop such coordinates altogether; XML keeps them
    path = tmp_path / "range.osm"
    path.write_text(textwrap.dedent("""\
        <?xml version="1.0"?>
        <osm version="0.6">
          <node id="1" lat="95" lon="24.94"/>
          <node id="2" lat="60.17" lon="24.941"/>
          <node id="3" lat="60.17" lon="24.942"/>
          <way id="1"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way>
        </osm>
    """))
    graph = _tovrin.load_osm_graph(str(path), CAR)
    assert graph.node_count == 2
    assert sorted(map(tuple, graph.node_coordinates().tolist())) == [(60.17, 24.941), (60.17, 24.942)]
    assert graph.edge_count == 2


def test_empty_speed_table_loads_nothing():
    graph = _tovrin.load_osm_graph(str(HELSINKI), {})
    assert (graph.node_count, graph.edge_count) == (0, 0)
    graph, meta = _tovrin.load_osm_graph_with_metadata(str(HELSINKI), {})
    assert (graph.node_count, graph.edge_count) == (0, 0)
    assert meta.keys == [] and meta.get("highway") == []
    assert repr(meta) == "EdgeMetadata(keys=[])"


# --- speeds ------------------------------------------------------------------

@pytest.mark.parametrize("loader", ["load_osm_graph", "load_osm_graph_with_metadata"])
@pytest.mark.parametrize("speed", [float("nan"), -30.0, -1e-300, float("-inf")])
def test_nan_or_negative_speed_is_rejected_before_reading(loader, speed):
    speeds = {**CAR, "tertiary": speed}
    # the file does not exist: the speeds fail first
    with pytest.raises(ValueError, match="'tertiary'"):
        getattr(_tovrin, loader)("/no/such/file.osm.pbf", speeds)


def test_zero_speed_closes_its_class(tmp_path):
    path = write_opl(tmp_path, NODES + """
        w1 Thighway=service Nn1,n1,n2
        w2 Thighway=residential Nn2,n3
    """)
    graph, meta = _tovrin.load_osm_graph_with_metadata(path, {"service": 0, "residential": 30})
    weights = graph.to_coo()[2]
    service = np.array(meta["highway"]) == "service"
    assert service.sum() == 4
    assert np.all(np.isposinf(weights[service]))  # the zero-length self-loops included
    assert np.all(np.isfinite(weights[~service]))


def test_integer_speeds_are_accepted(tmp_path):
    path = write_opl(tmp_path, ROADS)
    as_ints = _tovrin.load_osm_graph(path, {k: int(v) for k, v in CAR.items()})
    as_floats = _tovrin.load_osm_graph(path, CAR)
    assert np.array_equal(as_ints.to_coo()[2], as_floats.to_coo()[2])


@pytest.mark.parametrize("args", [
    (123, CAR),
    (str(HELSINKI), [("residential", 30.0)]),
    (str(HELSINKI), {1: 30.0}),
    (str(HELSINKI), {"residential": "30"}),
    (str(HELSINKI), None),
])
def test_arguments_that_do_not_convert(args):
    with pytest.raises(TypeError):
        _tovrin.load_osm_graph(*args)
    with pytest.raises(TypeError):
        _tovrin.load_osm_graph_with_metadata(*args)


def test_bidirectional_flag_converts_like_a_truth_value(tmp_path):
    path = write_opl(tmp_path, NODES + "w1 Thighway=residential Nn1,n2")
    for flag, arcs in [(None, 1), (0, 1), (2, 2), (False, 1), (True, 2)]:
        graph, _ = _tovrin.load_osm_graph_with_metadata(path, CAR, flag)
        assert graph.edge_count == arcs, flag
    with pytest.raises(TypeError):
        _tovrin.load_osm_graph_with_metadata(path, CAR, "yes")


# --- configuration records -----------------------------------------------------

def test_car_profile_is_a_fresh_dict_each_time():
    first, second = _tovrin.SpeedProfile.car(), _tovrin.SpeedProfile.car()
    assert first == second == CAR
    assert first is not second
    with pytest.raises(TypeError, match="No constructor defined"):
        _tovrin.SpeedProfile()


def test_osm_config_defaults_and_copies():
    config = _tovrin.OSMConfig()
    assert (config.pbf_path, config.speed_profile, config.bidirectional) == ("", {}, True)
    config.speed_profile["residential"] = 30.0
    assert config.speed_profile == {}
    config.speed_profile = {"residential": 30}
    config.pbf_path = "roads.osm.pbf"
    config.bidirectional = False
    assert (config.pbf_path, config.speed_profile, config.bidirectional) == ("roads.osm.pbf", {"residential": 30.0},
                                                                            False)


def test_default_speed_table_is_the_car_profile():
    graph, _ = _tovrin.load_osm_graph_with_metadata(str(HELSINKI))
    car = _tovrin.SpeedProfile.car()
    plain = _tovrin.load_osm_graph(str(HELSINKI), car)
    for got, want in zip(graph.to_coo(), plain.to_coo()):
        assert np.array_equal(got, want)
    car["residential"] = 1.0  # a caller's copy, not the default
    again, _ = _tovrin.load_osm_graph_with_metadata(str(HELSINKI))
    assert np.array_equal(again.to_coo()[2], graph.to_coo()[2])


# --- edge metadata ---------------------------------------------------------------

def test_metadata_columns_follow_csr_order(tmp_path):
    path = write_opl(tmp_path, ROADS)
    graph, meta = _tovrin.load_osm_graph_with_metadata(path, CAR)
    nodes, _ = parse_opl(ROADS)
    osm_id = {c: i for i, c in nodes.items()}
    by_pair = {
        frozenset((1, 2)): {"highway": "residential", "name": "Main St, North", "lanes": "2"},
        frozenset((2, 3)): {"highway": "residential", "name": "Main St, North", "lanes": "2"},
        frozenset((3, 4)): {"highway": "primary", "ref": "E18", "maxspeed": "50"},
        frozenset((4, 5)): {"highway": "motorway", "bridge": "yes", "surface": "asphalt"},
        frozenset((6,)): {"highway": "service"},
        frozenset((6, 7)): {"highway": "service"},
    }
    # the tags of a way that loads no segment (the footway's tunnel) and tags
    # the loader does not keep (oneway, foo) are not keys
    assert meta.keys == ["bridge", "highway", "lanes", "maxspeed", "name", "ref", "surface"]
    src, dst, _ = graph.to_coo()
    coords = [tuple(c) for c in graph.node_coordinates().tolist()]
    for i, (s, t) in enumerate(zip(src.tolist(), dst.tolist())):
        tags = by_pair[frozenset((osm_id[coords[s]], osm_id[coords[t]]))]
        for key in meta.keys:
            assert meta.get(key)[i] == tags.get(key, ""), (i, key)
    for key in meta.keys:
        assert len(meta[key]) == graph.edge_count


def test_metadata_lookups(tmp_path):
    _, meta = _tovrin.load_osm_graph_with_metadata(write_opl(tmp_path, ROADS), CAR)
    assert "highway" in meta and meta.has("highway")
    assert "oneway" not in meta and not meta.has("oneway") and not meta.has("Highway")
    assert meta.get("oneway") == []
    with pytest.raises(KeyError) as err:
        meta["oneway"]
    assert err.value.args == ("oneway",)
    assert meta["highway"] == meta.get("highway")
    assert repr(meta) == "EdgeMetadata(keys=['bridge', 'highway', 'lanes', 'maxspeed', 'name', 'ref', 'surface'])"


def test_metadata_hands_out_copies_and_is_not_iterable(tmp_path):
    _, meta = _tovrin.load_osm_graph_with_metadata(write_opl(tmp_path, ROADS), CAR)
    keys, names = meta.keys, meta.get("name")
    keys.clear()
    names[0] = "changed"
    assert meta.keys != [] and meta.get("name") != names
    with pytest.raises(TypeError):
        list(meta)
    with pytest.raises(TypeError):
        len(meta)
    with pytest.raises(TypeError, match="No constructor defined"):
        _tovrin.EdgeMetadata()


# XML cannot carry such bytes (the XML parser refuses the file); OPL and PBF
# hand them through as they are.
BAD_UTF8_TAGS = {"name": b"a\xffb", "ref": b"E\xc3", "surface": b"\xc0\xafpaved", "lanes": b"2"}


@pytest.mark.parametrize("fmt", ["opl", pytest.param("osm.pbf", marks=needs_osmium)])
def test_tag_values_that_are_not_utf8_come_back_replaced(tmp_path, fmt):
    tags = b",".join(k.encode() + b"=" + v for k, v in BAD_UTF8_TAGS.items())
    opl = tmp_path / "bytes.opl"
    opl.write_bytes(b"n1 x24.94 y60.17\nn2 x24.941 y60.17\nw1 Thighway=residential," + tags + b" Nn1,n2\n")
    path = opl if fmt == "opl" else to_format(opl, tmp_path / f"bytes.{fmt}")
    graph, meta = _tovrin.load_osm_graph_with_metadata(str(path))
    assert graph.edge_count == 2
    assert meta.keys == ["highway", "lanes", "name", "ref", "surface"]
    for key, raw in BAD_UTF8_TAGS.items():
        expected = [raw.decode("utf-8", errors="replace")] * 2
        assert meta.get(key) == expected and meta[key] == expected, key
    assert meta.get("name") == ["a\ufffdb"] * 2
    assert meta.get("highway") == ["residential"] * 2
    assert repr(meta) == "EdgeMetadata(keys=['highway', 'lanes', 'name', 'ref', 'surface'])"


# --- real data -----------------------------------------------------------------

@needs_osmium
def test_helsinki_matches_oracle(tmp_path):
    opl = to_format(HELSINKI, tmp_path / "helsinki.opl")
    text = pathlib.Path(opl).read_text(encoding="utf-8")
    graph, meta = _tovrin.load_osm_graph_with_metadata(str(HELSINKI))
    expected, used = oracle_arcs(text, CAR)
    assert graph.node_count == len(used)
    assert graph.edge_count == len(expected)
    assert_same_arcs(graph_arcs(graph, meta), expected)


def test_both_entry_points_agree_and_repeat_exactly():
    plain = _tovrin.load_osm_graph(str(HELSINKI), CAR)
    with_meta, meta = _tovrin.load_osm_graph_with_metadata(str(HELSINKI), CAR)
    again = _tovrin.load_osm_graph(str(HELSINKI), CAR)
    for g in (with_meta, again):
        for got, want in zip(g.to_coo(), plain.to_coo()):
            assert np.array_equal(got, want)
        assert np.array_equal(g.node_coordinates(), plain.node_coordinates())
    assert plain.edge_count > 0 and len(meta["highway"]) == plain.edge_count


# Every format and compression libosmium reads: the same graph, bit for bit.
FORMATS = ["osm", "osm.gz", "osm.bz2", "osm.pbf", "opl", "opl.gz", "opl.bz2", "o5m", "o5m.gz", "o5m.bz2"]


@needs_osmium
@needs_osmconvert
@pytest.mark.parametrize("source", [HELSINKI, OAKLAND], ids=["helsinki-pbf", "oakland-xml-bz2"])
def test_every_format_gives_the_same_graph(tmp_path, source):
    base, base_meta = _tovrin.load_osm_graph_with_metadata(str(source))
    assert base.edge_count > 0
    plain_xml = to_format(source, tmp_path / "plain.osm")
    for fmt in FORMATS:
        path = tmp_path / f"roads.{fmt}"
        if fmt.startswith("o5m"):
            o5m = tmp_path / "roads.o5m"
            subprocess.run(["osmconvert", plain_xml, f"-o={o5m}"], check=True, capture_output=True)
            if fmt.endswith(".gz"):
                path.write_bytes(gzip.compress(o5m.read_bytes()))
            elif fmt.endswith(".bz2"):
                path.write_bytes(bz2.compress(o5m.read_bytes()))
        else:
            to_format(source, path)
        graph, meta = _tovrin.load_osm_graph_with_metadata(str(path))
        for got, want in zip(graph.to_coo(), base.to_coo()):
            assert np.array_equal(got, want), fmt
        assert np.array_equal(graph.node_coordinates(), base.node_coordinates()), fmt
        assert meta.keys == base_meta.keys and all(meta[k] == base_meta[k] for k in meta.keys), fmt


# --- failures --------------------------------------------------------------------

@pytest.mark.parametrize("text", [
    # a way before its nodes
    "w1 Thighway=residential Nn1,n2\nn1 x24.94 y60.17\nn2 x24.941 y60.17",
    # a node the file lacks, on a way that would not even load as a road
    "n1 x24.94 y60.17\nn2 x24.941 y60.17\nw1 Thighway=residential Nn1,n2\nw2 Tbuilding=yes Nn1,n2,n9,n1",
    # negative ids have no location store
    "n-1 x24.94 y60.17\nn2 x24.941 y60.17\nw1 Thighway=residential Nn-1,n2",
    # a node without a location
    "n1 x24.94 y60.17\nn2\nw1 Thighway=residential Nn1,n2",
], ids=["way-before-nodes", "absent-node", "negative-id", "no-location"])
def test_ways_naming_nodes_without_location_fail(tmp_path, text):
    path = write_opl(tmp_path, text)
    for load in (lambda: _tovrin.load_osm_graph(path, CAR), lambda: _tovrin.load_osm_graph_with_metadata(path)):
        with pytest.raises(RuntimeError) as err:
            load()
        assert str(err.value) == MISSING_NODES


def test_extract_as_cut_fails_on_its_missing_nodes():
    with pytest.raises(RuntimeError) as err:
        _tovrin.load_osm_graph_with_metadata(str(KOTKA_AS_CUT))
    assert str(err.value) == MISSING_NODES


@pytest.mark.parametrize("name, make", [
    ("missing.osm.pbf", None),
    ("roads.txt", lambda p: p.write_text("n1 x1 y1\n")),
    ("noext", lambda p: p.write_text("n1 x1 y1\n")),
    ("folder.osm.pbf", lambda p: p.mkdir()),
])
def test_unreadable_file_names_the_path(tmp_path, name, make):
    path = tmp_path / name
    if make:
        make(path)
    for load in (lambda: _tovrin.load_osm_graph(str(path), CAR), lambda: _tovrin.load_osm_graph_with_metadata(str(path))):
        with pytest.raises(RuntimeError, match=re.escape(str(path))):
            load()


def test_empty_path_fails_naming_it():
    with pytest.raises(RuntimeError, match="''"):
        _tovrin.load_osm_graph("", CAR)


def test_path_with_nul_is_rejected():
    with pytest.raises(ValueError, match="embedded null byte"):
        _tovrin.load_osm_graph(str(HELSINKI) + "\0.txt", CAR)


def test_url_like_name_is_a_local_file(tmp_path, monkeypatch):
    # "http://x.opl" is the file x.opl in the folder "http:", never a download
    monkeypatch.chdir(tmp_path)
    (tmp_path / "http:").mkdir()
    write_opl(tmp_path / "http:", NODES + "w1 Thighway=residential Nn1,n2", name="x.opl")
    assert _tovrin.load_osm_graph("http://x.opl", CAR).edge_count == 2
    with pytest.raises(RuntimeError, match=re.escape("'https://127.0.0.1:9/none.osm.pbf'")):
        _tovrin.load_osm_graph("https://127.0.0.1:9/none.osm.pbf", CAR)


@pytest.mark.parametrize("damage", ["truncated-pbf", "random-pbf", "pbf-gz", "truncated-bz2", "xml-without-version",
                                    "empty-pbf", "garbage-opl"])
def test_damaged_files_raise_runtime_error(tmp_path, isolated, damage):
    raw = HELSINKI.read_bytes()
    files = {
        "truncated-pbf": ("x.osm.pbf", raw[: len(raw) // 2]),
        "random-pbf": ("x.osm.pbf", np.random.default_rng(7).integers(0, 256, 5000, dtype=np.uint8).tobytes()),
        "pbf-gz": ("x.osm.pbf.gz", gzip.compress(raw)),
        "truncated-bz2": ("x.osm.bz2", OAKLAND.read_bytes()[:6000]),
        "xml-without-version": ("x.osm", b'<?xml version="1.0"?>\n<osm>\n<node id="1" lat="1" lon="1"/>\n</osm>\n'),
        "empty-pbf": ("x.osm.pbf", b""),
        "garbage-opl": ("x.opl", b"n1 x24.94 y60.17 zzz\nw1 Thighway=residential Nn1,n\xff\n"),
    }
    name, content = files[damage]
    path = tmp_path / name
    path.write_bytes(content)
    [(kind, message)] = load_outcomes(isolated, path, [WITH_METADATA])
    assert kind == "RuntimeError"
    assert str(path) in message


# NUL bytes inside a string of a block's string table: the protobuf stays
# well-formed, but libosmium splits the string there, and the way's keys and
# values after it pair up wrongly (unnoticed when the split adds an even number
# of strings).
@needs_osmium
@pytest.mark.parametrize("string, zeros", [
    (b"Universitetsgatan", (3,)),  # the name:sv value of a road
    (b"Universitetsgatan", (0,)),
    (b"Universitetsgatan", (16,)),
    (b"maxspeed", (3,)),           # a key the loader keeps
    (b"Q926046", (2,)),            # on a theatre, a way that never loads as a road
    (b"Universitetsgatan", (3, 8)),
    (b"Universitetsgatan", (0, 16)),
    (b"maxspeed", (1, 5)),
    (b"Q926046", (2, 3)),
], ids=["value", "value-first-byte", "value-last-byte", "kept-key", "building",
        "value-two", "value-ends", "kept-key-two", "building-two"])
def test_nul_inside_a_pbf_string_is_a_runtime_error(tmp_path, isolated, string, zeros):
    raw = tmp_path / "raw.osm.pbf"
    subprocess.run(["osmium", "cat", str(HELSINKI), "-o", str(raw), "-f", "pbf,pbf_compression=none"],
                   check=True, capture_output=True)
    data = bytearray(raw.read_bytes())
    entry = bytes([0x0A, len(string)]) + string  # the string table entry: field 1, length, bytes
    assert data.count(entry) == 1
    start = data.index(entry) + 2
    for at in zeros:
        data[start + at] = 0
    path = tmp_path / "damaged.osm.pbf"
    path.write_bytes(data)
    outcomes = load_outcomes(isolated, path, [WITH_METADATA, WITH_CAR,
                                              "_tovrin.load_osm_graph(PATH, {'residential': 30.0})"])
    for kind, message in outcomes:
        assert kind == "RuntimeError", (kind, message)
        assert f"cannot read OSM file '{path}'" in message and "damaged" in message


# --- PBF blobs rebuilt in Python, to put NUL bytes into compressed blocks ----

def varint(n):
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n > 0x7F else 0))
        n >>= 7
        if not n:
            return bytes(out)


def read_varint(data, i):
    n = shift = 0
    while True:
        b = data[i]
        i += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return n, i


def message_fields(data):
    """(field number, the field's whole encoding, its payload) for each field of
    a protobuf message; the payload of a varint field is its value."""
    i = 0
    while i < len(data):
        start = i
        key, i = read_varint(data, i)
        if key & 7 == 0:
            payload, i = read_varint(data, i)
        elif key & 7 == 2:
            length, i = read_varint(data, i)
            payload, i = data[i:i + length], i + length
        else:
            payload, i = None, i + {1: 8, 5: 4}[key & 7]
        yield key >> 3, data[start:i], payload


def length_field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def pbf_blobs(data):
    """(offset, blob header, blob) of each blob of a PBF file."""
    i = 0
    while i < len(data):
        size = int.from_bytes(data[i:i + 4], "big")
        header = data[i + 4:i + 4 + size]
        [datasize] = [value for number, _, value in message_fields(header) if number == 3]
        yield i, header, data[i + 4 + size:i + 4 + size + datasize]
        i += 4 + size + datasize


def rebuild_pbf(data, compress, table_last):
    """An uncompressed PBF with its data blocks zlib-compressed, or with each
    block's string table moved behind its other fields (protobuf allows any
    field order; writers put the table first)."""
    out = bytearray()
    for k, (_, header, blob) in enumerate(pbf_blobs(data)):
        if k > 0:
            [block] = [payload for number, _, payload in message_fields(blob) if number == 1]
            if table_last:
                fields = list(message_fields(block))
                block = b"".join(f for n, f, _ in fields if n != 1) + b"".join(f for n, f, _ in fields if n == 1)
            blob = (varint(2 << 3) + varint(len(block)) + length_field(3, zlib.compress(block)) if compress
                    else length_field(1, block))
            header = b"".join(f for n, f, _ in message_fields(header) if n != 3) + varint(3 << 3) + varint(len(blob))
        out += len(header).to_bytes(4, "big") + header + blob
    return bytes(out)


# Each string is unique in the file; "~" and "^" mark where NUL bytes go.
NUL_FIXTURE = """
n1 v1 x6.1000 y49.6000 Tnote=left^right^x
n2 v1 x6.1010 y49.6000
n3 v1 x6.1020 y49.6010
w1 v1 Thighway=residential,surface=asphalt~paved~x,check~ed~by=hand Nn1,n2
w2 v1 Thighway=residential,surface=asphalt~paved~x Nn2,n3
"""


@needs_osmium
@pytest.mark.parametrize("clean, damaged", [
    (b"asphalt~paved~x", b"asphalt\0paved\0x"),
    (b"asphalt~paved~x", b"asphalt\0paved~x"),
    (b"asphalt~paved~x", b"\0\0phalt~paved~x"),
    (b"check~ed~by", b"check\0ed\0by"),
    (b"left^right^x", b"left\0right\0x"),  # a node's tag
    (b"left^right^x", b"left^right^\0"),
    (None, None),
], ids=["way-value-two", "way-value-one", "way-value-leading", "way-key-two", "node-value-two", "node-value-end",
        "clean"])
@pytest.mark.parametrize("compress, table_last", [(False, False), (True, False), (True, True)],
                         ids=["raw", "zlib", "zlib-table-last"])
def test_any_nul_in_a_pbf_string_is_a_runtime_error(tmp_path, isolated, clean, damaged, compress, table_last):
    raw = tmp_path / "raw.osm.pbf"
    subprocess.run(["osmium", "cat", write_opl(tmp_path, NUL_FIXTURE), "-o", str(raw), "-f",
                    "pbf,pbf_compression=none"], check=True, capture_output=True)
    data = raw.read_bytes()
    if clean is not None:
        assert data.count(clean) == 1
        data = data.replace(clean, damaged)
        [k] = [k for k, (_, _, blob) in enumerate(pbf_blobs(data)) if damaged in blob]
    data = rebuild_pbf(data, compress, table_last)
    path = tmp_path / "roads.osm.pbf"
    path.write_bytes(data)
    calls = [WITH_METADATA, WITH_CAR, "_tovrin.load_osm_graph(PATH, {'residential': 30.0})"]
    if clean is None:
        # the rebuilt file reads as the fixture: every arc with its tags
        result = isolated(f"import _tovrin\ng, meta = _tovrin.load_osm_graph_with_metadata({str(path)!r})\n"
                          "print(g.edge_count, sorted(set(meta['surface'])))")
        assert result.returncode == 0, result.stderr
        assert result.stdout == "4 ['asphalt~paved~x']\n"
        assert load_outcomes(isolated, path, calls) == [("loaded", "")] * 3
        return
    block = list(pbf_blobs(data))[k][0]
    for kind, message in load_outcomes(isolated, path, calls):
        assert kind == "RuntimeError", (kind, message)
        assert message.endswith(f": cannot read OSM file '{path}': the data block at byte {block} is damaged: "
                                "a string of its string table holds a NUL byte"), message


XML_HEAD = '<?xml version="1.0"?>\n<osm version="0.6">\n'


# libosmium reports a bad coordinate as std::range_error, which Python would
# see as ValueError; its own words stay in the message.
@pytest.mark.parametrize("name, text, words", [
    ("lat.osm", XML_HEAD + '<node id="1" lat="49.6~00" lon="6.1"/>\n</osm>\n', "'~00'"),
    ("id.osm", XML_HEAD + '<node id="1x" lat="49.6" lon="6.1"/>\n</osm>\n', "illegal id: '1x'"),
    ("ref.osm", XML_HEAD + '<node id="1" lat="49.6" lon="6.1"/>\n<way id="1"><nd ref="1~"/></way>\n</osm>\n',
     "illegal id: '1~'"),
    ("lon.opl", "n1 x6123456789 y49.6\n", "wrong format for coordinate"),
    ("lat.opl", "n1 x6.1 y49.6~00\n", "OPL error"),
    ("ref.opl", "n1 x6.1 y49.6\nw1 Thighway=residential Nn1,n~2\n", "OPL error"),
], ids=["xml-lat", "xml-id", "xml-ref", "opl-lon", "opl-lat", "opl-ref"])
def test_bad_coordinate_or_id_is_a_runtime_error_naming_the_file(tmp_path, name, text, words):
    path = tmp_path / name
    path.write_text(text)
    for who, load in [("load_osm_graph", lambda: _tovrin.load_osm_graph(str(path), CAR)),
                      ("load_osm_graph_with_metadata", lambda: _tovrin.load_osm_graph_with_metadata(str(path)))]:
        with pytest.raises(RuntimeError) as err:
            load()
        assert type(err.value) is RuntimeError
        assert str(err.value).startswith(f"{who}: cannot read OSM file '{path}': ")
        assert words in str(err.value)


# libosmium scales a text coordinate by its exponent with 64-bit integer
# multiplications, which overflow on a large exponent. The load must end like
# any other, also in the sanitizer build; an exponent the parser rejects after
# the overflow is a RuntimeError naming the file.
@pytest.mark.parametrize("name, text, rejected", [
    ("e20.osm", XML_HEAD + '<node id="1" lat="1e20" lon="6.1"/>\n</osm>\n', True),
    ("e999.osm", XML_HEAD + '<node id="1" lat="49.6" lon="-1e999"/>\n<node id="2" lat="49.7" lon="6.1"/>\n'
     '<way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="residential"/></way>\n</osm>\n', False),
    ("e20.opl", "n1 x6.1 y1e20\n", True),
    ("e999.opl", "n1 x6.1 y1e999\nn2 x6.2 y49.7\nw1 Thighway=residential Nn1,n2\n", False),
], ids=["xml-e20", "xml-e999", "opl-e20", "opl-e999"])
def test_coordinate_with_a_huge_exponent_ends_the_load_normally(tmp_path, isolated, name, text, rejected):
    path = tmp_path / name
    path.write_text(text)
    for kind, message in load_outcomes(isolated, path, [WITH_METADATA, WITH_CAR]):
        if rejected:
            assert kind == "RuntimeError", (kind, message)
            assert f"cannot read OSM file '{path}': wrong format for coordinate" in message
        else:
            assert kind in ("loaded", "RuntimeError"), (kind, message)


# --- threads and processes ----------------------------------------------------------

def grid_opl(tmp_path, side):
    """side x side nodes joined by one residential way per row and per column."""
    lines = [f"n{r * side + c + 1} x{24.0 + c * 1e-3:.7f} y{60.0 + r * 1e-3:.7f}" for r in range(side) for c in range(side)]
    for r in range(side):
        lines.append(f"w{r + 1} Thighway=residential N" + ",".join(f"n{r * side + c + 1}" for c in range(side)))
    for c in range(side):
        lines.append(f"w{side + c + 1} Thighway=residential N" + ",".join(f"n{r * side + c + 1}" for r in range(side)))
    path = tmp_path / "grid.opl"
    path.write_text("\n".join(lines) + "\n")
    if shutil.which("osmium"):
        return to_format(path, tmp_path / "grid.osm.pbf")
    return str(path)


def test_other_python_threads_run_during_a_load(tmp_path):
    path = grid_opl(tmp_path, 300)
    ticks, stop = [0], threading.Event()

    def spin():
        while not stop.is_set():
            ticks[0] += 1

    # With a long switch interval the main thread gives up the lock only when
    # a call releases it, so every tick counted during the load proves it.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    worker = threading.Thread(target=spin)
    worker.start()
    try:
        counts = []
        for load in (lambda: _tovrin.load_osm_graph(path, CAR), lambda: _tovrin.load_osm_graph_with_metadata(path)):
            before = ticks[0]
            result = load()
            counts.append(ticks[0] - before)
    finally:
        stop.set()
        worker.join()
        sys.setswitchinterval(interval)
    assert all(c > 0 for c in counts), counts
    graph, meta = result
    assert (graph.node_count, graph.edge_count) == (300 * 300, 4 * 300 * 299)
    plain = _tovrin.load_osm_graph(path, CAR)
    for got, want in zip(graph.to_coo(), plain.to_coo()):
        assert np.array_equal(got, want)
    assert set(meta["highway"]) == {"residential"}


def test_failure_in_a_released_call_leaves_the_interpreter_usable():
    for _ in range(3):
        with pytest.raises(RuntimeError):
            _tovrin.load_osm_graph_with_metadata(str(KOTKA_AS_CUT))
    assert _tovrin.load_osm_graph(str(HELSINKI), CAR).edge_count > 0


def test_load_in_forked_child_after_one_in_parent(isolated):
    result = isolated(f"""
        import os, signal, _tovrin
        path = {str(HELSINKI)!r}
        parent = _tovrin.load_osm_graph(path, _tovrin.SpeedProfile.car())
        pid = os.fork()
        if pid == 0:
            signal.alarm(60)  # a hang ends the child instead of the test run
            child = _tovrin.load_osm_graph(path, _tovrin.SpeedProfile.car())
            os._exit(0 if child.edge_count == parent.edge_count > 0 else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0"
