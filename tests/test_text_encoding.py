"""Messages and text that quote bytes of a damaged file reach Python as valid str,
and text given as bytes that are not UTF-8 is refused where a record would keep it."""

import pathlib

import pytest

import tovrin


@pytest.mark.parametrize("bad", [b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf"])
def test_message_quoting_invalid_utf8_is_escaped(tmp_path, bad):
    path = tmp_path / "bad.geojson"
    path.write_bytes(b'{"type": "FeatureCollection", "features": [{"properties": {"NAME": "a' + bad + b'"}}]}')
    with pytest.raises(RuntimeError) as err:
        tovrin.load_regions_geojson(str(path))
    # The parser quotes what it read up to the first byte it refused.
    assert f"\\x{bad[0]:02x}" in str(err.value)


JSON_LOADERS = {
    "load_regions_geojson": (tovrin.load_regions_geojson, "Invalid JSON in GeoJSON file '{path}': "),
    "load_tiger_counties": (tovrin.load_tiger_counties, "Invalid JSON in GeoJSON file '{path}': "),
    "load_tiger_places": (tovrin.load_tiger_places, "Invalid JSON in GeoJSON file '{path}': "),
    "load_tiger_states": (tovrin.load_tiger_states, "Invalid JSON in GeoJSON file '{path}': "),
    "load_tiger_cbsas": (tovrin.load_tiger_cbsas, "Invalid JSON in GeoJSON file '{path}': "),
    "load_tiger_urban_areas": (tovrin.load_tiger_urban_areas, "Invalid JSON in GeoJSON file '{path}': "),
    "load_gridsfm_network": (tovrin.load_gridsfm_network, "Invalid JSON in GridSFM model file '{path}': "),
    "load_opfdata_graph": (tovrin.load_opfdata_graph, "OPFData: invalid JSON in {path}: "),
}

# Damaged documents, and the bytes the parser's message must show escaped.
DAMAGED_JSON = {
    "bad_byte_in_text": (b'{"bus": {"1": {"name": "Z\xfcrich"}}}', "\\xfc"),
    "bad_byte_first": (b"\xff\xfe{}", "\\xff"),
    "bad_byte_in_key": (b'{"features\xc3": []}', "\\xc3"),
    "surrogate_bytes": (b'{"grid": "\xed\xa0\x80"}', "\\xed"),
    "cut_short": (b'{"features": [', None),
    "empty": (b"", None),
    "trailing_comma": (b'{"bus": {}, "branch": {},}', None),
    # Well-formed text, but a number no double holds: the parser gives up too.
    "number_overflow": (b'{"features": [1e999]}', None),
}


@pytest.mark.parametrize("damage", list(DAMAGED_JSON))
@pytest.mark.parametrize("loader", list(JSON_LOADERS))
def test_json_parse_error_names_the_file(tmp_path, loader, damage):
    load, prefix = JSON_LOADERS[loader]
    content, escaped = DAMAGED_JSON[damage]
    path = tmp_path / "damaged.json"
    path.write_bytes(content)
    with pytest.raises(RuntimeError) as err:
        load(str(path))
    message = str(err.value)
    assert message.startswith(prefix.format(path=path) + "[json.exception.")
    if escaped:
        assert escaped in message


# Every property that keeps text and hands it back as str, with a value that
# may be stored and the same value as bytes with one byte that is not UTF-8.
STORED_TEXT = {
    ("RegionSpec", "region_id"): ("51001", "51001\xe9"),
    ("RegionSpec", "label"): ("Accomack County", "County\xe9"),
    ("GeoJSONLoadConfig", "region_id_property"): ("GEOID", "GEO\xe9"),
    ("GeoJSONLoadConfig", "label_property"): ("NAMELSAD", "NAME\xe9"),
    ("ItdkConfig", "nodes_path"): ("x.nodes", "x\xe9.nodes"),
    ("ItdkConfig", "links_path"): ("x.links", "x\xe9.links"),
    ("ItdkConfig", "nodes_geo_path"): ("x.nodes.geo", "x\xe9.nodes.geo"),
    ("GtfsConfig", "dir"): ("feed", "feed\xe9"),
    ("OSMConfig", "pbf_path"): ("city.osm.pbf", "city\xe9.osm.pbf"),
    ("OSMConfig", "speed_profile"): ({"residential": 30.0}, {"residential\xe9": 30.0}),
    ("CapacityConfig", "per_lane_capacity"): ({"motorway": 2200.0}, {"motorway\xe9": 2200.0}),
    ("CapacityConfig", "default_lanes"): ({"motorway": 2.0}, {"motorway\xe9": 2.0}),
}

# Ways to give text that is not UTF-8, in place of the "\xe9" of each value:
# a Latin-1 byte (also in a bytearray), a sequence cut short, an encoded
# surrogate, an overlong form.
NOT_UTF8 = {
    "latin1": b"\xe9",
    "bytearray": b"\xe9",
    "cut_short": b"\xc3",
    "surrogate": b"\xed\xa0\x80",
    "overlong": b"\xc0\xaf",
}


def as_given(value, how=None):
    """The value as bytes: UTF-8, or with the "\xe9" written as NOT_UTF8[how].
    Dict keys stay bytes (a bytearray cannot be a key)."""
    def encode(text, key=False):
        out = text.encode() if how is None else text.encode().replace("\xe9".encode(), NOT_UTF8[how])
        return bytearray(out) if how == "bytearray" and not key else out
    if isinstance(value, dict):
        return {encode(k, key=True): v for k, v in value.items()}
    return encode(value)


@pytest.mark.parametrize("how", list(NOT_UTF8))
@pytest.mark.parametrize("field", list(STORED_TEXT), ids="{0[0]}.{0[1]}".format)
def test_stored_text_that_is_not_utf8_is_refused(field, how):
    cls, name = field
    good, bad = STORED_TEXT[field]
    obj = getattr(tovrin, cls)()
    setattr(obj, name, good)
    dict_text = "has a key that " if isinstance(good, dict) else ""
    with pytest.raises(ValueError, match=f"^{cls}: {name} {dict_text}is not UTF-8 text$"):
        setattr(obj, name, as_given(bad, how))
    assert getattr(obj, name) == good
    # The same text as UTF-8 bytes is taken and reads back as str.
    setattr(obj, name, as_given(bad))
    assert getattr(obj, name) == bad


def test_every_stored_text_property_is_listed():
    found = set()
    for cls_name in dir(tovrin):
        cls = getattr(tovrin, cls_name)
        if not isinstance(cls, type):
            continue
        for name in dir(cls):
            prop = getattr(cls, name, None)
            if isinstance(prop, property) and prop.fset is not None and "str" in prop.fset.__doc__:
                found.add((cls_name, name))
    assert found == set(STORED_TEXT)


def test_region_text_stays_readable_through_the_assignment(tmp_path):
    g = tovrin.Graph.from_coo(2, [], [], [], [[0.5, 0.5], [5.0, 5.0]])
    r = tovrin.RegionSpec()
    with pytest.raises(ValueError, match="^RegionSpec: region_id is not UTF-8 text$"):
        r.region_id = b"\xff"
    r.region_id, r.label = "Z\xfcrich".encode(), b"Canton"
    r.boundary.vertices = [tovrin.Coord(0, 0), tovrin.Coord(0, 1), tovrin.Coord(1, 1), tovrin.Coord(1, 0)]
    a = tovrin.assign_nodes_to_regions(g, [r])
    # An item of the assignment's list is the record itself: the same check holds.
    with pytest.raises(ValueError, match="^RegionSpec: label is not UTF-8 text$"):
        a.regions[0].label = b"\xe9"
    assert (a.region_id_of(0), a.regions[0].label) == ("Z\xfcrich", "Canton")
    path = str(tmp_path / "a.tvra")
    tovrin.save_region_assignment(a, path)
    b = tovrin.load_region_assignment(path)
    assert [(s.region_id, s.label) for s in b.regions] == [("Z\xfcrich", "Canton")]


@pytest.fixture(scope="module")
def tags():
    data = pathlib.Path(__file__).parent / "data" / "osm" / "helsinki-centre-complete.osm.pbf"
    return tovrin.load_osm_graph_with_metadata(str(data))[1]


@pytest.mark.parametrize("key", [b"\xff", b"highway\xff", bytearray(b"\xc3"), b"no_such_key", "no_such_key"])
def test_metadata_key_not_among_keys(tags, key):
    assert not tags.has(key) and key not in tags and tags.get(key) == []
    with pytest.raises(KeyError) as err:
        tags[key]
    # The key as given: text that decodes as str, other bytes as bytes.
    try:
        expected = bytes(key).decode() if not isinstance(key, str) else key
    except UnicodeDecodeError:
        expected = bytes(key)
    assert err.value.args == (expected,)
    assert tags[b"highway"] == tags["highway"]
