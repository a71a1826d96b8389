import json
import math
import os

import numpy as np
import pytest

import _tovrin as tv
from oracles import make_graph


def fragility(n, edges, s, t):
    g = make_graph(n, edges)
    ch = tv.build_ch(g)
    return tv.route_fragility(ch, tv.ShortcutIndex(ch), g, s, t)


# 0 -> 1 costs 10.0; closing it leaves 0 -> 2 -> 1 at 15.0 (ratio 1.5)
DETOUR = [(0, 1, 10.0), (0, 2, 7.0), (2, 1, 8.0)]
COORDS = [(1.5, 2.5), (3.0, 4.0), (0.0, 0.0)]


def test_route_golden():
    g = make_graph(3, DETOUR, COORDS)
    r = fragility(3, DETOUR, 0, 1)
    assert tv.route_to_geojson(g, [0, 1], r) == (
        '{"geometry":{"coordinates":[[2.5,1.5],[4.0,3.0]],"type":"LineString"},"properties":'
        '{"bottleneck_ratio":1.5,"bottleneck_source":0,"bottleneck_target":1,"path_length":2,'
        '"primary_distance":10.0},"type":"Feature"}'
    )
    assert tv.route_to_geojson(g, [0, 1]) == (
        '{"geometry":{"coordinates":[[2.5,1.5],[4.0,3.0]],"type":"LineString"},"properties":{"path_length":2},'
        '"type":"Feature"}'
    )
    # one positioned node (8 lies beyond the graph): no geometry, the same properties
    assert tv.route_to_geojson(g, [0, 8], r) == (
        '{"geometry":null,"properties":{"bottleneck_ratio":1.5,"bottleneck_source":0,"bottleneck_target":1,'
        '"path_length":2,"primary_distance":10.0},"type":"Feature"}'
    )


@pytest.mark.parametrize(
    "path, frag, properties",
    [
        # ids without a coordinate (here beyond the node count) are skipped, but counted
        ([0, 7, 1], None, '{"path_length":3}'),
        ([], None, '{"path_length":0}'),
        # unreachable: only the length
        ([0, 1], ("unreachable",), '{"path_length":2}'),
        # same node: the distance but no bottleneck
        ([2], ("same",), '{"path_length":1,"primary_distance":0.0}'),
        # a bridge: no ratio, but the edge
        ([0, 1], ("bridge",), '{"bottleneck_source":0,"bottleneck_target":1,"path_length":2,"primary_distance":4.0}'),
        # small and large numbers in their shortest form
        ([0, 1], ("tiny",), '{"bottleneck_source":0,"bottleneck_target":1,"path_length":2,"primary_distance":1e-05}'),
        ([0, 1], ("huge",), '{"bottleneck_source":0,"bottleneck_target":1,"path_length":2,"primary_distance":1e+16}'),
    ],
)
def test_route_properties(path, frag, properties):
    results = {
        "unreachable": lambda: fragility(3, DETOUR, 1, 0),
        "same": lambda: fragility(3, DETOUR, 2, 2),
        "bridge": lambda: fragility(3, [(0, 1, 4.0)], 0, 1),
        "tiny": lambda: fragility(3, [(0, 1, 1e-05)], 0, 1),
        "huge": lambda: fragility(3, [(0, 1, 1e16)], 0, 1),
    }
    g = make_graph(3, DETOUR)  # no coordinates: no geometry
    r = results[frag[0]]() if frag else None
    text = tv.route_to_geojson(g, path, r)
    assert text == '{"geometry":null,"properties":' + properties + ',"type":"Feature"}'
    assert " " not in text and "\n" not in text


