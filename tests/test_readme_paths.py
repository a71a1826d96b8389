"""What the README says of paths: a str or bytes, never a path object."""

import re

import pytest

import _tovrin as tv
from conftest import outcome, readme_says

def grid():
    return tv.make_grid_graph(2, 2)


# Every call that takes a path, with the path as its only varying argument.
PATH_CALLS = {
    "Graph.save": lambda p: grid().save(p),
    "Graph.load": lambda p: tv.Graph.load(p),
    "Graph.from_csv": lambda p: tv.Graph.from_csv(p),
    "CH.save": lambda p: tv.build_ch(grid()).save(p),
    "CH.load": lambda p: tv.CH.load(p),
    "save_elevation": lambda p: tv.save_elevation(tv.elevation_from_array([1.0, 2.0]), p),
    "load_elevation": lambda p: tv.load_elevation(p),
    "load_srtm_elevation": lambda p: tv.load_srtm_elevation(grid(), p),
    "save_region_assignment": lambda p: tv.save_region_assignment(
        tv.assign_nodes_to_regions(tv.Graph.from_coo(0, [], [], []), []), p),
    "load_region_assignment": lambda p: tv.load_region_assignment(p),
    "load_regions_geojson": lambda p: tv.load_regions_geojson(p),
    "load_tiger_cbsas": lambda p: tv.load_tiger_cbsas(p),
    "load_tiger_counties": lambda p: tv.load_tiger_counties(p),
    "load_tiger_places": lambda p: tv.load_tiger_places(p),
    "load_tiger_states": lambda p: tv.load_tiger_states(p),
    "load_tiger_urban_areas": lambda p: tv.load_tiger_urban_areas(p),
    "load_gridsfm_network": lambda p: tv.load_gridsfm_network(p),
    "load_opfdata_graph": lambda p: tv.load_opfdata_graph(p),
    "load_openflights_network": lambda p: tv.load_openflights_network(p, p),
    "load_openflights_network_ex": lambda p: tv.load_openflights_network_ex(p, p),
    "load_osm_graph": lambda p: tv.load_osm_graph(p, {"residential": 30.0}),
    "load_osm_graph_with_metadata": lambda p: tv.load_osm_graph_with_metadata(p),
    "write_fragility_jsonl": lambda p: tv.write_fragility_jsonl([], [], p),
}

PATH_PROPERTIES = [(tv.GtfsConfig, "dir"), (tv.ItdkConfig, "nodes_path"), (tv.ItdkConfig, "links_path"),
                   (tv.ItdkConfig, "nodes_geo_path"), (tv.OSMConfig, "pbf_path")]


def path_arguments():
    """Every function and method of the module with an argument whose name
    says it is a path or a folder, from the signatures the module shows."""
    found = set()
    for name in dir(tv):
        obj = getattr(tv, name)
        members = [(name + "." + m, getattr(obj, m)) for m in vars(obj)] if isinstance(obj, type) else [(name, obj)]
        for full, member in members:
            if callable(member) and re.search(r"\w*(path|dir)\w*: str", getattr(member, "__doc__", None) or ""):
                found.add(full)
    return found


def test_the_path_calls_are_all_walked():
    assert path_arguments() == set(PATH_CALLS)


@pytest.mark.parametrize("name", list(PATH_CALLS))
def test_a_path_is_a_str_or_bytes_not_a_path_object(tmp_path, name):
    readme_says("is a `str` or `bytes`, never a `pathlib.Path` or other path object, which matches no signature "
                "(`TypeError`, \"incompatible function arguments\"): give `str(path)`")
    readme_says("Their paths are `str` or `bytes` (`str(path)` for a `pathlib.Path`).")
    path = tmp_path / "missing"
    refused = outcome(lambda: PATH_CALLS[name](path))
    assert refused[:2] == ["error", "TypeError"] and "incompatible function arguments" in refused[2]
    # The same path as text reaches the call: a writer writes, a reader finds
    # nothing there; as bytes it does the same.
    as_text = outcome(lambda: PATH_CALLS[name](str(path)))
    made = path.exists()
    if path.is_dir():
        path.rmdir()
    elif made:
        path.unlink()
    assert as_text[0] == "value" if made else as_text[1] == "RuntimeError" and str(path) in as_text[2]
    assert outcome(lambda: PATH_CALLS[name](bytes(path))) == as_text
    assert path.exists() == made


@pytest.mark.parametrize("cls, field", PATH_PROPERTIES, ids=[f"{c.__name__}.{f}" for c, f in PATH_PROPERTIES])
def test_a_configured_path_is_a_str_or_bytes(tmp_path, cls, field):
    readme_says("or to a configuration's path property (`GtfsConfig.dir`, the paths of `ItdkConfig` and "
                "`OSMConfig`), is a `str` or `bytes`, never a `pathlib.Path` or other path object")
    config = cls()
    refused = outcome(lambda: setattr(config, field, tmp_path))
    assert refused[:2] == ["error", "TypeError"] and "incompatible function arguments" in refused[2]
    setattr(config, field, str(tmp_path))
    assert getattr(config, field) == str(tmp_path)
    setattr(config, field, bytes(tmp_path))
    assert getattr(config, field) == str(tmp_path)


def test_a_non_utf8_path_is_opened_as_given(tmp_path):
    readme_says("A path passed straight to a loader is opened as given, bytes that are not UTF-8 included.")
    path = bytes(tmp_path) + b"/\xff.tvrl"
    grid().save(path)
    assert (tmp_path / "\udcff.tvrl").exists()  # how Python names those bytes
    assert tv.Graph.load(path).to_coo()[1].tolist() == grid().to_coo()[1].tolist()

