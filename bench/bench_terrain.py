"""Terrain and road attributes against the NumPy / SciPy / pandas code a user
would write instead, measured in the same run.

Run: PYTHONPATH=build-NAME:python python bench/bench_terrain.py   (needs scipy and pandas)

- load_srtm_elevation for the Luxembourg network from its four 1-degree cells,
  as generated 3601-sample tiles, against numpy.fromfile(path, ">i2") plus
  scipy.ndimage.map_coordinates(order=1) making the same reads; with the peak
  memory of each (in a fresh process).
- classify_closure_risk with road-class labels on about a million arcs against
  Series.map for the ranks and numpy.select for the tiers.
- EdgeCategoryLabels.from_strings on the same labels against Series.map with
  the default rank for unknown classes.
- estimate_capacity and estimate_osm_confidence on about a million arcs of
  loader metadata against the same rules in pandas/NumPy (only when the module
  has the OSM loader with metadata).
Targets: each ratio ours / baseline at most 1.
"""

import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import numpy as np
import pandas as pd
from scipy import ndimage

import _tovrin
from common import best_of, luxembourg_coo, luxembourg_coords

HERE = pathlib.Path(__file__).resolve().parent
SIZE = 3601
CELLS = [(49, 5), (49, 6), (50, 5), (50, 6)]  # Luxembourg lies in these four cells

RANKS = {"motorway": 0, "motorway_link": 0, "trunk": 1, "trunk_link": 1, "primary": 2, "primary_link": 2,
         "secondary": 3, "secondary_link": 3, "tertiary": 4, "tertiary_link": 4, "residential": 5,
         "unclassified": 5, "service": 6, "living_street": 6}


def tile_name(a, b):
    return f"{'N' if a >= 0 else 'S'}{abs(a):02d}{'E' if b >= 0 else 'W'}{abs(b):03d}.hgt"


def write_tiles(directory):
    r = np.linspace(0.0, 1.0, SIZE)[:, None]
    c = np.linspace(0.0, 1.0, SIZE)[None, :]
    for k, (a, b) in enumerate(CELLS):
        h = 300 + 150 * np.sin(6.0 * r + k) * np.cos(5.0 * c - k) + 40 * np.sin(40.0 * r * c)
        h.astype(">i2").tofile(os.path.join(directory, tile_name(a, b)))


def luxembourg_with_coords():
    n, tails, heads, weights = luxembourg_coo()
    return _tovrin.Graph.from_coo(n, tails, heads, weights, coords=luxembourg_coords())


def numpy_srtm(coords, directory):
    """The same reads with NumPy and SciPy: one tile at a time, bilinear at the nodes."""
    out = np.full(len(coords), np.nan)
    lat, lon = coords[:, 0], coords[:, 1]
    a, b = np.floor(lat).astype(np.int64), np.floor(lon).astype(np.int64)
    for ca, cb in sorted(set(zip(a.tolist(), b.tolist()))):
        path = os.path.join(directory, tile_name(ca, cb))
        if not os.path.exists(path):
            continue
        tile = np.fromfile(path, ">i2").reshape(SIZE, SIZE)
        sel = (a == ca) & (b == cb)
        rows = (1.0 - (lat[sel] - ca)) * (SIZE - 1)
        cols = (lon[sel] - cb) * (SIZE - 1)
        out[sel] = ndimage.map_coordinates(tile, [rows, cols], order=1, output=np.float64)
    return out


