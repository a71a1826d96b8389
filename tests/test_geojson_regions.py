"""Regions from GeoJSON and TIGER boundary files."""

import json
import pathlib

import numpy as np
import pytest

import _tovrin as tv
from oracles import error_probe, first_match_regions

VIRGINIA = pathlib.Path(__file__).resolve().parent / "data" / "boundaries" / "virginia-counties.geojson"

RING = [[-77.0, 38.0], [-76.0, 38.0], [-76.0, 39.0], [-77.0, 39.0], [-77.0, 38.0]]
HOLE = [[-76.8, 38.2], [-76.2, 38.2], [-76.2, 38.8], [-76.8, 38.2]]


def feature(geometry, properties=None, **extra):
    f = {"type": "Feature", "geometry": geometry}
    if properties is not None:
        f["properties"] = properties
    f.update(extra)
    return f


def collection(*features):
    return {"type": "FeatureCollection", "features": list(features)}


PROPS = {"GEOID": "51001", "NAMELSAD": "Accomack County"}


def regions_as_tuples(regions):
    return [(r.region_id, r.label, [(c.lat, c.lon) for c in r.boundary.vertices]) for r in regions]


def latlon(ring):
    return [(lat, lon) for lon, lat, *_ in ring]


CASES = {
    "polygon": (collection(feature({"type": "Polygon", "coordinates": [RING]}, PROPS)),
                [("51001", "Accomack County", latlon(RING))]),
    "hole_dropped": (collection(feature({"type": "Polygon", "coordinates": [RING, HOLE]}, PROPS)),
                     [("51001", "Accomack County", latlon(RING))]),
    "multipolygon_first_outer_ring": (
        collection(feature({"type": "MultiPolygon", "coordinates": [[RING, HOLE], [HOLE]]}, PROPS)),
        [("51001", "Accomack County", latlon(RING))]),
    "numeric_id_numeric_label": (
        collection(feature({"type": "Polygon", "coordinates": [RING]}, {"GEOID": 42, "NAMELSAD": 7})),
        [("42", "", latlon(RING))]),
    "float_and_bool_ids": (
        collection(feature({"type": "Polygon", "coordinates": [RING]}, {"GEOID": 1.5}),
                   feature({"type": "Polygon", "coordinates": [RING]}, {"GEOID": True}),
                   feature({"type": "Polygon", "coordinates": [RING]}, {"GEOID": [1, "a"]}),
                   feature({"type": "Polygon", "coordinates": [RING]}, {"GEOID": None})),
        [("1.5", "", latlon(RING)), ("true", "", latlon(RING)), ('[1,"a"]', "", latlon(RING)),
         ("", "", latlon(RING))]),
    "empty_properties": (collection(feature({"type": "Polygon", "coordinates": [RING]}, {})),
                         [("", "", latlon(RING))]),
    "null_properties": (collection({"type": "Feature", "properties": None,
                                    "geometry": {"type": "Polygon", "coordinates": [RING]}}),
                        [("", "", latlon(RING))]),
    "properties_not_object": (collection(feature({"type": "Polygon", "coordinates": [RING]}, "x")),
                              [("", "", latlon(RING))]),
    "no_properties_member": (collection({"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [RING]}}),
                             []),
    "lower_case_type": (collection(feature({"type": "polygon", "coordinates": [RING]}, PROPS)), []),
    "point_and_line": (collection(feature({"type": "Point", "coordinates": [1, 2]}, PROPS),
                                  feature({"type": "LineString", "coordinates": RING}, PROPS)), []),
    "short_rings": (collection(feature({"type": "Polygon", "coordinates": [RING[:2]]}, PROPS),
                               feature({"type": "Polygon", "coordinates": [[RING[0], RING[1], RING[0]]]}, PROPS)),
                    [("51001", "Accomack County", latlon([RING[0], RING[1], RING[0]]))]),
    "altitude_and_short_positions": (
        collection(feature({"type": "Polygon", "coordinates": [[[1, 2, 99], [5], [3, 4], "x", [], [5, 6, 0, 0]]]},
                           PROPS)),
        [("51001", "Accomack County", [(2, 1), (4, 3), (6, 5)])]),
    "empty_coordinates": (collection(feature({"type": "Polygon", "coordinates": []}, PROPS),
                                     feature({"type": "MultiPolygon", "coordinates": [[]]}, PROPS),
                                     feature({"type": "Polygon"}, PROPS)), []),
    "no_features": ({"type": "FeatureCollection"}, []),
    "features_object": ({"features": {"a": 1}}, []),
    "document_array": ([1, 2], []),
    "skipped_feature_values": (collection(3, "x", None, feature({"type": "Polygon", "coordinates": [RING]}, PROPS)),
                               [("51001", "Accomack County", latlon(RING))]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_geojson_fixtures(tmp_path, name):
    doc, expected = CASES[name]
    path = tmp_path / "regions.geojson"
    path.write_text(json.dumps(doc))
    assert regions_as_tuples(tv.load_regions_geojson(str(path))) == expected


def test_trailing_text_is_ignored(tmp_path):
    path = tmp_path / "regions.geojson"
    path.write_text(json.dumps(CASES["polygon"][0]) + " trailing } garbage [")
    assert regions_as_tuples(tv.load_regions_geojson(str(path))) == CASES["polygon"][1]


@pytest.mark.parametrize("text, message", [
    (json.dumps(collection(feature(None, PROPS))), "cannot use value() with null"),
    (json.dumps(collection(feature({"type": 3, "coordinates": [RING]}, PROPS))), "type must be string, but is number"),
    (json.dumps(collection(feature({"type": "Polygon", "coordinates": 5}, PROPS))),
     "cannot use operator[] with a numeric argument with number"),
    (json.dumps(collection(feature({"type": "MultiPolygon", "coordinates": ["ab"]}, PROPS))),
     "cannot use operator[] with a numeric argument with string"),
    (json.dumps(collection(feature({"type": "Polygon", "coordinates": [[{"a": 1, "b": 2}]]}, PROPS))),
     "cannot use operator[] with a numeric argument with object"),
    (json.dumps(collection(feature({"type": "Polygon", "coordinates": [[["1", 2], [3, 4], [5, 6]]]}, PROPS))),
     "type must be number, but is string"),
    (json.dumps(collection(feature({"type": "Polygon", "coordinates": [[[True, 2], [3, 4], [5, 6]]]}, PROPS))),
     "type must be number, but is boolean"),
    ('{"features": [', "parse error"),
    ("", "parse error"),
])
def test_malformed_documents_fail_whole(tmp_path, text, message):
    path = tmp_path / "bad.geojson"
    path.write_text(text)
    with pytest.raises(RuntimeError, match=message.replace("[", r"\[").replace("(", r"\(").replace(")", r"\)")):
        tv.load_regions_geojson(str(path))


def test_missing_file(tmp_path):
    missing = str(tmp_path / "missing.geojson")
    with pytest.raises(RuntimeError, match="^Cannot open GeoJSON file: " + missing.replace(".", r"\.") + "$"):
        tv.load_tiger_counties(missing)
    with pytest.raises(ValueError):
        tv.load_regions_geojson("a\0b")


def test_tiger_loaders_read_their_property_names(tmp_path):
    props = {"GEOID": "g", "NAMELSAD": "n", "STATEFP": "s", "NAME": "sn", "CBSAFP": "c", "UACE10": "u",
             "NAME10": "un"}
    path = tmp_path / "tiger.geojson"
    path.write_text(json.dumps(collection(feature({"type": "Polygon", "coordinates": [RING]}, props))))
    p = str(path)
    ids = {f.__name__: (f(p)[0].region_id, f(p)[0].label) for f in (
        tv.load_tiger_counties, tv.load_tiger_states, tv.load_tiger_cbsas, tv.load_tiger_places,
        tv.load_tiger_urban_areas)}
    assert ids == {"load_tiger_counties": ("g", "n"), "load_tiger_states": ("s", "sn"),
                   "load_tiger_cbsas": ("c", "sn"), "load_tiger_places": ("g", "n"),
                   "load_tiger_urban_areas": ("u", "un")}
    cfg = tv.GeoJSONLoadConfig()
    cfg.region_id_property, cfg.label_property = "CBSAFP", "NAME10"
    assert regions_as_tuples(tv.load_regions_geojson(p, cfg))[0][:2] == ("c", "un")


def virginia_oracle(id_property, label_property):
    doc = json.loads(VIRGINIA.read_text())
    out = []
    for f in doc["features"]:
        ring = f["geometry"]["coordinates"][0][0]
        props = f["properties"]
        rid = props.get(id_property)
        rid = "" if rid is None else rid if isinstance(rid, str) else json.dumps(rid, separators=(",", ":"))
        label = props.get(label_property)
        out.append((rid, label if isinstance(label, str) else "", latlon(ring)))
    return out


@pytest.mark.parametrize("id_property, label_property", [("FIPS", "NAME"), ("POLY_ID", "STATE_FIPS"), ("GEOID", "x")])
def test_virginia_counties_against_the_oracle(id_property, label_property):
    cfg = tv.GeoJSONLoadConfig()
    cfg.region_id_property, cfg.label_property = id_property, label_property
    regions = tv.load_regions_geojson(str(VIRGINIA), cfg)
    assert len(regions) == 136
    assert regions_as_tuples(regions) == virginia_oracle(id_property, label_property)


def test_virginia_assignment_of_touching_and_nested_counties():
    cfg = tv.GeoJSONLoadConfig()
    cfg.region_id_property, cfg.label_property = "FIPS", "NAME"
    regions = tv.load_regions_geojson(str(VIRGINIA), cfg)
    rings = [[(c.lat, c.lon) for c in r.boundary.vertices] for r in regions]
    rng = np.random.default_rng(5)
    pts = [tuple(map(float, p)) for p in np.column_stack([rng.uniform(36.4, 39.6, 3000),
                                                          rng.uniform(-83.8, -75.1, 3000)])]
    # Shared border vertices and points on shared edges.
    pts += [v for ring in rings[::5] for v in ring[::3]]
    pts += [((a[0] + b[0]) / 2, (a[1] + b[1]) / 2) for ring in rings[::7] for a, b in zip(ring, ring[1:])]
    g = tv.Graph.from_coo(len(pts), [], [], [], np.array(pts))
    a = tv.assign_nodes_to_regions(g, regions)
    expected = first_match_regions(pts, rings)
    assert a.region_index == expected
    assert len(set(expected) - {-1}) > 100


@pytest.mark.parametrize("where, expected", [
    ("id", "RuntimeError load_regions_geojson: property 'GEOID' is nested more than 256 levels deep"),
    ("coordinates", "0"),
])
def test_deeply_nested_values_do_not_crash(isolated, tmp_path, where, expected):
    depth = 200_000
    deep = "[" * depth + "]" * depth
    geometry = '{"type": "Polygon", "coordinates": ' + (deep if where == "coordinates" else json.dumps([RING])) + "}"
    props = '{"GEOID": ' + (deep if where == "id" else '"x"') + "}"
    path = tmp_path / "deep.geojson"
    path.write_text('{"features": [{"geometry": ' + geometry + ', "properties": ' + props + "}]}")
    r = isolated(error_probe("import _tovrin as tv\n", f"print(len(tv.load_regions_geojson({str(path)!r})))"))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == expected
