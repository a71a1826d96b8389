"""County fragility index on an 11 km octagon of Luxembourg City.

The area (17,157 nodes, 38,153 arcs) is clipped from the Luxembourg road
network with coordinates (travel times in ms). Prints, all measured in this run:

- the county index on one thread against its ingredients from peers (igraph
  edge_betweenness from the same 500 sources and bridges, SciPy
  connected_components, SciPy dijkstra from the distinct O-D origins, intact
  and with closures), and the speed-up with every thread (target 0.4 x T);
- the phase shares of the index, and what the analysis context shrinks and
  gains;
- weight_sensitivity (5 grid points) against one county call (target <= 1.5x);
- the edge sampler on every arc: uniform against NumPy permutation, dispersed
  (1,000 edges) against a NumPy farthest-point loop;
- stratified_sample: queries made and microseconds per query against
  CHQuery.distance.

Usage (igraph and SciPy in a venv of their own):
  PYTHONPATH=build-dev:python /tmp/bench-venv/bin/python bench/bench_county.py
"""

import math
import os
import time

import igraph
import numpy as np
import scipy.sparse as sp
import scipy.sparse.csgraph as csgraph

import _tovrin as tv
from common import MT19937_64, best_of, luxembourg_coords, luxembourg_csr, octagon, with_threads

CENTER = (49.6116, 6.1319)
RADIUS_M = 11000.0
SOURCES = 500
OD = 100
def load():
    offsets, heads, weights = luxembourg_csr()
    n = len(offsets) - 1
    tails = np.repeat(np.arange(n, dtype=np.uint32), np.diff(offsets))
    g = tv.Graph.from_coo(n, tails, heads, weights, luxembourg_coords())
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


def peers(sub, closed_local):
    """Times of the ingredients from peers, on the area graph."""
    n = sub.node_count
    s, t, w = sub.to_coo()
    # The same sources as the index: the first 500 of a seed-42 shuffle.
    order = list(range(n))
    MT19937_64(42).shuffle(order)
    sources = order[:SOURCES]
    # The index's O-D draws: their distinct origins.
    rng = MT19937_64(42)
    origins = []
    for _ in range(OD):
        u, v = rng.bounded(n), rng.bounded(n)
        if u != v and u not in origins:
            origins.append(u)

    ig = igraph.Graph(n=n, edges=list(zip(s.tolist(), t.tolist())), directed=True)
    ig_w = np.maximum(w, 1e-6).tolist()  # igraph refuses zero weights
    ig_u = ig.as_undirected(mode="each")
    matrix = sp.csr_matrix((np.maximum(w, 1e-9), (s, t)), shape=(n, n))
    keep = np.array([(min(a, b), max(a, b)) not in closed_local for a, b in zip(s.tolist(), t.tolist())])
    blocked = sp.csr_matrix((np.maximum(w[keep], 1e-9), (s[keep], t[keep])), shape=(n, n))

    times = {}
    times["igraph edge_betweenness"], _ = best_of(lambda: ig.edge_betweenness(directed=True, weights=ig_w,
                                                                              sources=sources))
    times["igraph bridges"], _ = best_of(lambda: ig_u.bridges())
    times["scipy connected_components"], _ = best_of(lambda: csgraph.connected_components(matrix, directed=False))
    times["scipy dijkstra intact"], _ = best_of(lambda: csgraph.dijkstra(matrix, indices=origins))
    times["scipy dijkstra blocked"], _ = best_of(lambda: csgraph.dijkstra(blocked, indices=origins))
    return times, len(origins)


