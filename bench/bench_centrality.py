"""Edge betweenness and algebraic connectivity on pieces of the Luxembourg road
network, and edge betweenness on a grid whose route lengths tie up to rounding.

Prints timings and ratios against networkx, igraph, NetworKit (if installed)
and SciPy, all measured in this run, and how the betweenness scores agree with
igraph's and NetworKit's. The network has parallel arcs, and each tool gives
the share of a node pair's paths to its own choice among them: this library
to the first cheapest arc, igraph to every cheapest arc in equal parts. Per
node pair all three agree; per arc igraph agrees where a pair has one
cheapest arc.
Usage: python bench/bench_centrality.py [nodes]
"""

import collections
import sys

import numpy as np
import scipy.sparse as sp
import scipy.sparse.csgraph as csgraph
import scipy.sparse.linalg as sla

import _tovrin as t
from common import MT19937_64, luxembourg_coo, timed


def induced(keep, tail, head, weight):
    new_id = np.cumsum(keep) - 1
    mask = keep[tail] & keep[head]
    return int(keep.sum()), new_id[tail[mask]].astype(np.uint32), new_id[head[mask]].astype(np.uint32), weight[mask]


def bfs_ball(size):
    """The first `size` nodes of an undirected breadth-first search from the middle node."""
    n, tail, head, weight = luxembourg_coo()
    adj = sp.coo_matrix((np.ones(tail.size), (tail, head)), shape=(n, n)).tocsr()
    adj = (adj + adj.T).tocsr()
    start = n // 2
    seen = np.zeros(n, dtype=bool)
    seen[start] = True
    queue = collections.deque([start])
    count = 1
    while queue and count < size:
        u = queue.popleft()
        for v in adj.indices[adj.indptr[u]:adj.indptr[u + 1]]:
            if not seen[v] and count < size:
                seen[v] = True
                count += 1
                queue.append(v)
    # Positive weights throughout: igraph refuses zero-weight arcs.
    return induced(seen, tail, head, np.maximum(weight, 1.0))


def largest_piece():
    n, tail, head, weight = luxembourg_coo()
    adj = sp.coo_matrix((np.ones(tail.size), (tail, head)), shape=(n, n))
    _, label = csgraph.connected_components(adj, directed=False)
    return induced(label == np.argmax(np.bincount(label)), tail, head, weight)


def pair_groups(src, dst, w):
    """Per arc: the index of its node pair, and whether the arc's score is
    comparable with igraph's (its pair has one arc of the pair's least weight)."""
    n = int(max(src.max(), dst.max())) + 1
    _, pair = np.unique(src.astype(np.int64) * n + dst, return_inverse=True)
    least = np.full(pair.max() + 1, np.inf)
    np.minimum.at(least, pair, w)
    cheapest = np.bincount(pair, weights=(w == least[pair]).astype(float))
    return pair, cheapest[pair] == 1


def igraph_betweenness(n, src, dst, w, seed, sample):
    """igraph's arc scores from the `sample` sources the library draws with
    `seed`, so that the scores compare, and its time; ImportError without igraph."""
    import igraph as ig

    g = ig.Graph(n=n, edges=list(zip(src.tolist(), dst.tolist())), directed=True)
    sources = list(range(n))
    MT19937_64(seed).shuffle(sources)
    sources = sources[:sample]
    return timed(lambda: g.edge_betweenness(directed=True, weights=w.tolist(), sources=sources))


def largest_difference(a, b):
    return float(np.max(np.abs(a - b) / np.maximum(1.0, np.abs(b)))) if a.size else 0.0