@pytest.mark.parametrize(
    "path, text",
    [
        # fewer than two positioned nodes make no LineString: the geometry is null
        ([], '{"geometry":null,"properties":{"path_length":0},"type":"Feature"}'),
        ([2], '{"geometry":null,"properties":{"path_length":1},"type":"Feature"}'),
        ([0, 7], '{"geometry":null,"properties":{"path_length":2},"type":"Feature"}'),  # 7: beyond the graph
        ([7, 2, 9], '{"geometry":null,"properties":{"path_length":3},"type":"Feature"}'),
        # two positions or more are a LineString, whatever the ids without one between them
        ([0, 7, 1], '{"geometry":{"coordinates":[[2.5,1.5],[4.0,3.0]],"type":"LineString"},'
                    '"properties":{"path_length":3},"type":"Feature"}'),
        ([2, 2], '{"geometry":{"coordinates":[[0.0,0.0],[0.0,0.0]],"type":"LineString"},'
                 '"properties":{"path_length":2},"type":"Feature"}'),
    ],
)
def test_route_geometry(path, text):
    assert tv.route_to_geojson(make_graph(3, DETOUR, COORDS), path) == text


# A NaN or infinite coordinate places its node nowhere, like no coordinate at
# all: GeoJSON has no number for it, and a position printed as null is none.
NOWHERE = [(49.6, 6.1), (math.nan, 6.2), (49.7, math.inf), (-math.inf, -math.inf), (49.8, 6.3), (49.9, math.nan)]


@pytest.mark.parametrize("path, coordinates", [
    ([0, 1], None),
    ([1, 2, 3, 5], None),
    ([2, 0, 5], None),
    ([0, 1, 2, 3, 4, 5], [[6.1, 49.6], [6.3, 49.8]]),
    ([3, 4, 1, 0, 2], [[6.3, 49.8], [6.1, 49.6]]),
])
def test_non_finite_coordinates_are_no_positions(path, coordinates):
    g = make_graph(len(NOWHERE), [(0, 4, 1.0)], NOWHERE)
    feature = json.loads(tv.route_to_geojson(g, path))
    expected = None if coordinates is None else {"coordinates": coordinates, "type": "LineString"}
    assert feature == {"geometry": expected, "properties": {"path_length": len(path)}, "type": "Feature"}


def test_equal_ratios_pick_the_earliest_in_both_writers(tmp_path):
    square = [(0, 1, 1.0), (1, 2, 1.0), (0, 3, 1.5), (3, 2, 1.5)]
    r = fragility(4, square, 0, 2)
    g = make_graph(4, square)
    assert json.loads(tv.route_to_geojson(g, r.primary_path, r))["properties"]["bottleneck_target"] == 1
    out = tmp_path / "tie.jsonl"
    tv.write_fragility_jsonl([r], [(0, 2)], str(out))
    assert out.read_text() == (
        '{"bottleneck_ratio":1.5,"bottleneck_source":0,"bottleneck_target":1,"path_length":3,'
        '"primary_distance":2.0,"replacement_distance":3.0,"source":0,"target":2}\n'
    )


def test_jsonl_golden(tmp_path):
    chain = [(3, 9, 4.0)]
    unreachable = fragility(10, chain, 9, 3)
    bridge = fragility(10, chain, 3, 9)
    detour = fragility(3, DETOUR, 0, 1)
    out = tmp_path / "batch.jsonl"
    tv.write_fragility_jsonl([unreachable, bridge, detour], [(9, 3), (3, 9), (0, 1)], str(out))
    assert out.read_text() == (
        '{"path_length":0,"primary_distance":null,"source":9,"target":3}\n'
        '{"bottleneck_ratio":null,"bottleneck_source":3,"bottleneck_target":9,"path_length":2,'
        '"primary_distance":4.0,"replacement_distance":null,"source":3,"target":9}\n'
        '{"bottleneck_ratio":1.5,"bottleneck_source":0,"bottleneck_target":1,"path_length":2,'
        '"primary_distance":10.0,"replacement_distance":15.0,"source":0,"target":1}\n'
    )


def test_jsonl_replaces_and_empty(tmp_path):
    out = tmp_path / "old.jsonl"
    out.write_text("stale\n" * 10)
    tv.write_fragility_jsonl([], [], str(out))
    assert out.read_text() == ""