def main():
    t0 = time.perf_counter()
    g, ch, idx = load()
    boundary = octagon(*CENTER, RADIUS_M)
    cfg = tv.CountyFragilityConfig()
    cfg.boundary = boundary
    cfg.betweenness_samples = SOURCES
    cfg.od_sample_count = OD
    sub = tv.extract_subgraph(g, boundary)
    area = sub.graph
    T = tv.max_threads()
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print(f"Luxembourg {g.node_count} nodes / {g.edge_count} arcs; area {area.node_count} nodes / "
          f"{area.edge_count} arcs; {SOURCES} betweenness sources, {OD} O-D draws; {T} threads "
          f"(set-up {time.perf_counter() - t0:.1f} s)")

    # Closures for the scenario: every 25th arc inside the area.
    closed = tv.edges_in_polygon(g, boundary)[::25]
    to_local = {o: i for i, o in enumerate(sub.new_to_original)}
    closed_local = {(min(to_local[a], to_local[b]), max(to_local[a], to_local[b])) for a, b in closed}
    sc = tv.ScenarioConfig()
    sc.baseline = cfg
    sc.blocked_edges = closed

    county1, r = with_threads(1, lambda: tv.county_fragility_index(g, ch, idx, cfg))
    counts = sorted({k for k in (2, 4, T) if k <= T})
    by_threads = {k: with_threads(k, lambda: tv.county_fragility_index(g, ch, idx, cfg))[0] for k in counts}
    countyT = by_threads[T]
    scen1, _ = with_threads(1, lambda: tv.scenario_fragility(g, ch, idx, sc))
    peer, n_origins = peers(area, closed_local)
    peer_total = sum(peer.values())
    print(f"\ncounty index: composite {r.composite_index:.6f}, {len(r.bridges.bridges)} bridges, "
          f"{r.entry_point_count} entry points, {n_origins} distinct origins")
    for name, secs in peer.items():
        print(f"  peer {name:28s} {secs * 1e3:9.1f} ms")
    print(f"  peers total                        {peer_total * 1e3:9.1f} ms")
    print(f"  tovrin county_fragility_index, 1 thread   {county1 * 1e3:9.1f} ms   peers / tovrin = "
          f"{peer_total / county1:.2f}x (target >= 1.3)")
    print(f"  tovrin scenario_fragility (both measured), 1 thread {scen1 * 1e3:9.1f} ms   peers / tovrin = "
          f"{peer_total / scen1:.2f}x")
    for k, secs in by_threads.items():
        print(f"  tovrin county_fragility_index, {k} threads  {secs * 1e3:9.1f} ms   speed-up {county1 / secs:.2f}x "
              f"(target >= {0.4 * k:.1f})")

    # Phase shares, one thread, each ingredient called on its own.
    bc = tv.BetweennessConfig()
    bc.sample_sources = SOURCES
    # Betweenness alone; the O-D searches as what the call takes beyond the
    # same call without draws; the rest (subgraph, bridges, spectral values,
    # entry points, composite) is the remainder. Best of five each.
    whole, _ = with_threads(1, lambda: tv.county_fragility_index(g, ch, idx, cfg), 5)
    no_draws = tv.CountyFragilityConfig()
    no_draws.boundary = boundary
    no_draws.betweenness_samples = SOURCES
    no_draws.od_sample_count = 0
    without_od, _ = with_threads(1, lambda: tv.county_fragility_index(g, ch, idx, no_draws), 5)
    betweenness, _ = with_threads(1, lambda: tv.edge_betweenness(area, bc), 5)
    od = max(0.0, whole - without_od)
    rest = max(0.0, whole - od - betweenness)
    print(f"\nphase shares (one thread, whole call {whole * 1e3:.1f} ms): betweenness {betweenness / whole * 100:.1f}%, "
          f"O-D searches {od / whole * 100:.1f}%, subgraph + bridges + spectral + entry points + composite "
          f"{rest / whole * 100:.1f}%")

    # The analysis context.
    ac = tv.AnalysisContextConfig()
    ac.boundary = boundary
    build, ctx = best_of(lambda: tv.build_analysis_context(g, ch, idx, ac))
    with_ctx, rc = with_threads(T, lambda: tv.county_fragility_with_context(g, ch, idx, cfg, ctx))
    print(f"\ncontext: built in {build * 1e3:.1f} ms, simplified={ctx.simplified}; working graph "
          f"{rc.subgraph_nodes} nodes / {rc.subgraph_edges} arcs (area {r.subgraph_nodes} / {r.subgraph_edges}: "
          f"{rc.subgraph_nodes / r.subgraph_nodes * 100:.1f}% of the nodes); county with context "
          f"{with_ctx * 1e3:.1f} ms vs {countyT * 1e3:.1f} ms without: speed-up {countyT / with_ctx:.2f}x")

    # Weight sensitivity against one county call.
    wc = tv.WeightSensitivityConfig()
    wc.base_config = cfg
    wc.grid_points = 5
    ws, _ = with_threads(T, lambda: tv.weight_sensitivity(g, ch, idx, wc))
    print(f"\nweight_sensitivity (g = 5, 20 composites) {ws * 1e3:.1f} ms = {ws / countyT:.2f}x one county call "
          f"(target <= 1.5)")

    # Edge sampler on every arc.
    m = g.edge_count
    sampler = tv.EdgeSampler(g)
    uni = tv.SamplerConfig()
    uni.target_count = m
    ours_u, picked = best_of(lambda: sampler.sample(uni), 10)
    assert sorted(picked) == list(range(m))
    np_u, _ = best_of(lambda: np.random.default_rng(42).permutation(m), 10)
    np_ul, _ = best_of(lambda: np.random.default_rng(42).permutation(m).tolist(), 10)
    print(f"\nedge sampler on {m} arcs: uniform (a list of every arc) {ours_u * 1e3:.1f} ms vs NumPy permutation "
          f"{np_u * 1e3:.1f} ms ({np_u / ours_u:.2f}x), as a list {np_ul * 1e3:.1f} ms ({np_ul / ours_u:.2f}x)")
    disp = tv.SamplerConfig()
    disp.strategy = tv.SamplingStrategy.CLUSTER_DISPERSED
    disp.target_count = 1000
    disp.min_spacing_m = 10.0
    ours_d, chosen = best_of(lambda: sampler.sample(disp), repeat=1)
    c = g.node_coordinates()
    s, t, _ = g.to_coo()
    mid = np.radians((c[s] + c[t]) / 2)
    lat, lon = mid[:, 0], mid[:, 1]
    cos_lat = np.cos(lat)

    def numpy_farthest(k=1000, first=0):
        best = np.full(m, np.inf)
        pick = [first]
        for _ in range(k - 1):
            p = pick[-1]
            h = np.sin((lat - lat[p]) * 0.5) ** 2 + cos_lat * cos_lat[p] * np.sin((lon - lon[p]) * 0.5) ** 2
            d = np.arctan2(np.sqrt(h), np.sqrt(1 - h)) * 12742000.0
            np.minimum(best, d, out=best)
            best[pick] = -1.0
            nxt = int(np.argmax(best))
            if best[nxt] < 10.0:
                break
            pick.append(nxt)
        return pick

    np_d, np_pick = timed_once(lambda: numpy_farthest(first=chosen[0]))
    print(f"dispersed ({len(chosen)} edges) {ours_d * 1e3:.1f} ms vs NumPy farthest-point loop "
          f"({len(np_pick)} edges) {np_d * 1e3:.1f} ms ({np_d / ours_d:.2f}x)")

    # Stratified sampling: queries made and time per query.
    scfg = tv.SamplingConfig()
    strat, pairs = best_of(lambda: tv.stratified_sample(g, ch, scfg))
    queries = count_queries(g.node_count, tv.CHQuery(ch), scfg)
    q = tv.CHQuery(ch)
    rng = np.random.default_rng(1)
    probe = rng.integers(0, g.node_count, size=(2000, 2)).tolist()
    single, _ = best_of(lambda: [q.distance(a, b) for a, b in probe])
    print(f"\nstratified_sample (defaults): {len(pairs)} pairs, {queries} hierarchy queries, "
          f"{strat / queries * 1e6:.1f} us per query vs CHQuery.distance from Python "
          f"{single / len(probe) * 1e6:.1f} us per query")


