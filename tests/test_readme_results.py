"""What the README says of results: which come back as NumPy arrays, and
that every other sequence is a list."""

import pathlib
import re

import numpy as np

import _tovrin as tv
from conftest import README_TEXT, readme_says

ROOT = pathlib.Path(__file__).resolve().parent.parent
OPENFLIGHTS = ROOT / "data" / "openflights"
HELSINKI = str(ROOT / "tests" / "data" / "osm" / "helsinki-centre-complete.osm.pbf")

def array_results():
    """The module's results shown as NumPy arrays in its signatures."""
    found = set()
    for name in dir(tv):
        obj = getattr(tv, name)
        if not isinstance(obj, type):
            if callable(obj) and re.search(r"->[^\n]*numpy\.ndarray", obj.__doc__ or ""):
                found.add(name)
            continue
        for member, value in vars(obj).items():
            shown = value.fget if isinstance(value, property) else value
            if re.search(r"->[^\n]*numpy\.ndarray", getattr(shown, "__doc__", None) or ""):
                found.add(f"{name}.{member}")
    return found


def small_results():
    """What a few calls return on a small graph, by the name the README gives."""
    g = tv.Graph.from_coo(4, [0, 1, 2, 1, 2, 3], [1, 2, 3, 0, 1, 2], [1.0, 2.0, 1.0, 1.0, 2.0, 1.0],
                          [[49.60, 6.10], [49.61, 6.10], [49.62, 6.10], [49.63, 6.10]])
    ch = tv.build_ch(g)
    index = tv.ShortcutIndex(ch)
    bridges = tv.bridge_edge_info(g)
    fragility = tv.edge_fragility(ch, index, g, tv.EdgeFragilityConfig())
    box = tv.Polygon()
    box.vertices = [tv.Coord(49, 6), tv.Coord(49, 7), tv.Coord(50, 7), tv.Coord(50, 6)]
    geometry = tv.simplify_graph(g).edge_geometry
    betweenness = tv.edge_betweenness(g, tv.BetweennessConfig())
    tags = tv.load_osm_graph_with_metadata(HELSINKI)[1]
    arrays = {
        "`Graph.to_coo()`": g.to_coo()[0], "`Graph.node_coordinates()`": g.node_coordinates(),
        "`CHQuery.distance_matrix`": tv.CHQuery(ch).distance_matrix([0], [3]),
        "`is_bridge` and `cut_size` of `bridge_edge_info`": bridges.cut_size,
        "`fragility_ratio`, `replacement_distance`, `stranded_count` and `is_bridge` of `edge_fragility`":
            fragility.stranded_count,
        "`hazard_edge_probabilities`": tv.hazard_edge_probabilities(g, [(box, 0.5)]),
        "`edge_failure_round`": tv.edge_failure_round(g, [(0, 1)]),
        "`failure_sequence_from_probabilities`": tv.failure_sequence_from_probabilities([0.5] * 6, 6, 2, 1, False),
        "`NetworkDisruption.stranded_round`":
            tv.network_disruption(g, tv.edge_failure_round(g, [(0, 1)])).stranded_round,
        "`offsets`, `points` and `polyline` of `EdgeGeometry`": geometry.points,
    }
    lists = {
        "the scores of `edge_betweenness`": betweenness.edge_scores,
        "`capacity_weighted_importance`": tv.capacity_weighted_importance(betweenness, [1.0] * 6),
        "the capacities of the network loaders": tv.load_openflights_network(str(OPENFLIGHTS / "airports.dat"),
                                                                             str(OPENFLIGHTS / "routes.dat"))[1],
        "`estimate_capacity`": tv.estimate_capacity(tags),
        "paths": tv.CHQuery(ch).route(0, 3).path,
        "the records of `batch_fragility`": tv.batch_fragility(ch, index, g, [(0, 3)]),
        "the columns of `EdgeMetadata`": tags.get("highway"),
    }
    return arrays, lists


def test_results_come_back_as_the_readme_says():
    readme_says("Results come back as NumPy arrays in these places only:")
    readme_says("Every other sequence is a Python list, however long:")
    arrays, lists = small_results()
    for words, value in arrays.items():
        readme_says(words)
        assert isinstance(value, np.ndarray), words
    for words, value in lists.items():
        readme_says(words)
        assert type(value) is list, words
    # Every array result of the module is among those the README names, a
    # record's by its class or by a call that returns it.
    named = README_TEXT.split("Results come back as NumPy arrays in these places only:")[1].split("Every other")[0]
    for result in array_results():
        owner, _, member = result.rpartition(".")
        owners = {owner} | {name for name in dir(tv) if callable(getattr(tv, name)) and re.search(
            rf"-> _tovrin\.{owner}\b", getattr(tv, name).__doc__ or "")}
        assert f"`{result}" in named or (f"`{member}`" in named and any(f"`{o}`" in named for o in owners)), result
