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
