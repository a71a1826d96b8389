"""Region assignment and the reduced geography graph on the Luxembourg network.

Run: PYTHONPATH=build-dev:python python bench/bench_regions.py
(shapely 2 and geopandas are optional, benchmark-only installs; missing ones
are skipped.) Ratios above 1 mean tovrin is faster.
"""

import math

import numpy as np
from scipy.sparse.csgraph import dijkstra

import _tovrin as tv
from common import best_of, cheapest_arc_matrix, luxembourg_coo, luxembourg_coords, timed

try:
    import shapely
except ImportError:  # pragma: no cover - optional
    shapely = None
try:
    import geopandas
except ImportError:  # pragma: no cover - optional
    geopandas = None


def tiling(lat0, lat1, lon0, lon1, ny, nx, seed=3):
    """ny * nx non-convex cells tiling the box exactly: jittered corners and a
    jittered midpoint on every edge, each shared by the two cells beside it."""
    rng = np.random.default_rng(seed)
    dy, dx = (lat1 - lat0) / ny, (lon1 - lon0) / nx
    lat = lat0 + dy * np.arange(ny + 1)[:, None] + np.zeros((1, nx + 1))
    lon = lon0 + dx * np.arange(nx + 1)[None, :] + np.zeros((ny + 1, 1))
    lat[1:-1, 1:-1] += rng.uniform(-0.3, 0.3, (ny - 1, nx - 1)) * dy
    lon[1:-1, 1:-1] += rng.uniform(-0.3, 0.3, (ny - 1, nx - 1)) * dx

    def mid(a, b, jitter_lat, jitter_lon):
        return ((a[0] + b[0]) / 2 + jitter_lat, (a[1] + b[1]) / 2 + jitter_lon)

    # Midpoints of horizontal edges move north-south, of vertical edges east-west.
    hmid = {(i, j): mid((lat[i, j], lon[i, j]), (lat[i, j + 1], lon[i, j + 1]),
                        0.0 if i in (0, ny) else rng.uniform(-0.25, 0.25) * dy, 0.0)
            for i in range(ny + 1) for j in range(nx)}
    vmid = {(i, j): mid((lat[i, j], lon[i, j]), (lat[i + 1, j], lon[i + 1, j]), 0.0,
                        0.0 if j in (0, nx) else rng.uniform(-0.25, 0.25) * dx)
            for i in range(ny) for j in range(nx + 1)}
    rings = []
    for i in range(ny):
        for j in range(nx):
            rings.append([(lat[i, j], lon[i, j]), hmid[i, j], (lat[i, j + 1], lon[i, j + 1]), vmid[i, j + 1],
                          (lat[i + 1, j + 1], lon[i + 1, j + 1]), hmid[i + 1, j], (lat[i + 1, j], lon[i + 1, j]),
                          vmid[i, j]])
    return rings


def region_specs(rings):
    out = []
    for k, ring in enumerate(rings):
        p = tv.Polygon()
        p.vertices = [tv.Coord(float(a), float(b)) for a, b in ring]
        r = tv.RegionSpec()
        r.region_id, r.boundary = str(k), p
        out.append(r)
    return out


def first_match(point_idx, poly_idx, n):
    """Smallest polygon index per point, -1 where none matched."""
    out = np.full(n, -1, dtype=np.int64)
    order = np.lexsort((poly_idx, point_idx))
    p, q = point_idx[order], poly_idx[order]
    first = np.ones(len(p), dtype=bool)
    first[1:] = p[1:] != p[:-1]
    out[p[first]] = q[first]
    return out


