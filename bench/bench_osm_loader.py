"""load_osm_graph_with_metadata against a pyosmium handler that builds the same
arcs, on a generated 1000 x 1000 grid (PBF) and on the complete Helsinki extract.

Run: PYTHONPATH=build-NAME:python python bench/bench_osm_loader.py
Needs the `osmium` command (Debian osmium-tool) to turn the grid's OPL into PBF,
and pyosmium (`pip install osmium`); pyrosm and osmnx are extra columns when
they are installed. Target: at least 5x faster than the pyosmium handler, with
equal node and arc counts and equal sorted arc lists. Peak memory is the growth
of the peak resident set of a fresh process over the load, per million arcs.
"""

import math
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import numpy as np

import _tovrin
from common import best_of, timed

ROOT = pathlib.Path(__file__).resolve().parent.parent
HELSINKI = ROOT / "tests" / "data" / "osm" / "helsinki-centre-complete.osm.pbf"
SIDE = 1000
KEPT = ("bridge", "highway", "lanes", "maxspeed", "name", "ref", "surface", "tunnel")


def write_grid_pbf(folder):
    """SIDE x SIDE nodes 100 m apart; one way per row and per column, mostly
    residential, every tenth a primary road, every seventh column one-way."""
    lines = [f"n{r * SIDE + c + 1} x{24.0 + c * 0.0018:.7f} y{60.0 + r * 0.0009:.7f}"
             for r in range(SIDE) for c in range(SIDE)]
    for r in range(SIDE):
        cls = "primary" if r % 10 == 0 else "residential"
        refs = ",".join(f"n{r * SIDE + c + 1}" for c in range(SIDE))
        lines.append(f"w{r + 1} Thighway={cls},name=Row%20%{r},lanes=2 N{refs}")
    for c in range(SIDE):
        oneway = ",oneway=yes" if c % 7 == 0 else ""
        refs = ",".join(f"n{r * SIDE + c + 1}" for r in range(SIDE))
        lines.append(f"w{SIDE + c + 1} Thighway=residential,name=Column%20%{c}{oneway} N{refs}")
    opl = os.path.join(folder, "grid.opl")
    with open(opl, "w") as f:
        f.write("\n".join(lines) + "\n")
    pbf = os.path.join(folder, "grid.osm.pbf")
    subprocess.run(["osmium", "cat", "-O", opl, "-o", pbf], check=True, capture_output=True)
    return pbf


def travel(tags):
    """The loader's one-way rules: "forward", "backward" (oneway=-1, against the
    drawing direction) or "both"."""
    oneway = tags.get("oneway")
    if oneway == "-1":
        return "backward"
    if oneway in ("yes", "1", "true") or tags.get("highway") in ("motorway", "motorway_link"):
        return "forward"
    if tags.get("junction") in ("roundabout", "circular") and oneway != "no":
        return "forward"
    return "both"


def pyosmium_arcs(path, speeds, bidirectional=True):
    """The same graph with pyosmium: nodes numbered on first sight, haversine
    lengths, the one-way rules, the kept tags of every arc, CSR by a stable sort."""
    import osmium

    class Roads(osmium.SimpleHandler):
        def __init__(self):
            super().__init__()
            self.index, self.lat, self.lon = {}, [], []
            self.src, self.dst, self.w, self.tags = [], [], [], []

        def number(self, ref, loc):
            i = self.index.get(ref)
            if i is None:
                i = self.index[ref] = len(self.lat)
                self.lat.append(loc.lat)
                self.lon.append(loc.lon)
            return i

        def way(self, way):
            tags = way.tags
            highway = tags.get("highway")
            speed = speeds.get(highway) if highway is not None else None
            if speed is None:
                return
            direction = travel(tags)
            forward = direction != "backward"
            backward = direction == "backward" or (direction == "both" and bidirectional)
            kept = {k: tags.get(k) for k in KEPT if k in tags}
            nodes = way.nodes
            prev = None
            for i in range(len(nodes) - 1):
                a, b = nodes[i], nodes[i + 1]
                la, lb = a.location, b.location
                if not (la.valid() and lb.valid()):
                    prev = None
                    continue
                ia = prev if prev is not None else self.number(a.ref, la)
                ib = prev = self.number(b.ref, lb)
                p1, p2 = math.radians(la.lat), math.radians(lb.lat)
                h = (math.sin((p2 - p1) / 2) ** 2
                     + math.cos(p1) * math.cos(p2) * math.sin(math.radians(lb.lon - la.lon) / 2) ** 2)
                seconds = math.inf if speed == 0 else 12742000.0 * math.asin(math.sqrt(h)) / (speed / 3.6)
                if forward:
                    self.src.append(ia)
                    self.dst.append(ib)
                    self.w.append(seconds)
                    self.tags.append(kept)
                if backward:
                    self.src.append(ib)
                    self.dst.append(ia)
                    self.w.append(seconds)
                    self.tags.append(kept)

    h = Roads()
    h.apply_file(str(path), locations=True, idx="flex_mem")
    src = np.array(h.src, dtype=np.uint32)
    order = np.argsort(src, kind="stable")
    offsets = np.zeros(len(h.lat) + 1, dtype=np.uint32)
    np.cumsum(np.bincount(src, minlength=len(h.lat)), out=offsets[1:])
    targets = np.array(h.dst, dtype=np.uint32)[order]
    weights = np.array(h.w)[order]
    columns = {k: [h.tags[i].get(k, "") for i in order.tolist()] for k in KEPT}
    return len(h.lat), src[order], targets, weights, offsets, columns