def timed_once(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def count_queries(n, query, cfg):
    """Replays the sampling's draws and counts the distance queries it makes."""
    rng = MT19937_64(cfg.seed)
    made = 0

    def draw():
        nonlocal made
        o, d = rng.bounded(n), rng.bounded(n)
        if o == d:
            return math.inf
        made += 1
        return query.distance(o, d)

    pilot = sorted(x for x in (draw() for _ in range(min(n * (n - 1) // 2, 500))) if x < math.inf)
    P = len(pilot)
    S = min(cfg.distance_strata, P)
    b = [0.0] + [pilot[j * P // S] for j in range(1, S)] + [math.inf]
    tau = cfg.long_distance_threshold or (pilot[7 * P // 10] if P >= 10 else 0.0)
    weight = [cfg.long_distance_weight if tau > 0 and (b[j] + b[j + 1]) * 0.5 > tau else 1.0 for j in range(S)]
    quota = [int(cfg.total_samples * w / sum(weight)) for w in weight]
    for j in range(S):
        if sum(quota) >= cfg.total_samples:
            break
        quota[j] += 1
    for j in range(S):
        got = 0
        for _ in range(20 * quota[j]):
            if got == quota[j]:
                break
            x = draw()
            got += b[j] <= x < b[j + 1]
    return made


if __name__ == "__main__":
    main()
