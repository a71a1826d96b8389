"""The paths readers and writers accept.

Every reader and writer refuses a path with an embedded NUL byte: the C
library would stop at the NUL and read or write another file, as
'dir/nul\\0byte' would name 'dir/nul'. Readers also refuse what is not a
regular file (or a pipe), and report a read that fails, naming the path.
"""

import os
import subprocess
import sys

import pytest

import _tovrin as tv
from oracles import error_probe


def small():
    g = tv.make_grid_graph(3, 3)
    return g, tv.build_ch(g)


CALLS = {
    "Graph.save": lambda p: small()[0].save(p),
    "Graph.load": lambda p: tv.Graph.load(p),
    "CH.save": lambda p: small()[1].save(p),
    "CH.load": lambda p: tv.CH.load(p),
    "Graph.from_csv": lambda p: tv.Graph.from_csv(p),
    "write_fragility_jsonl": lambda p: tv.write_fragility_jsonl([], [], p),
}


@pytest.mark.parametrize("name", list(CALLS))
def test_embedded_nul_is_refused_and_nothing_is_touched(tmp_path, name):
    cut = tmp_path / "nul"
    # A reader must not fall back on the file the cut path names.
    cut.write_text("source,target,weight\na,b,1\n")
    before = cut.read_bytes()
    with pytest.raises(ValueError, match="^path: embedded null byte$"):
        CALLS[name](str(cut) + "\0byte")
    assert cut.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["nul"]


# --- readers take regular files (and pipes) only ------------------------------
# A directory opens but reads nothing, so a table came out silently empty; a
# device such as /dev/zero never ends. Each case runs in its own interpreter
# under a memory cap, so a reader that still swallows /dev/zero fails one case
# instead of taking the machine's memory.

COMPANIONS = {
    "airports.dat": '1,"A","C","K","AAA","AAAA",10.0,20.0\n',
    "routes.dat": "",
    "x.nodes": "node N1:  10.0.0.1\nnode N2:  10.0.0.2\n",
    "x.links": "link L1:  N1 N2\n",
    "x.nodes.geo": "node.geo N1:\tEU\tDE\tHE\tFrankfurt\t50.1\t8.7\n",
    "feed/stops.txt": "stop_id,stop_lat,stop_lon\nA,10,20\nB,11,21\n",
    "feed/routes.txt": "route_id,route_type\nR,1\n",
    "feed/trips.txt": "trip_id,route_id\nT,R\n",
    "feed/frequencies.txt": "trip_id,headway_secs\nT,600\n",
    "feed/stop_times.txt": "trip_id,stop_id,stop_sequence\nT,A,1\nT,B,2\n",
}

SETUP = """
    import os, resource
    if not os.environ.get("TOVRIN_SANITIZED"):
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    import numpy as np
    import _tovrin as tv
    D = {d!r}
    def p(name):
        return os.path.join(D, name)
    def gtfs():
        c = tv.GtfsConfig()
        c.dir = p("feed")
        return tv.load_gtfs_network(c)
    def caida():
        c = tv.ItdkConfig()
        c.nodes_path, c.links_path, c.nodes_geo_path = p("x.nodes"), p("x.links"), p("x.nodes.geo")
        return tv.load_caida_itdk(c)
    def srtm():
        none = np.zeros(0, dtype=np.uint32)
        g = tv.Graph.from_coo(1, none, none, np.zeros(0), coords=np.array([[37.5, -122.5]]))
        return tv.load_srtm_elevation(g, p("tiles"))
    def summary(result):
        if isinstance(result, list):
            return [(r.region_id, r.label, [(c.lat, c.lon) for c in r.boundary.vertices]) for r in result]
        return [a.tolist() for a in result[0].to_coo()], result[1:]
"""

OPEN = "Cannot open file for reading: "
READ = "Failed to read file: "

# reader -> (the file it is given, the call, its open error, its read error)
READERS = {
    "Graph.load": ("g.tvrl", "tv.Graph.load(p('g.tvrl'))", OPEN, READ),
    "CH.load": ("h.tvch", "tv.CH.load(p('h.tvch'))", OPEN, READ),
    "Graph.from_csv": ("e.csv", "tv.Graph.from_csv(p('e.csv'))", "Cannot open CSV file: ", "Failed to read CSV file: "),
    "load_region_assignment": ("r.tvra", "tv.load_region_assignment(p('r.tvra'))", "Cannot open for reading: ", READ),
    "load_elevation": ("e.telv", "tv.load_elevation(p('e.telv'))", OPEN, READ),
    "load_srtm_elevation": ("tiles/N37W123.hgt", "srtm()", "Cannot open HGT file: ", "Unexpected HGT file size: "),
    "load_regions_geojson": ("b.geojson", "tv.load_regions_geojson(p('b.geojson'))", "Cannot open GeoJSON file: ",
                             READ),
    "load_tiger_states": ("s.geojson", "tv.load_tiger_states(p('s.geojson'))", "Cannot open GeoJSON file: ", READ),
    "load_gridsfm_network": ("m.json", "tv.load_gridsfm_network(p('m.json'))", "Cannot open GridSFM model file: ",
                             READ),
    "load_opfdata_graph": ("o.json", "tv.load_opfdata_graph(p('o.json'))", "OPFData: cannot open file: ", READ),
    "openflights:airports": ("airports.dat", "tv.load_openflights_network(p('airports.dat'), p('routes.dat'))",
                             "Cannot open OpenFlights airports file: ", READ),
    "openflights:routes": ("routes.dat", "tv.load_openflights_network_ex(p('airports.dat'), p('routes.dat'))",
                           "Cannot open OpenFlights routes file: ", READ),
    "caida:nodes": ("x.nodes", "caida()", "Cannot open CAIDA ITDK .nodes file: ", READ),
    "caida:links": ("x.links", "caida()", "Cannot open CAIDA ITDK .links file: ", READ),
    "caida:nodes.geo": ("x.nodes.geo", "caida()", "Cannot open CAIDA ITDK .nodes.geo file: ", READ),
    "gtfs:stops.txt": ("feed/stops.txt", "gtfs()", "GTFS: cannot open required file: ", READ),
    "gtfs:routes.txt": ("feed/routes.txt", "gtfs()", "GTFS: cannot open required file: ", READ),
    "gtfs:trips.txt": ("feed/trips.txt", "gtfs()", "GTFS: cannot open required file: ", READ),
    "gtfs:frequencies.txt": ("feed/frequencies.txt", "gtfs()", "GTFS: cannot open optional file: ", READ),
    "gtfs:stop_times.txt": ("feed/stop_times.txt", "gtfs()", "GTFS: cannot open required file: ", READ),
}