def bench_betweenness(size):
    n, src, dst, w = bfs_ball(size)
    graph = t.Graph.from_coo(n, src, dst, w)
    threads = t.max_threads()
    print(f"edge_betweenness: {graph}, weighted, exact, {threads} threads available")

    full, ours_all = timed(lambda: t.edge_betweenness(graph))
    print(f"  tovrin   {threads:2d} threads, all sources      {ours_all:8.2f} s")

    sample = 1000
    cfg = t.BetweennessConfig()
    cfg.sample_sources = sample
    t.set_max_threads(1)
    sampled, ours_one = timed(lambda: t.edge_betweenness(graph, cfg))
    t.set_max_threads(threads)
    ours_one_full = ours_one * n / sample
    print(f"  tovrin    1 thread,  all sources (est.) {ours_one_full:8.2f} s  (from {sample} sources)")

    try:
        import networkx as nx

        g = nx.DiGraph()
        g.add_nodes_from(range(n))
        g.add_weighted_edges_from(zip(src.tolist(), dst.tolist(), w.tolist()))
        k = 100
        _, nx_time = timed(lambda: nx.edge_betweenness_centrality(g, k=k, normalized=False, weight="weight", seed=1))
        nx_full = nx_time * n / k
        print(f"  networkx  1 thread,  all sources (est.) {nx_full:8.2f} s  (from {k} sources)")
        print(f"    speed-up over networkx: {nx_full / ours_all:7.1f}x ({threads} threads), "
              f"{nx_full / ours_one_full:7.1f}x (1 thread)")
    except ImportError:
        print("  networkx not installed")

    try:
        ig_scores, ig_time = igraph_betweenness(n, src, dst, w, cfg.seed, sample)
        ig_full = ig_time * n / sample
        print(f"  igraph    1 thread,  all sources (est.) {ig_full:8.2f} s  (from {sample} sources)")
        print(f"    tovrin / igraph time at 1 thread: {ours_one_full / ig_full:5.2f} (below 1 is faster)")
        # CSR order equals insertion order here (from_coo keeps it per source, sources ascend).
        pair, single = pair_groups(src, dst, w)
        ours = np.asarray(sampled.edge_scores)
        theirs = np.asarray(ig_scores) * n / sample
        print(f"    largest relative difference to igraph's scores: {largest_difference(ours[single], theirs[single]):.2e} "
              f"per arc ({single.sum()} arcs whose pair has one cheapest arc), "
              f"{largest_difference(np.bincount(pair, ours), np.bincount(pair, theirs)):.2e} per node pair")
    except ImportError:
        print("  igraph not installed")

    try:
        import networkit as nk

        nk.setNumberOfThreads(threads)
        g = nk.Graph(n, weighted=True, directed=True)
        for a, b, c in zip(src.tolist(), dst.tolist(), w.tolist()):
            g.addEdge(a, b, c)
        g.indexEdges()
        algo = nk.centrality.Betweenness(g, normalized=False, computeEdgeCentrality=True)
        _, nk_time = timed(algo.run)
        print(f"  NetworKit {threads:2d} threads, all sources      {nk_time:8.2f} s")
        print(f"    tovrin / NetworKit time at {threads} threads: {ours_all / nk_time:5.2f} (below 1 is faster)")
        nk_scores = np.asarray(algo.edgeScores())
        ours = np.asarray(full.edge_scores)
        # CSR order equals insertion order here (from_coo keeps it per source, sources ascend).
        pair, _ = pair_groups(src, dst, w)
        diff = largest_difference(np.bincount(pair, ours), np.bincount(pair, nk_scores))
        print(f"    largest relative difference to NetworKit's scores per node pair: {diff:.2e}")
    except ImportError:
        print("  networkit not installed")


def decimal_grid(side, seed=3):
    """A side x side grid of two-way roads weighing k / 10 for k in 1..8, arcs
    sorted by tail. Route lengths such as 0.1 + 0.2 and 0.3 tie only up to
    rounding, so the search often meets the shorter of two tied routes second."""
    ids = np.arange(side * side).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    w = np.random.default_rng(seed).integers(1, 9, size=a.size) / 10
    src, dst, w = np.concatenate([a, b]), np.concatenate([b, a]), np.concatenate([w, w])
    order = np.argsort(src, kind="stable")
    return side * side, src[order].astype(np.uint32), dst[order].astype(np.uint32), w[order]


def bench_decimal_grid(side=224, sample=200):
    n, src, dst, w = decimal_grid(side)
    graph = t.Graph.from_coo(n, src, dst, w)
    print(f"edge_betweenness: {side} x {side} grid of roads weighing 0.1 to 0.8, {graph}, weighted, {sample} sources")
    cfg = t.BetweennessConfig()
    cfg.sample_sources = sample
    threads = t.max_threads()
    t.set_max_threads(1)
    sampled, ours = timed(lambda: t.edge_betweenness(graph, cfg))
    t.set_max_threads(threads)
    print(f"  tovrin    1 thread,  {sample} sources         {ours:8.2f} s")
    try:
        ig_scores, ig_time = igraph_betweenness(n, src, dst, w, cfg.seed, sample)
        print(f"  igraph    1 thread,  {sample} sources         {ig_time:8.2f} s")
        print(f"    tovrin / igraph time at 1 thread: {ours / ig_time:5.2f} (below 1 is faster)")
        # No parallel arcs, and CSR order is the arcs' order (sorted by tail).
        diff = largest_difference(np.asarray(sampled.edge_scores), np.asarray(ig_scores) * n / sample)
        print(f"    largest relative difference to igraph's scores per arc: {diff:.2e}")
    except ImportError:
        print("  igraph not installed")


def bench_fiedler():
    n, src, dst, w = largest_piece()
    graph = t.Graph.from_coo(n, src, dst, w)
    print(f"algebraic_connectivity: largest piece of Luxembourg's undirected view, {graph}")
    ours, ours_time = timed(lambda: t.algebraic_connectivity(graph))
    adj = sp.coo_matrix((np.ones(src.size), (src, dst)), shape=(n, n)).tocsr()
    adj = adj + adj.T
    adj.data[:] = 1.0
    adj.setdiag(0)
    adj.eliminate_zeros()
    lap = (sp.diags(np.asarray(adj.sum(axis=1)).ravel()) - adj).tocsc()
    ev, scipy_time = timed(lambda: sla.eigsh(lap, k=2, sigma=-1e-6, which="LM", return_eigenvectors=False))
    ref = sorted(ev)[1]
    print(f"  tovrin {ours:.12e}  {ours_time:6.3f} s")
    print(f"  SciPy  {ref:.12e}  {scipy_time:6.3f} s  (eigsh, shift-invert)")
    print(f"  relative difference {abs(ours - ref) / ref:.2e}, tovrin / SciPy time {ours_time / scipy_time:5.2f}")
    full = luxembourg_coo()
    whole = t.Graph.from_coo(full[0], full[1], full[2], full[3])
    print(f"  whole network (several pieces): {t.algebraic_connectivity(whole)}")


if __name__ == "__main__":
    bench_fiedler()
    bench_betweenness(int(sys.argv[1]) if len(sys.argv) > 1 else 20000)
    bench_decimal_grid()
