"""Graph simplification and polyline thinning against the tools an analyst would
otherwise use: osmnx.simplify_graph (on a networkx MultiDiGraph) and shapely's
Douglas-Peucker; the hierarchy build as the yardstick for the degradation
estimate; and the peak memory of the chain contraction on a large graph.

Run: PYTHONPATH=build:python python bench/bench_simplification.py
(osmnx and shapely in a benchmark-only environment; a missing one skips its column).
Ratios above 1 mean tovrin is faster.
"""

import gc
import pathlib
import subprocess
import sys
import textwrap
import time

import numpy as np

import _tovrin as tv
from common import best_of, luxembourg_coo, luxembourg_coords, timed

try:
    import networkx as nx
    import osmnx
except ImportError:
    osmnx = None
try:
    import shapely
except ImportError:
    shapely = None


def luxembourg_with_coords():
    n, tails, heads, weights = luxembourg_coo(seconds=True)  # the search radius of the estimate is 600 weight units
    return tv.Graph.from_coo(n, tails, heads, weights, luxembourg_coords())


def to_multidigraph(g):
    s, t, w = g.to_coo()
    xy = g.node_coordinates()
    G = nx.MultiDiGraph(crs="epsg:4326")
    G.add_nodes_from((i, {"x": float(lon), "y": float(lat)}) for i, (lat, lon) in enumerate(xy.tolist()))
    G.add_edges_from((int(a), int(b), {"length": float(x), "travel_time": float(x)})
                     for a, b, x in zip(s.tolist(), t.tolist(), w.tolist()))
    return G


def bench_contraction(g):
    t_tv, r = best_of(lambda: tv.simplify_graph(g))
    line = f"simplify_graph (no ch)   tovrin {t_tv:.3f}s  {r.original_nodes}->{r.simplified_nodes} nodes, " \
           f"{r.original_edges}->{r.simplified_edges} edges"
    if osmnx is None:
        print(line + "  [osmnx not installed]")
        return
    G = to_multidigraph(g)
    S, t_ox = timed(lambda: osmnx.simplify_graph(G))
    print(line)
    print(f"                         osmnx  {t_ox:.3f}s  {G.number_of_nodes()}->{S.number_of_nodes()} nodes, "
          f"{G.number_of_edges()}->{S.number_of_edges()} edges   speed-up {t_ox / t_tv:.0f}x (target >= 50x)")


def bench_estimate(g):
    t_ch, ch = best_of(lambda: tv.build_ch(g), 2)
    print(f"build_ch on the input    {t_ch:.3f}s")
    for fraction in (1.0, 0.5):
        cfg = tv.SimplificationConfig()
        cfg.ch_level_keep_fraction = fraction
        t, r = best_of(lambda: tv.simplify_graph(g, ch, None, cfg), 2)
        d = r.degradation
        print(f"with ch, keep {fraction:.1f}       {t:.3f}s  ({t / t_ch:.2f} of build_ch; target <= 1.00)  "
              f"nodes -{100 * (1 - r.simplified_nodes / r.original_nodes):.1f}%  "
              f"edges -{100 * (1 - r.simplified_edges / r.original_edges):.1f}%")
        print(f"    {d.od_pairs_sampled} pairs: median {d.median_stretch:.4f}  p90 {d.p90_stretch:.4f}  "
              f"p99 {d.p99_stretch:.4f}  max {d.max_stretch:.4f}  mean {d.mean_stretch:.4f}  "
              f"connectivity {d.connectivity_ratio:.3f}  bridges {d.preserved_bridges}/{d.original_bridges}")