def test_jsonl_errors(tmp_path):
    missing = str(tmp_path / "no" / "such" / "dir.jsonl")
    with pytest.raises(RuntimeError, match="^Cannot open file for writing: " + missing + "$"):
        tv.write_fragility_jsonl([], [], missing)
    assert not os.path.exists(missing)
    with pytest.raises(TypeError):
        tv.write_fragility_jsonl([None], [], str(tmp_path / "x.jsonl"))
    with pytest.raises(TypeError):
        tv.write_fragility_jsonl([], [(1, 2, 3)], str(tmp_path / "x.jsonl"))


@pytest.mark.parametrize("results, pairs", [(3, 2), (2, 3), (0, 1), (1, 0)])
def test_jsonl_refuses_results_and_pairs_of_different_lengths(tmp_path, results, pairs):
    r = fragility(3, DETOUR, 0, 1)
    out = tmp_path / "mismatch.jsonl"
    out.write_text("kept\n")
    with pytest.raises(ValueError, match=f"results has {results} entries but od_pairs has {pairs}"):
        tv.write_fragility_jsonl([r] * results, [(0, 1)] * pairs, str(out))
    assert out.read_text() == "kept\n"


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_jsonl_full_disk_is_an_error():
    r = fragility(3, DETOUR, 0, 1)
    with pytest.raises(RuntimeError, match="failed writing"):
        tv.write_fragility_jsonl([r] * 3, [(0, 1)] * 3, "/dev/full")


def test_route_errors():
    g = make_graph(3, DETOUR)
    with pytest.raises(RuntimeError):
        tv.route_to_geojson(None, [0, 1])
    with pytest.raises(TypeError):
        tv.route_to_geojson(g, [-1])
    with pytest.raises(TypeError):
        tv.route_to_geojson(g, [0], "not a result")


def test_location_golden():
    # a star of eight two-way arms, one per compass sector; two of the eight
    # arms removed cut off two targets and two sectors
    coords, edges = [(0.0, 0.0)], []
    for i in range(8):
        a = np.radians((i + 0.5) * 45.0)
        coords.append((0.01 * np.cos(a), 0.01 * np.sin(a)))
        edges += [(0, i + 1, 10.0), (i + 1, 0, 10.0)]
    g = make_graph(9, edges, coords)
    cfg = tv.LocationFragilityConfig()
    cfg.strategy = tv.SelectionStrategy.GREEDY_BETWEENNESS
    cfg.removal_fraction = 0.25
    r = tv.location_fragility(g, tv.build_ch(g), cfg)
    assert tv.location_fragility_to_geojson(r, tv.Coord(10.5, 20.5)) == (
        '{"features":[{"geometry":{"coordinates":[20.5,10.5],"type":"Point"},"properties":'
        '{"auc_normalized":0.08749999999999998,"baseline_isolation_risk":0.0,"directional_asymmetry":0.0,'
        '"directional_coverage":0.75,"isolation_risk":0.175,"reachable_nodes":9,"sp_edges_removed":2,'
        '"sp_edges_total":8,"type":"center"},"type":"Feature"}],"type":"FeatureCollection"}')
    assert json.loads(tv.location_fragility_to_geojson(r, tv.Coord(0.0, 0.0)))["features"][0]["properties"][
        "isolation_risk"] == r.isolation_risk
    # A centre that is not finite has no position: null geometry, the properties kept.
    for lat, lon in [(49.6, math.nan), (math.inf, 6.1), (math.nan, -math.inf)]:
        feature = json.loads(tv.location_fragility_to_geojson(r, tv.Coord(lat, lon)))["features"][0]
        assert feature["geometry"] is None and feature["properties"]["isolation_risk"] == r.isolation_risk
    for args, missing in [((None, tv.Coord(0, 0)), "result"), ((r, None), "center"), ((None, None), "result")]:
        with pytest.raises(RuntimeError, match=f"^location_fragility_to_geojson: {missing} must not be None$"):
            tv.location_fragility_to_geojson(*args)
    with pytest.raises(TypeError):
        tv.location_fragility_to_geojson(r, (10.5, 20.5))
