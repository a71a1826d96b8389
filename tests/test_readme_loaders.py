"""What the README says the builders and loaders make of their input: the
labels and short lines of a CSV file, NetworkX edges, swapped OpenFlights
files, GTFS trips and windows, the two OpenStreetMap loaders and clipped
extracts."""

import math
import pathlib
import shutil
import subprocess
import tomllib

import networkx as nx
import numpy as np
import osmium
import pytest
from packaging.requirements import Requirement

import _tovrin as tv
from conftest import outcome, readme_says

ROOT = pathlib.Path(__file__).resolve().parent.parent
OPENFLIGHTS = ROOT / "data" / "openflights"
HELSINKI = str(ROOT / "tests" / "data" / "osm" / "helsinki-centre-complete.osm.pbf")

def csv_graph(tmp_path, lines):
    path = tmp_path / "edges.csv"
    path.write_text("source,target,weight\n" + "".join(line + "\n" for line in lines))
    g = tv.Graph.from_csv(str(path))
    return [g.node_count] + [a.tolist() for a in g.to_coo()]


CSV_CLAIMS = [
    ("Node labels are text, numbered from 0 in the order they first appear, and no map back to them is kept: from "
     "the lines `1,2,5` and `0,1,1`, label 1 is node 0, label 2 node 1 and label 0 node 2",
     ["1,2,5", "0,1,1"], ["value", [3, [0, 2], [1, 0], [5.0, 1.0]]]),
    ("A line with too few fields to reach every named column is skipped without a word, `0,1,` among them (a "
     "trailing comma adds no field", ["0,1,", "0,1", "7", "", "3,4,2"], ["value", [2, [0], [1], [2.0]]]),
    ("`0,1,,` has an empty weight and raises `ValueError`", ["0,1,,"],
     ["error", "ValueError", "from_csv: line 2: invalid stod argument"]),
    ("a weight is read as the number it begins with, so `2.5km` reads as 2.5", ["0,1,2.5km"],
     ["value", [2, [0], [1], [2.5]]]),
    ("spaces around them are trimmed", [" 07 , 7 ,1"], ["value", [2, [0], [1], [1.0]]]),
    ("one between 0 and the smallest normal double (`1e-310`) is the nearest double, subnormal or 0",
     ["0,1,1e-310", "1,2,4.9e-324", "2,3,1e-400"], ["value", [4, [0, 1, 2], [1, 2, 3], [1e-310, 5e-324, 0.0]]]),
    ("only one too large for a double raises `IndexError` (`from_csv: line 3: stod argument out of range`)",
     ["0,1,1", "1,2,1e999"], ["error", "IndexError", "from_csv: line 3: stod argument out of range"]),
]


@pytest.mark.parametrize("words, lines, expected", CSV_CLAIMS, ids=[c[0][:40] for c in CSV_CLAIMS])
def test_from_csv_reads_as_the_readme_says(tmp_path, words, lines, expected):
    readme_says(words)
    assert outcome(lambda: csv_graph(tmp_path, lines)) == expected


def test_labels_read_by_numpy_stay_node_ids(tmp_path):
    readme_says("To keep numeric labels as node ids, read the columns with NumPy and build the graph with "
                "`Graph.from_coo`.")
    readme_says("so `dijkstra_pair(g, 0, 2)` is `inf` (from label 1 to label 0), not the 6 from label 0 to label 2")
    path = tmp_path / "links.csv"
    path.write_text("source,target,weight\n1,2,5\n0,1,1\n")
    assert tv.dijkstra_pair(tv.Graph.from_csv(str(path)), 0, 2) == math.inf
    src, dst, w = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2, unpack=True)
    assert tv.dijkstra_pair(tv.Graph.from_coo(3, src, dst, w), 0, 2) == 6.0


def test_networkx_edges_with_weights_build_the_same_distances():
    readme_says("`Graph.from_edges(num_nodes, edges)` takes a list of (source, target, weight) triples: from a "
                "NetworkX graph whose nodes are the ints 0 to n - 1 (`nx.convert_node_labels_to_integers` makes them "
                "so), `list(G.edges(data=\"weight\", default=1.0))`, after `G.to_directed()` for roads open both "
                "ways")
    rng = np.random.default_rng(5)
    roads = nx.convert_node_labels_to_integers(nx.relabel_nodes(nx.gnm_random_graph(40, 90, seed=5), str))
    for u, v in list(roads.edges)[::2]:
        roads[u][v]["weight"] = float(rng.integers(1, 9))  # the others weigh 1.0
    g = tv.Graph.from_edges(roads.number_of_nodes(),
                            list(roads.to_directed().edges(data="weight", default=1.0)))
    assert g.edge_count == 2 * roads.number_of_edges()
    for source in (0, 17):
        expected = nx.single_source_dijkstra_path_length(roads, source)
        assert {t: tv.dijkstra_pair(g, source, t) for t in expected} == expected


def test_networkx_edges_without_weights_are_refused():
    readme_says("`list(G.edges())`, without weights, raises `IndexError`, and the edge view itself, not a list, "
                "matches no signature (`TypeError`).")
    roads = nx.path_graph(3)
    assert outcome(lambda: tv.Graph.from_edges(3, list(roads.edges())))[:2] == ["error", "IndexError"]
    assert outcome(lambda: tv.Graph.from_edges(3, roads.edges(data="weight", default=1.0)))[:2] == [
        "error", "TypeError"]


# --- network loaders ----------------------------------------------------------