def bench_polylines(g):
    geo = tv.simplify_graph(g).edge_geometry
    points, offsets = geo.points, geo.offsets
    for tol in (1e-4, 1e-3):
        t_tv, out = best_of(lambda: tv.simplify_edge_geometry(geo, tol))
        line = f"simplify_edge_geometry tol {tol:g}: tovrin {t_tv * 1e3:.1f}ms  {len(points)}->{len(out.points)} points"
        if shapely is None:
            print(line + "  [shapely not installed]")
            continue
        index = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
        lines, t_build = timed(lambda: shapely.linestrings(points, indices=index))
        t_sh, simple = best_of(lambda: shapely.simplify(lines, tol, preserve_topology=False))
        ours_off = out.offsets
        ours = out.points
        compared = same = 0
        for e, geom in enumerate(simple):
            if geom is None or geom.is_empty or geom.geom_type != "LineString":
                continue
            compared += 1
            same += np.array_equal(shapely.get_coordinates(geom), ours[ours_off[e]:ours_off[e + 1]])
        print(line)
        print(f"    shapely {t_sh * 1e3:.1f}ms (+{t_build * 1e3:.1f}ms building LineStrings)  "
              f"speed-up {t_sh / t_tv:.2f}x (target >= 1)  same points on {same}/{compared} lines")


MEMORY_PROBE = """
import numpy as np, _tovrin as tv, gc

def peak_kb():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM"):
            return int(line.split()[1])

def rss_kb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS"):
            return int(line.split()[1])

rng = np.random.default_rng(3)
side = {side}
hub = np.arange(side * side).reshape(side, side)
a = np.concatenate([hub[:, :-1].ravel(), hub[:-1, :].ravel()])
b = np.concatenate([hub[:, 1:].ravel(), hub[1:, :].ravel()])
bends = rng.integers(0, 4, len(a))          # 0-3 bend nodes per road
n = side * side + int(bends.sum())
first = side * side + np.concatenate([[0], np.cumsum(bends)[:-1]])
src, dst = [], []
for k in range(4):                           # road i: a -> bend ... -> b
    sel = bends == k
    chain = [a[sel]] + [first[sel] + j for j in range(k)] + [b[sel]]
    for x, y in zip(chain, chain[1:]):
        src.append(x); dst.append(y)
src = np.concatenate(src).astype(np.uint32); dst = np.concatenate(dst).astype(np.uint32)
w = rng.uniform(1, 10, len(src))
xy = rng.uniform(0, 1, (n, 2))
g = tv.Graph.from_coo(n, np.concatenate([src, dst]), np.concatenate([dst, src]), np.concatenate([w, w]), xy)
del src, dst, w, xy, a, b, bends, first, hub, chain, sel
gc.collect()
csr_bytes = 4 * (n + 1) + 12 * g.edge_count + 16 * n
cfg = tv.SimplificationConfig(); cfg.preserve_bridges = False; cfg.emit_geometry = {geometry}
open("/proc/self/clear_refs", "w").write("5")
base = rss_kb()
r = tv.simplify_graph(g, None, None, cfg)
extra = (peak_kb() - base) * 1024
print(n, g.edge_count, r.simplified_nodes, r.simplified_edges, csr_bytes, extra)
"""


def bench_memory(side=1000):
    for geometry in (False, True):
        code = textwrap.dedent(MEMORY_PROBE.format(side=side, geometry=geometry))
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        if out.returncode != 0:
            print("memory probe failed:", out.stderr.strip().splitlines()[-1:])
            return
        n, m, n2, m2, csr, extra = map(int, out.stdout.split())
        print(f"contraction peak memory, {n} nodes {m} arcs -> {n2} nodes {m2} arcs, polylines {geometry}: "
              f"{extra / 2**20:.0f} MiB above the graph = {extra / csr:.2f}x the input CSR ({csr / 2**20:.0f} MiB)")


def main():
    g = luxembourg_with_coords()
    print(f"Luxembourg: {g.node_count} nodes, {g.edge_count} arcs, travel times in seconds")
    bench_contraction(g)
    bench_estimate(g)
    bench_polylines(g)
    bench_memory()


if __name__ == "__main__":
    main()