def pyosmium_read_only(path):
    """The floor of any pyosmium handler: the same read and location index, no work per way."""
    import osmium

    class Nothing(osmium.SimpleHandler):
        def way(self, way):
            pass

    Nothing().apply_file(str(path), locations=True, idx="flex_mem")


def sorted_arcs(src, dst, w):
    order = np.lexsort((w, dst, src))
    return src[order], dst[order], w[order]


def check_same(ours, theirs):
    graph, _ = ours
    n, src, dst, w, _, _ = theirs
    assert graph.node_count == n, (graph.node_count, n)
    assert graph.edge_count == len(src), (graph.edge_count, len(src))
    a, b = sorted_arcs(*graph.to_coo()), sorted_arcs(src.astype(np.uint32), dst, w)
    assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1])
    assert np.allclose(a[2], b[2], rtol=1e-9, atol=0)


# VmHWM, not ru_maxrss: Linux carries a parent's ru_maxrss over exec into the child.
PEAK = """
import sys
sys.path[:0] = {paths!r}
{setup}
def hwm_kb():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
base = hwm_kb()
result = {call}
print((hwm_kb() - base) / 1024.0)
"""


def peak_mb(setup, call):
    """Growth of the peak resident set (MB) of a fresh interpreter over one call (Linux)."""
    code = PEAK.format(paths=[os.path.dirname(os.path.abspath(__file__))] + sys.path, setup=setup, call=call)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], check=True, capture_output=True, text=True)
    return float(out.stdout.strip().splitlines()[-1])


def extra_columns(path, xml_path):
    """pyrosm and osmnx timings, or the reason they are missing."""
    out = {}
    try:
        from pyrosm import OSM

        (_, edges), t = timed(lambda: OSM(str(path)).get_network(network_type="driving", nodes=True))
        out["pyrosm get_network"] = (t, f"{len(edges)} edges")
    except Exception as e:  # an optional column: any failure is a reason, not an error
        out["pyrosm get_network"] = (None, f"{type(e).__name__}: {e}"[:80])
    if xml_path is None:
        out["osmnx graph_from_xml"] = (None, "skipped at this size")
        return out
    try:
        import osmnx

        g, t = timed(lambda: osmnx.graph_from_xml(xml_path, simplify=False, retain_all=True))
        out["osmnx graph_from_xml"] = (t, f"{g.number_of_edges()} edges")
    except Exception as e:
        out["osmnx graph_from_xml"] = (None, f"{type(e).__name__}: {e}"[:80])
    return out


def run(name, path, xml_path, slow_repeat):
    speeds = _tovrin.SpeedProfile.car()
    t_meta, ours = best_of(lambda: _tovrin.load_osm_graph_with_metadata(str(path)), 3)
    t_plain, plain = best_of(lambda: _tovrin.load_osm_graph(str(path), speeds), 3)
    t_osmium, theirs = best_of(lambda: pyosmium_arcs(path, speeds), slow_repeat)
    t_floor, _ = best_of(lambda: pyosmium_read_only(path), slow_repeat)
    check_same(ours, theirs)
    assert np.array_equal(plain.to_coo()[2], ours[0].to_coo()[2])
    arcs = ours[0].edge_count

    setup = "import _tovrin"
    mem_meta = peak_mb(setup, f"_tovrin.load_osm_graph_with_metadata({str(path)!r})")
    mem_plain = peak_mb(setup, f"_tovrin.load_osm_graph({str(path)!r}, _tovrin.SpeedProfile.car())")
    mem_osmium = peak_mb("import _tovrin, bench_osm_loader as b",
                         f"b.pyosmium_arcs({str(path)!r}, _tovrin.SpeedProfile.car())")
    per_m = 1e6 / arcs

    print(f"\n{name}: {ours[0]!r}, metadata keys {ours[1].keys}")
    print(f"  {'loader':34s} {'time':>10s} {'peak MB':>9s} {'per M arcs':>11s}")
    for label, t, mem in [("tovrin load_osm_graph_with_metadata", t_meta, mem_meta),
                          ("tovrin load_osm_graph", t_plain, mem_plain),
                          ("pyosmium handler (same arcs)", t_osmium, mem_osmium)]:
        print(f"  {label:34s} {t * 1e3:8.1f}ms {mem:9.1f} {mem * per_m:11.1f}")
    print(f"  {'  its read alone (no-op handler)':34s} {t_floor * 1e3:8.1f}ms")
    for label, (t, note) in extra_columns(path, xml_path).items():
        shown = f"{t * 1e3:8.1f}ms" if t is not None else f"{'n/a':>10s}"
        print(f"  {label:34s} {shown}   {note}")
    print(f"  ratio pyosmium / with_metadata: {t_osmium / t_meta:.1f}x (target >= 5x); "
          f"/ load_osm_graph: {t_osmium / t_plain:.1f}x")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        helsinki_xml = os.path.join(tmp, "helsinki.osm")
        subprocess.run(["osmium", "cat", "-O", str(HELSINKI), "-o", helsinki_xml], check=True, capture_output=True)
        grid = write_grid_pbf(tmp)
        # best of 3 everywhere except the slow Python runs on the grid
        run(f"grid {SIDE}x{SIDE} (PBF, {os.path.getsize(grid) / 1e6:.1f} MB)", grid, None, 1)
        run("Helsinki centre, complete (PBF)", HELSINKI, helsinki_xml, 3)


if __name__ == "__main__":
    main()