def bench_assignment(graph, coords, regions, rings):
    n = graph.node_count
    R = len(regions)
    t_tv, assignment = best_of(lambda: tv.assign_nodes_to_regions(graph, regions))
    ours = np.array(assignment.region_index)
    print(f"assign_nodes_to_regions  nodes={n} regions={R}: tovrin {t_tv * 1e3:.1f} ms "
          f"({n - assignment.unassigned_count} assigned)")

    # The plain rule tests regions in order until the first hit: r + 1 tests for
    # a node of region r, R for an unassigned node. Its cost follows from the
    # per-test cost of one full scan of the nodes per polygon (extract_subgraph).
    sample = regions[:: max(1, R // 60)]
    t_scan, _ = best_of(lambda: [tv.extract_subgraph(graph, r.boundary) for r in sample], repeat=2)
    per_test = t_scan / (len(sample) * n)
    tests = np.where(ours >= 0, ours + 1, R).sum()
    t_plain = tests * per_test
    print(f"  unfiltered first-match rule (estimated from {len(sample)} full polygon scans): {t_plain:.2f} s "
          f"-> speed-up {t_plain / t_tv:.0f}x")

    if shapely is None:
        print("  shapely: not installed, skipped")
        return
    (polys, pts), t_geom = timed(lambda: (shapely.polygons([[(lon, lat) for lat, lon in ring] for ring in rings]),
                                          shapely.points(coords[:, 1], coords[:, 0])))

    def strtree():
        tree = shapely.STRtree(polys)
        pi, qi = tree.query(pts, predicate="intersects")
        return first_match(pi, qi, n)

    t_sh, theirs = best_of(strtree)
    print(f"  shapely {shapely.__version__} STRtree.query(intersects) + first match: {t_sh * 1e3:.1f} ms "
          f"(geometry construction {t_geom * 1e3:.1f} ms apart) -> tovrin {t_sh / t_tv:.1f}x faster")
    differ = np.flatnonzero(ours != theirs)
    on_boundary = 0
    for v in differ:
        cand = [c for c in (ours[v], theirs[v]) if c >= 0]
        if any(shapely.intersects(shapely.boundary(polys[c]), pts[v]) for c in cand):
            on_boundary += 1
    print(f"  nodes that disagree with shapely: {len(differ)}, of them on a polygon boundary: {on_boundary}")

    if geopandas is None:
        print("  geopandas: not installed, skipped")
        return
    gpts = geopandas.GeoDataFrame(geometry=pts)
    gpolys = geopandas.GeoDataFrame(geometry=polys)

    def sjoin():
        j = geopandas.sjoin(gpts, gpolys, predicate="intersects", how="inner")
        return first_match(j.index.to_numpy(), j["index_right"].to_numpy(), n)

    t_gp, joined = best_of(sjoin)
    print(f"  geopandas {geopandas.__version__} sjoin(intersects) + first match: {t_gp * 1e3:.1f} ms "
          f"-> tovrin {t_gp / t_tv:.1f}x faster ({int((joined != theirs).sum())} nodes differ from shapely)")


def bench_reduced(graph, n, tails, heads, weights, rings):
    regions = region_specs(rings)
    assignment = tv.assign_nodes_to_regions(graph, regions)
    border = tv.summarize_border_edges(graph, assignment)
    ch, t_ch = timed(lambda: tv.build_ch(graph))
    cfg = tv.ReducedGraphConfig()
    cfg.method = tv.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
    t_tv, red = best_of(lambda: tv.build_reduced_geography_graph(graph, ch, assignment, border, cfg))
    centrals = [red.reduced_to_original[i] for i, c in enumerate(red.is_central) if c]

    m = cheapest_arc_matrix(n, tails, heads, weights)
    mt = m.T.tocsr()

    def scipy_spokes():
        return dijkstra(m, indices=centrals), dijkstra(mt, indices=centrals)

    t_sp, (fwd, bwd) = best_of(scipy_spokes, repeat=1)

    # Every spoke against SciPy: central -> border on the graph, border ->
    # central on its transpose; a spoke exists exactly where SciPy finds a path.
    row = {c: k for k, c in enumerate(centrals)}
    idx = np.array(assignment.region_index)
    central_of = {idx[c]: c for c in centrals}
    r2o = np.array(red.reduced_to_original)
    got = {}
    rs, rt, rw = red.graph.to_coo()
    for s, t, w in zip(r2o[rs].tolist(), r2o[rt].tolist(), rw.tolist()):
        if idx[s] == idx[t]:
            got[s, t] = w
    want = {}
    for v in r2o.tolist():
        c = central_of.get(idx[v])
        if c is None or c == v:
            continue
        if np.isfinite(fwd[row[c], v]):
            want[c, v] = float(fwd[row[c], v])
        if np.isfinite(bwd[row[c], v]):
            want[v, c] = float(bwd[row[c], v])
    bad = sum(1 for k in want if k not in got or not math.isclose(got[k], want[k], rel_tol=1e-12, abs_tol=1e-9))
    bad += sum(1 for k in got if k not in want)
    asymmetric = sum(1 for (a, b), w in want.items() if (b, a) in want and want[b, a] != w)
    print(f"build_reduced_geography_graph  regions={len(regions)} centrals={len(centrals)} "
          f"reduced nodes={red.graph.node_count} arcs={red.graph.edge_count} (hierarchy build {t_ch:.1f} s apart)")
    print(f"  tovrin {t_tv:.3f} s, scipy dijkstra from the centrals on graph and transpose {t_sp:.2f} s "
          f"-> {t_sp / t_tv:.1f}x faster")
    print(f"  spokes {len(got)}, against scipy: {bad} wrong or missing; {asymmetric} spoke pairs whose two "
          f"directions differ (one-way roads)")


def main():
    n, tails, heads, weights = luxembourg_coo()
    coords = luxembourg_coords()
    graph = tv.Graph.from_coo(n, tails, heads, weights, coords)
    lat0, lat1 = coords[:, 0].min() - 1e-6, coords[:, 0].max() + 1e-6
    lon0, lon1 = coords[:, 1].min() - 1e-6, coords[:, 1].max() + 1e-6
    rings = tiling(lat0, lat1, lon0, lon1, 50, 60)
    bench_assignment(graph, coords, region_specs(rings), rings)
    bench_reduced(graph, n, tails, heads, weights, tiling(lat0, lat1, lon0, lon1, 15, 20, seed=4))


if __name__ == "__main__":
    main()