def test_openflights_files_swapped_give_an_empty_network():
    readme_says("Files from which no row is kept give an empty network with no error: with the two files swapped "
                "(routes first), `(Graph(nodes=0, edges=0), [])`.")
    airports, routes = str(OPENFLIGHTS / "airports.dat"), str(OPENFLIGHTS / "routes.dat")
    assert repr(tv.load_openflights_network(routes, airports)) == "(Graph(nodes=0, edges=0), [])"
    assert repr(tv.load_openflights_network_ex(routes, airports)) == "(Graph(nodes=0, edges=0), [], [])"


def gtfs(tmp_path, stop_times, window_hours=18.0):
    feed = tmp_path / "feed"
    feed.mkdir(exist_ok=True)
    (feed / "stops.txt").write_text("stop_id,stop_lat,stop_lon\nA,10,20\nB,11,21\n")
    (feed / "routes.txt").write_text("route_id,route_type\nR,3\n")
    (feed / "trips.txt").write_text("trip_id,route_id\nT,R\n")
    (feed / "stop_times.txt").write_text("trip_id,arrival_time,departure_time,stop_id,stop_sequence\n" + stop_times)
    config = tv.GtfsConfig()
    config.dir = str(feed)
    config.window_hours = window_hours
    g, capacity = tv.load_gtfs_network(config)
    return [a.tolist() for a in g.to_coo()] + [capacity]


def test_gtfs_stop_served_twice_in_a_row_adds_no_arc(tmp_path):
    readme_says("A trip that serves one stop twice in a row adds no arc for that step (no self-loop); its next arc "
                "leaves from the second visit.")
    arcs = gtfs(tmp_path, "T,08:00:00,08:00:00,A,1\nT,08:02:00,08:03:00,A,2\nT,08:10:00,08:10:00,B,3\n")
    assert arcs == [[0], [1], [420.0], [pytest.approx(60 / 18)]]


@pytest.mark.parametrize("window_hours", [0.0, -3.0, -math.inf, math.nan])
def test_gtfs_window_of_no_length_counts_as_18(tmp_path, window_hours):
    readme_says("a `window_hours` of 0, below 0 or NaN counts as 18")
    stop_times = "T,08:00:00,08:00:00,A,1\nT,08:05:00,08:05:00,B,2\n"
    assert gtfs(tmp_path, stop_times, window_hours) == gtfs(tmp_path, stop_times, 18.0)
    assert gtfs(tmp_path, stop_times, 18.0)[3] == [pytest.approx(60 / 18)]


def test_osm_loaders_take_what_the_readme_says():
    readme_says("`load_osm_graph(path, speed_profile)` must be given its speed table and returns the graph alone, "
                "every two-way road as an arc in each direction; `load_osm_graph_with_metadata(path, "
                "speed_profile=SpeedProfile.car(), bidirectional=True)` returns `(Graph, EdgeMetadata)` and is the "
                "one that takes `bidirectional`.")
    car = tv.SpeedProfile.car()
    assert outcome(lambda: tv.load_osm_graph(HELSINKI))[:2] == ["error", "TypeError"]
    for refused in (lambda: tv.load_osm_graph(HELSINKI, car, False),
                    lambda: tv.load_osm_graph(HELSINKI, car, bidirectional=False)):
        assert outcome(refused)[:2] == ["error", "TypeError"]
    alone = tv.load_osm_graph(HELSINKI, car)
    both, tags = tv.load_osm_graph_with_metadata(HELSINKI)
    one_way, _ = tv.load_osm_graph_with_metadata(HELSINKI, bidirectional=False)
    assert isinstance(alone, tv.Graph) and isinstance(tags, tv.EdgeMetadata)
    assert [a.tolist() for a in alone.to_coo()] == [a.tolist() for a in both.to_coo()]
    assert one_way.node_count == both.node_count and one_way.edge_count < both.edge_count


MISSING_NODES = "location for one or more nodes not found in node location index"
BOX = "24.94,60.168,24.948,60.175"


@pytest.mark.skipif(shutil.which("osmium") is None, reason="osmium-tool is not installed")
def test_the_test_extra_asks_for_a_pyosmium_with_what_the_readme_uses():
    # pyosmium has had FileProcessor since 4.0: an older one that the extra
    # let in would fail on the README's recipe.
    readme_says("pyosmium 4.0 or later, the first with `osmium.FileProcessor`")
    readme_says("for way in osmium.FileProcessor(path).with_locations():")
    extra = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["optional-dependencies"]["test"]
    [wanted] = [r for r in map(Requirement, extra) if r.name == "osmium"]
    assert not any(wanted.specifier.contains(v) for v in ("3.7.0", "3.7.9", "3.99"))
    assert wanted.specifier.contains("4.0.0") and hasattr(osmium, "FileProcessor")


def test_complete_ways_mends_only_a_cut_from_a_complete_file(tmp_path):
    readme_says("cut extracts with `osmium extract --strategy complete_ways` to keep whole ways. That works only "
                "when cutting from a file that holds every node of its ways (a whole country or region as "
                "published): an extract that was already clipped, as some packages ship them, still lacks those "
                "nodes and fails however it is cut again.")

    def cut(source, strategy, name):
        out = tmp_path / name
        subprocess.run(["osmium", "extract", "-b", BOX, "-s", strategy, str(source), "-o", str(out)], check=True,
                       capture_output=True)
        return outcome(lambda: tv.load_osm_graph_with_metadata(str(out))[0].edge_count)

    clipped = cut(HELSINKI, "simple", "clipped.osm.pbf")
    assert clipped == ["error", "RuntimeError", MISSING_NODES]
    assert cut(HELSINKI, "complete_ways", "whole-ways.osm.pbf")[0] == "value"
    assert cut(tmp_path / "clipped.osm.pbf", "complete_ways", "again.osm.pbf") == clipped