def companions(tmp_path):
    (tmp_path / "feed").mkdir()
    (tmp_path / "tiles").mkdir()
    for name, text in COMPANIONS.items():
        (tmp_path / name).write_text(text)


# What stands at the reader's path, made by the test, and which of the
# reader's errors it must raise.
KINDS = {
    "directory": (lambda path: path.mkdir(), "open"),
    "device": (lambda path: path.symlink_to("/dev/zero"), "open"),
    # A regular file whose reads fail: the process's own memory at address 0.
    "failing_read": (lambda path: path.symlink_to("/proc/self/mem"), "read"),
}


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("reader", list(READERS))
def test_reader_refuses_what_is_not_a_regular_file(isolated, tmp_path, reader, kind):
    if kind != "directory" and not os.path.exists("/proc/self/mem"):
        pytest.skip("needs /dev/zero and /proc/self/mem")
    name, call, open_error, read_error = READERS[reader]
    make, error = KINDS[kind]
    companions(tmp_path)
    bad = tmp_path / name
    if bad.exists():
        bad.unlink()
    make(bad)
    proc = isolated(error_probe(SETUP.format(d=str(tmp_path)), call), timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"RuntimeError {open_error if error == 'open' else read_error}{bad}\n"


@pytest.mark.parametrize("name, call, arcs", [("feed/frequencies.txt", "gtfs()", 1), ("x.nodes.geo", "caida()", 2)])
def test_missing_optional_file_stays_absent(isolated, tmp_path, name, call, arcs):
    companions(tmp_path)
    (tmp_path / name).unlink()
    proc = isolated(error_probe(SETUP.format(d=str(tmp_path)), f"print({call}[0].edge_count)"), timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == f"{arcs}\n"


@pytest.mark.parametrize("reader", ["openflights:airports", "load_regions_geojson", "caida:links",
                                    "gtfs:stop_times.txt"])
def test_reader_takes_a_pipe(isolated, tmp_path, reader):
    """A file streamed in through a named pipe reads as the file itself."""
    if not hasattr(os, "mkfifo"):
        pytest.skip("needs FIFOs")
    name, call, *_ = READERS[reader]
    companions(tmp_path)
    path = tmp_path / name
    if not path.exists():
        path.write_text('{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {}, '
                        '"geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}}]}')
    code = error_probe(SETUP.format(d=str(tmp_path)), f"print(summary({call}))")
    from_file = isolated(code, timeout=60)
    source = tmp_path / "source"
    path.rename(source)
    os.mkfifo(path)
    # The reader holds the interpreter lock, so the writer is another process.
    copy = "import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read())"
    writer = subprocess.Popen([sys.executable, "-c", copy, str(source), str(path)])
    try:
        from_pipe = isolated(code, timeout=60)
    finally:
        writer.wait(timeout=60)
    assert from_file.returncode == 0 and from_pipe.returncode == 0, from_pipe.stderr
    assert from_pipe.stdout == from_file.stdout
    assert "Error" not in from_file.stdout


@pytest.mark.parametrize("name", ["roads.opl", "roads.osm.pbf", "roads.osm"])
@pytest.mark.parametrize("kind", ["directory", "device", "failing_read"])
@pytest.mark.parametrize("loader", ["load_osm_graph", "load_osm_graph_with_metadata"])
def test_osm_loader_refuses_what_is_not_a_regular_file(isolated, tmp_path, loader, kind, name):
    if kind != "directory" and not os.path.exists("/proc/self/mem"):
        pytest.skip("needs /dev/zero and /proc/self/mem")
    bad = tmp_path / name
    KINDS[kind][0](bad)
    call = f"tv.{loader}({str(bad)!r}" + (", {'residential': 30.0})" if loader == "load_osm_graph" else ")")
    proc = isolated(error_probe(SETUP.format(d=str(tmp_path)), call), timeout=60)
    assert proc.returncode == 0, proc.stderr
    prefix = f"RuntimeError {loader}: cannot read OSM file '{bad}': "
    assert proc.stdout.startswith(prefix), proc.stdout
    if kind != "failing_read":
        assert proc.stdout == prefix + "Not a regular file or pipe\n"
