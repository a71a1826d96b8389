"""Messages and text that quote bytes of a damaged file reach Python as valid str."""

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