def peak_memory_mb(which, directory):
    """Peak resident memory that one load adds, measured in a fresh interpreter."""
    code = f"""
import sys
sys.path.insert(0, {str(HERE)!r})
import bench_terrain as bt
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
g = bt.luxembourg_with_coords()
coords = bt.luxembourg_coords()
import gc; gc.collect()
before = hwm()
if {which!r} == "ours":
    bt._tovrin.load_srtm_elevation(g, {directory!r})
else:
    bt.numpy_srtm(coords, {directory!r})
print(hwm() - before)
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=os.environ.copy())
    if proc.returncode != 0:
        return float("nan")
    return float(proc.stdout.split()[-1])


def bench_srtm():
    g = luxembourg_with_coords()
    coords = luxembourg_coords()
    with tempfile.TemporaryDirectory() as tmp:
        write_tiles(tmp)
        t_ours, elev = best_of(lambda: _tovrin.load_srtm_elevation(g, tmp), 5)
        t_base, base = best_of(lambda: numpy_srtm(coords, tmp), 5)
        ours = np.array(elev.node_elevation)
        assert np.allclose(ours, base, rtol=0, atol=1e-6, equal_nan=True), np.nanmax(np.abs(ours - base))
        m_ours, m_base = peak_memory_mb("ours", tmp), peak_memory_mb("base", tmp)
    print(f"load_srtm_elevation, Luxembourg ({g.node_count} nodes, 4 tiles of {SIZE} samples)")
    print(f"  ours {t_ours * 1e3:8.1f} ms   fromfile + map_coordinates {t_base * 1e3:8.1f} ms   "
          f"ratio {t_ours / t_base:.2f}")
    print(f"  peak memory added: ours {m_ours:.1f} MB   NumPy/SciPy {m_base:.1f} MB")
    return ours


def repeated_luxembourg(copies):
    """Disjoint copies of the network: about 175k arcs each."""
    n, tails, heads, weights = luxembourg_coo()
    src = np.concatenate([tails.astype(np.int64) + k * n for k in range(copies)]).astype(np.uint32)
    dst = np.concatenate([heads.astype(np.int64) + k * n for k in range(copies)]).astype(np.uint32)
    return _tovrin.Graph.from_coo(n * copies, src, dst, np.tile(weights, copies)), n


def pandas_closure(labels, tails, heads, elevation):
    ranks = pd.Series(labels, dtype=object).map(RANKS).fillna(5).to_numpy()
    eu, ev = elevation[tails], elevation[heads]
    x = np.fmax(eu, ev)  # NaN-aware: one missing end gives the other
    nan = np.isnan(x)
    return np.select(
        [nan & (ranks >= 5), nan, (x >= 1500) & (ranks >= 4), (x >= 1200) & (ranks >= 3), x >= 900],
        [1, 0, 3, 2, 1], 0)


def road_labels(m, rng):
    """m road-class texts drawn from the ranked classes, the empty text and two unranked ones."""
    classes = np.array(list(RANKS) + ["", "footway", "track"], dtype=object)
    return classes[rng.integers(0, len(classes), m)].tolist()


def bench_closure(lux_elevation):
    copies = 6
    g, n = repeated_luxembourg(copies)
    m = g.edge_count
    rng = np.random.default_rng(3)
    labels = road_labels(m, rng)
    # Luxembourg's terrain lifted so that every tier occurs, a few nodes without data.
    elevation = np.tile(lux_elevation * 4.0, copies)
    elevation[rng.random(len(elevation)) < 0.01] = np.nan
    elev = _tovrin.elevation_from_array(elevation)
    tails, heads, _ = g.to_coo()
    tails, heads = tails.astype(np.int64), heads.astype(np.int64)

    t_ours, risk = best_of(lambda: _tovrin.classify_closure_risk(g, elev, labels), 5)
    t_base, base = best_of(lambda: pandas_closure(labels, tails, heads, elevation), 5)
    assert np.array_equal(np.array([int(t) for t in risk.edge_tiers]), base)
    print(f"classify_closure_risk with labels, {m} arcs")
    print(f"  ours {t_ours * 1e3:8.1f} ms   Series.map + numpy.select {t_base * 1e3:8.1f} ms   "
          f"ratio {t_ours / t_base:.2f}")
    return labels


def bench_categories(labels):
    t_ours, ours = best_of(lambda: _tovrin.EdgeCategoryLabels.from_strings(labels, RANKS), 5)
    t_base, base = best_of(
        lambda: pd.Series(labels, dtype=object).map(RANKS).fillna(255).to_numpy(dtype=np.uint8), 5)
    assert np.array_equal(np.array(ours.categories, dtype=np.uint8), base)
    print(f"EdgeCategoryLabels.from_strings, {len(labels)} labels")
    print(f"  ours {t_ours * 1e3:8.1f} ms   Series.map + fillna {t_base * 1e3:8.1f} ms   "
          f"ratio {t_ours / t_base:.2f}")


# ---- metadata-based estimates ------------------------------------------------

HCM = {"motorway": (2200.0, 2.0), "motorway_link": (1800.0, 1.0), "trunk": (2000.0, 2.0),
       "trunk_link": (1600.0, 1.0), "primary": (1700.0, 2.0), "primary_link": (1400.0, 1.0),
       "secondary": (1400.0, 1.0), "secondary_link": (1200.0, 1.0), "tertiary": (1100.0, 1.0),
       "tertiary_link": (1000.0, 1.0), "residential": (800.0, 1.0), "unclassified": (800.0, 1.0),
       "service": (400.0, 1.0), "living_street": (300.0, 1.0)}
KEPT = ("name", "surface", "bridge", "tunnel", "maxspeed", "lanes", "ref")


def osm_source():
    for p in (HERE.parent / "data" / "osm" / "helsinki-centre-complete.osm.pbf",
              HERE.parent / "tests" / "data" / "osm" / "helsinki-centre-complete.osm.pbf",
              HERE.parent.parent / "shared" / "data" / "osm" / "helsinki-centre-complete.osm.pbf"):
        if p.exists():
            return p
    return None


def xml_escape(s):
    return s.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;")


def repeated_osm_file(md, path, target_arcs):
    """An OSM XML file whose ways carry the loaded metadata's tag rows, each row
    on a way of 10 nodes (9 two-way segments), repeated to about target_arcs."""
    cols = {k: md.get(k) for k in md.keys}
    rows = sorted({tuple(cols[k][e] for k in md.keys) for e in range(len(cols["highway"]))})
    per_way = 18
    ways = target_arcs // per_way
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<osm version="0.6">\n')
        for w in range(ways):
            for j in range(10):
                f.write(f'<node id="{w * 10 + j + 1}" lat="{60.0 + (w % 1000) * 1e-4:.5f}" '
                        f'lon="{24.0 + (w // 1000) * 1e-4 + j * 1e-5:.6f}"/>\n')
        for w in range(ways):
            row = rows[w % len(rows)]
            f.write(f'<way id="{w + 1}">')
            f.write("".join(f'<nd ref="{w * 10 + j + 1}"/>' for j in range(10)))
            for k, v in zip(md.keys, row):
                if v and (k == "highway" or k in KEPT):
                    f.write(f'<tag k="{k}" v="{xml_escape(v)}"/>')
            if row[md.keys.index("highway")] in ("motorway", "motorway_link"):
                f.write('<tag k="oneway" v="no"/>')
            f.write("</way>\n")
        f.write("</osm>\n")


LANES_TEXT = re.compile(r"\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)")


def lane_count(text):
    """The number that starts a lanes tag, NaN when unusable."""
    m = LANES_TEXT.match(text)
    v = float(m.group(1)) if m else math.nan
    return v if 0 < v < 100 else math.nan


def pandas_capacity(highway, lanes):
    hw = pd.Series(highway, dtype=object)
    per_lane = hw.map({k: v[0] for k, v in HCM.items()}).to_numpy(dtype=float)
    assumed = hw.map({k: v[1] for k, v in HCM.items()}).fillna(1.0).to_numpy(dtype=float)
    # Lane texts repeat, so each distinct text is parsed once and mapped.
    num = pd.Series(lanes, dtype=object).map({t: lane_count(t) for t in set(lanes)}).to_numpy(dtype=float)
    return np.where(np.isnan(per_lane), 600.0, np.where(np.isnan(num), assumed, num) * per_lane)


def pandas_confidence(highway, name, surface, lanes, maxspeed):
    rank = pd.Series(highway, dtype=object).map(RANKS).to_numpy()
    s = np.where(rank <= 3, 0.45, 0.2)
    for col, add in ((name, 0.2), (surface, 0.15), (lanes, 0.1), (maxspeed, 0.1)):
        s = s + add * (pd.Series(col, dtype=object) != "").to_numpy()
    return np.clip(s, 0.0, 1.0)


def bench_metadata():
    if not hasattr(_tovrin, "load_osm_graph_with_metadata"):
        print("estimate_capacity / estimate_osm_confidence: skipped, this build has no OSM loader with metadata")
        return
    src = osm_source()
    if src is None:
        print("estimate_capacity / estimate_osm_confidence: skipped, no OSM extract found")
        return
    _, small = _tovrin.load_osm_graph_with_metadata(str(src))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "repeated.osm")
        repeated_osm_file(small, path, 1_000_000)
        g, md = _tovrin.load_osm_graph_with_metadata(path)
    m = g.edge_count
    cols = {k: md.get(k) for k in ("highway", "name", "surface", "lanes", "maxspeed")}
    cols = {k: v if v else [""] * m for k, v in cols.items()}

    t_ours, caps = best_of(lambda: _tovrin.estimate_capacity(md), 5)
    t_base, base = best_of(lambda: pandas_capacity(cols["highway"], cols["lanes"]), 5)
    assert np.allclose(np.array(caps), base), "capacity differs"
    print(f"estimate_capacity, {m} arcs of repeated {src.name} metadata")
    print(f"  ours {t_ours * 1e3:8.1f} ms   Series.map + parsed lane texts {t_base * 1e3:8.1f} ms   "
          f"ratio {t_ours / t_base:.2f}")

    t_ours, conf = best_of(lambda: _tovrin.estimate_osm_confidence(g, md), 5)
    t_base, base = best_of(lambda: pandas_confidence(*(cols[k] for k in
                                                       ("highway", "name", "surface", "lanes", "maxspeed"))), 5)
    assert np.allclose(np.array(conf.scores), base), "confidence differs"
    print(f"estimate_osm_confidence, {m} arcs")
    print(f"  ours {t_ours * 1e3:8.1f} ms   Series.map + comparisons {t_base * 1e3:8.1f} ms   "
          f"ratio {t_ours / t_base:.2f}")
    print("  (baselines start from the columns already fetched with EdgeMetadata.get)")


def main():
    lux = bench_srtm()
    labels = bench_closure(lux)
    bench_categories(labels)
    bench_metadata()


if __name__ == "__main__":
    main()
