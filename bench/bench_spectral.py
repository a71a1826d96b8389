"""Algebraic connectivity on the kinds of graph users bring: random and
small-world graphs (the Laplacian's sparse factor fills in), hub-heavy graphs,
a grid, the OpenFlights network and the Luxembourg road network (the factor
stays small), near-disconnected graphs (random graphs joined by one link, a
random graph with a long path hanging off it), graphs whose Fiedler value is
repeated thousands of times (a hypercube, a complete bipartite graph) and
complete graphs. Against SciPy's ARPACK on (d_max + 1) I - L at tolerance
1e-10 plus the link-by-link Rayleigh quotient of its vector, NetworkX's
algebraic_connectivity(method="lanczos") on the first rows, and with
`--baseline DIR` a previous build of the module, all measured in this run.

Every value is held against a reference to 1e-9: the closed form where there
is one, else ARPACK run to machine precision (on (d_max + 1) I - L, or in
shift-and-invert mode with SuperLU where products would crawl), its vector's
Rayleigh quotient taken on L; Kato-Temple's bound, from that vector's
residual and the gap to the next eigenvalue, bounds the reference's own
error and is printed.

Further rows: 3-D grids (lambda2 three times over, far below d_max); hubs
over long graphs, whose lambda2 = 1 + small sits in a tight cluster (wheels:
a hub over a cycle; fans and cones: a hub over a path or a random tree); and
graphs on which a solver started from a fixed vector would miss lambda2 (the
complete graph less the link that vector's entries least tell apart, two
cliques sharing a node), against the complete graph of their size.

Targets, each row its own: at most 2x SciPy on the joined random graphs, no
slower than SciPy on the random graph with a path tail, the larger wheels,
fans and cones, at most 3x SciPy on the hypercube and the complete bipartite
graph, at most 1.2x the previous build on the 3-D grids and 1.5x on the
smaller wheels and fans, at most 1.1x the complete graph K_3000 on the graphs
of its size, and no slower than the previous build on the other rows
(without `--baseline` those compare against 2x SciPy, and the verdict says
so). Complete graphs K_n, n from 1,500 to 2,600 by 50, must give n. Where
SciPy's products crawl (the path tail, the road network, the hubs: minutes)
it runs in a subprocess given `--limit` seconds, and a row past it shows
"> limit"; a previous build that fails on a row shows its error.

Neighbours of those rows are held with `--before DIR` to the build before the
spectral rework as well, at most 1.1x: a path of 1,000,000 nodes, paths of
200,000 and 300,000 nodes renumbered at random, fans and wheels less 10 and 30
spokes drawn at random (lambda2 in a cluster near 3 - sqrt 5), and less 1 and
3 (their reference asks ARPACK for the cluster alone, and bounds what lies
beyond it by interlacing with the whole wheel or fan), random trees,
four more seeds of make_random_graph(8000, 24000), and the first random graph
and Watts-Strogatz row. Random graphs are drawn from fixed seeds.

SciPy's BLAS runs on one thread (OPENBLAS_NUM_THREADS, unless set), as the
library's call does. The previous build times each row in a subprocess, also
given `--limit` seconds.

Usage: PYTHONPATH=build-dev:python python bench/bench_spectral.py [--baseline DIR] [--before DIR] [--no-networkx]
       [--limit SECONDS] [--rows "WORD|WORD..."]
"""

import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import time

# The library's call runs on one thread, and so does SciPy here: ARPACK's
# small dense steps gain nothing from BLAS threads and, on a busy machine,
# lose up to 20x to them. Set before NumPy loads its BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import networkx as nx  # noqa: E402
import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
import scipy.sparse.csgraph as csgraph  # noqa: E402
import scipy.sparse.linalg as sla  # noqa: E402

import _tovrin as t  # noqa: E402
from bench_centrality import largest_piece as luxembourg_piece  # noqa: E402
from common import MT19937_64, fiedler_reference, simple_laplacian  # noqa: E402

OPENFLIGHTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "openflights"
AGREEMENT = 1e-9


def links(n, u, v):
    """The links u[i] - v[i], each as one arc."""
    return t.Graph.from_coo(n, np.asarray(u, dtype=np.uint32), np.asarray(v, dtype=np.uint32), np.ones(len(u)))


def from_networkx(g):
    e = np.array(g.edges())
    return links(g.number_of_nodes(), e[:, 0], e[:, 1])


def watts_strogatz(n, k=6, p=0.1, seed=1):
    return from_networkx(nx.watts_strogatz_graph(n, k, p, seed=seed))


def openflights_piece():
    """The largest connected piece of the OpenFlights route network."""
    g, _ = t.load_openflights_network(str(OPENFLIGHTS / "airports.dat"), str(OPENFLIGHTS / "routes.dat"))
    src, dst, w = (np.asarray(a) for a in g.to_coo())
    n = g.node_count
    _, label = csgraph.connected_components(sp.coo_matrix((np.ones(src.size), (src, dst)), shape=(n, n)),
                                            directed=False)
    keep = label == np.argmax(np.bincount(label))
    new_id = np.cumsum(keep) - 1
    inside = keep[src] & keep[dst]
    return t.Graph.from_coo(int(keep.sum()), new_id[src[inside]].astype(np.uint32),
                            new_id[dst[inside]].astype(np.uint32), w[inside])


def luxembourg():
    return t.Graph.from_coo(*luxembourg_piece())


def joined_random(n, seed=1):
    """Two random graphs of n / 2 nodes and 3 links per node, joined by one link."""
    half = n // 2
    u, v = [], []
    for k in range(2):
        src, dst, _ = t.make_random_graph(half, 3 * half, seed=seed + k).to_coo()
        u.append(np.asarray(src) + k * half)
        v.append(np.asarray(dst) + k * half)
    return links(2 * half, np.concatenate(u + [[0]]), np.concatenate(v + [[half]]))


def random_with_tail(core=16000, tail=2000, seed=42):
    """A random graph (3 links per node) with a path of `tail` nodes hanging off node 0."""
    src, dst, _ = t.make_random_graph(core, 3 * core, seed=seed).to_coo()
    path = np.arange(core, core + tail)
    return links(core + tail, np.concatenate([src, [0], path[:-1]]), np.concatenate([dst, [core], path[1:]]))


def hypercube(dimension):
    n = 1 << dimension
    u = np.repeat(np.arange(n), dimension)
    v = u ^ (1 << np.tile(np.arange(dimension), n))
    return links(n, u[u < v], v[u < v])


def complete_bipartite(a, b):
    return links(a + b, np.repeat(np.arange(a), b), np.tile(np.arange(a, a + b), a))


def complete(n):
    return links(n, *np.triu_indices(n, 1))


def grid3(a):
    """An a x a x a grid: lambda2 = 2 - 2 cos(pi / a), three times over."""
    idx = np.arange(a**3).reshape(a, a, a)
    u = np.concatenate([idx[:-1].ravel(), idx[:, :-1].ravel(), idx[:, :, :-1].ravel()])
    v = np.concatenate([idx[1:].ravel(), idx[:, 1:].ravel(), idx[:, :, 1:].ravel()])
    return links(a**3, u, v)


def hub_over(m, u, v):
    """Node 0 joined to every node of the graph with links u - v on nodes 1..m:
    lambda2 = 1 + that graph's lambda2, in a tight cluster about 1."""
    return links(m + 1, np.concatenate([np.zeros(m, dtype=int), np.asarray(u) + 1]),
                 np.concatenate([np.arange(1, m + 1), np.asarray(v) + 1]))


def wheel(n):
    m = n - 1
    return hub_over(m, np.arange(m), (np.arange(m) + 1) % m)


def fan(n):
    m = n - 1
    return hub_over(m, np.arange(m - 1), np.arange(1, m))


def random_tree(n, seed=3):
    tree = nx.random_labeled_tree(n, seed=seed) if hasattr(nx, "random_labeled_tree") else nx.random_tree(n, seed=seed)
    return np.array(tree.edges()).T


def tree_cone_fiedler(n):
    """1 + lambda2 of random_tree(n), ARPACK's to machine precision."""
    u, v = random_tree(n)
    return 1 + fiedler_reference(simple_laplacian(n, u, v), shift_invert=True)[0], "1 + ARPACK's value for the tree"


def complete_less_one(n):
    """K_n less the link whose two entries of a start vector drawn by node id
    from MT19937-64 seeded 1 lie closest (a solver started there misses
    lambda2 = n - 2)."""
    rng = MT19937_64(1)
    x = np.array([rng.unit() for _ in range(n)])
    order = np.argsort(x)
    i = int(np.argmin(np.diff(x[order])))
    a, b = sorted((int(order[i]), int(order[i + 1])))
    u, v = np.triu_indices(n, 1)
    keep = ~((u == a) & (v == b))
    return links(n, u[keep], v[keep])


def windmill(blade, blades=2):
    """`blades` cliques of `blade` nodes sharing node 0: lambda2 = 1."""
    us, vs = [], []
    for k in range(blades):
        nodes = np.concatenate([[0], 1 + k * (blade - 1) + np.arange(blade - 1)])
        i, j = np.triu_indices(blade, 1)
        us.append(nodes[i])
        vs.append(nodes[j])
    return links(1 + blades * (blade - 1), np.concatenate(us), np.concatenate(vs))


def renumbered_path(n, seed=None):
    """A path of n nodes, numbered along it or in the order of
    np.random.default_rng(seed).permutation: lambda2 = 4 sin^2(pi / 2n)."""
    order = np.arange(n) if seed is None else np.random.default_rng(seed).permutation(n)
    return links(n, order[:-1], order[1:])


def path_fiedler(n):
    return 4 * math.sin(math.pi / (2 * n)) ** 2


def hub_less_spokes(n, missing, cycle, seed=7):
    """A wheel (a hub over a cycle) or a fan (a hub over a path) of n nodes
    less `missing` spokes drawn from np.random.default_rng(seed): no longer a
    join, lambda2 sits in a cluster of about one eigenvalue near 3 - sqrt 5
    per spoke missing."""
    m = n - 1
    rim = np.arange(m if cycle else m - 1)
    kept = np.setdiff1d(np.arange(m), np.random.default_rng(seed).choice(m, missing, replace=False))
    return links(n, np.concatenate([np.zeros(kept.size, dtype=int), rim + 1]),
                 np.concatenate([kept + 1, (rim + 1) % m + 1]))


def hub_less_few_spokes_fiedler(n, missing, cycle):
    """lambda2 of hub_less_spokes(n, missing, cycle) for a few spokes missing,
    ARPACK's to machine precision. Each missing spoke takes a rank-one
    positive part from the Laplacian of the whole wheel or fan, so
    lambda_(k + missing) is no lower than that graph's lambda_k (interlacing):
    the missing + 1 pairs below the path's band are asked for, whose next pair
    ARPACK would not converge on, and the whole graph's lambda2 bounds what
    lies beyond them."""
    m = n - 1
    whole = 1 + 4 * math.sin(math.pi / (m if cycle else 2 * m)) ** 2
    lap = laplacian(hub_less_spokes(n, missing, cycle))
    ref, bound = fiedler_reference(lap, shift_invert=True, pairs=missing + 1, floor=whole)
    return ref, f"reference error bound {bound / ref:.0e}, beyond it the whole {'wheel' if cycle else 'fan'}'s lambda2"


def tree_graph(n, seed):
    return links(n, *random_tree(n, seed=seed))


class Row:
    """A graph; its reference (\"products\" or \"shift-invert\" for ARPACK run
    that way, the exact value, or a function giving the value and what it
    rests on); its target, the peer and the largest ratio
    to it; whether SciPy runs in a subprocess within --limit; whether NetworkX
    runs on it."""

    def __init__(self, name, build, reference, target=("previous build", 1.0), limited=False, networkx=False,
                 before=None):
        self.name, self.build, self.reference = name, build, reference
        self.target, self.limited, self.networkx = target, limited, networkx
        # The largest ratio to the build before the rework (--before), if any.
        self.before = before


def barabasi_albert(n, m):
    return lambda: from_networkx(nx.barabasi_albert_graph(n, m, seed=1))


ROWS = [
    Row("make_random_graph(8000, 24000)", lambda: t.make_random_graph(8000, 24000), "products", networkx=True),
    Row("make_random_graph(16000, 48000)", lambda: t.make_random_graph(16000, 48000), "products", networkx=True),
    Row("Watts-Strogatz 16,000 nodes, k 6, p 0.1", lambda: watts_strogatz(16000), "products", networkx=True),
    Row("Watts-Strogatz 32,000 nodes, k 6, p 0.1", lambda: watts_strogatz(32000), "products", networkx=True),
    Row("grid 200 x 200", lambda: t.make_grid_graph(200, 200), 2 - 2 * math.cos(math.pi / 200), networkx=True),
    Row("OpenFlights' largest piece", openflights_piece, "shift-invert", networkx=True),
    Row("Luxembourg's largest piece", luxembourg, "shift-invert", limited=True),
    Row("Barabasi-Albert 16,000 nodes, m 3", barabasi_albert(16000, 3), "products"),
    Row("Barabasi-Albert 50,000 nodes, m 3", barabasi_albert(50000, 3), "products"),
    Row("Barabasi-Albert 32,000 nodes, m 2", barabasi_albert(32000, 2), "shift-invert"),
    Row("power-law cluster 16,000 nodes, m 3, p 0.1",
        lambda: from_networkx(nx.powerlaw_cluster_graph(16000, 3, 0.1, seed=1)), "products"),
    Row("two random graphs joined by one link, 8,000", lambda: joined_random(8000), "products", ("SciPy", 2.0)),
    Row("two random graphs joined by one link, 16,000", lambda: joined_random(16000), "products", ("SciPy", 2.0)),
    Row("two random graphs joined by one link, 32,000", lambda: joined_random(32000), "products", ("SciPy", 2.0)),
    Row("random graph 16,000 with a 2,000-node path tail", random_with_tail, "shift-invert", ("SciPy", 1.0),
        limited=True),
    Row("hypercube 2^14", lambda: hypercube(14), 2.0, ("SciPy", 3.0)),
    Row("complete bipartite K(50, 5000)", lambda: complete_bipartite(50, 5000), 50.0, ("SciPy", 3.0)),
    Row("3-D grid 25^3", lambda: grid3(25), 2 - 2 * math.cos(math.pi / 25), ("previous build", 1.2)),
    Row("3-D grid 35^3", lambda: grid3(35), 2 - 2 * math.cos(math.pi / 35), ("previous build", 1.2)),
    Row("3-D grid 40^3", lambda: grid3(40), 2 - 2 * math.cos(math.pi / 40), ("previous build", 1.2)),
    Row("wheel W_2000", lambda: wheel(2000), 1 + 4 * math.sin(math.pi / 1999) ** 2, ("previous build", 1.5),
        limited=True),
    Row("wheel W_3000", lambda: wheel(3000), 1 + 4 * math.sin(math.pi / 2999) ** 2, ("previous build", 1.5),
        limited=True),
    Row("fan of 3,000 nodes", lambda: fan(3000), 1 + 4 * math.sin(math.pi / (2 * 2999)) ** 2,
        ("previous build", 1.5), limited=True),
    Row("wheel W_10000", lambda: wheel(10000), 1 + 4 * math.sin(math.pi / 9999) ** 2, ("SciPy", 1.0),
        limited=True),
    Row("wheel W_30000", lambda: wheel(30000), 1 + 4 * math.sin(math.pi / 29999) ** 2, ("SciPy", 1.0),
        limited=True),
    Row("fan of 20,000 nodes", lambda: fan(20000), 1 + 4 * math.sin(math.pi / (2 * 19999)) ** 2, ("SciPy", 1.0),
        limited=True),
    Row("cone over a 50,000-node path", lambda: fan(50001), 1 + 4 * math.sin(math.pi / 100000) ** 2,
        ("SciPy", 1.0), limited=True),
    Row("cone over a random tree of 20,000 nodes", lambda: hub_over(20000, *random_tree(20000)),
        lambda: tree_cone_fiedler(20000), ("SciPy", 1.0), limited=True),
    Row("complete graph K_3000", lambda: complete(3000), 3000.0),
    Row("K_3000 less one link", lambda: complete_less_one(3000), 2998.0, ("complete graph K_3000", 1.1)),
    Row("windmill of two K_1500", lambda: windmill(1500), 1.0, ("complete graph K_3000", 1.1)),
]
# Neighbours of the rows above, held also to the build before the rework
# (--before): long paths numbered along them and at random, hubs that lack a
# few spokes, random trees, more seeds of the random graph.
ROWS += [
    Row("path of 1,000,000 nodes", lambda: renumbered_path(1_000_000), path_fiedler(1_000_000), limited=True,
        before=1.1),
    Row("path of 200,000 nodes renumbered (seed 5)", lambda: renumbered_path(200_000, 5), path_fiedler(200_000),
        limited=True, before=1.1),
    Row("path of 300,000 nodes renumbered (seed 3)", lambda: renumbered_path(300_000, 3), path_fiedler(300_000),
        limited=True, before=1.1),
    Row("fan of 100,000 nodes less 10 spokes", lambda: hub_less_spokes(100_000, 10, False), "shift-invert",
        limited=True, before=1.1),
    Row("wheel of 50,000 nodes less 30 spokes", lambda: hub_less_spokes(50_000, 30, True), "shift-invert",
        limited=True, before=1.1),
] + [
    Row(f"{kind} of {n:,} nodes less {missing} spoke{'s' if missing > 1 else ''}",
        lambda n=n, kind=kind, missing=missing: hub_less_spokes(n, missing, kind == "wheel"),
        lambda n=n, kind=kind, missing=missing: hub_less_few_spokes_fiedler(n, missing, kind == "wheel"),
        limited=True, before=1.1)
    for kind, n in (("fan", 100_000), ("wheel", 50_000)) for missing in (1, 3)
] + [
    Row(f"{kind} of 20,000 nodes less {missing} spoke{'s' if missing > 1 else ''}",
        lambda kind=kind, missing=missing: hub_less_spokes(20_000, missing, kind == "wheel"), "shift-invert",
        limited=True, before=1.1)
    for kind in ("fan", "wheel") for missing in (10, 30)
] + [
    Row(f"{kind} of 20,000 nodes less {missing} spoke{'s' if missing > 1 else ''}",
        lambda kind=kind, missing=missing: hub_less_spokes(20_000, missing, kind == "wheel"),
        lambda kind=kind, missing=missing: hub_less_few_spokes_fiedler(20_000, missing, kind == "wheel"),
        limited=True, before=1.1)
    for kind in ("fan", "wheel") for missing in (1, 3)
] + [
    Row(f"random tree of {n:,} nodes (seed {seed})", lambda n=n, seed=seed: tree_graph(n, seed), "shift-invert",
        limited=True, before=1.1)
    for n, seed in ((20_000, 1), (100_000, 2))
] + [
    Row(f"make_random_graph(8000, 24000, seed={seed})", lambda seed=seed: t.make_random_graph(8000, 24000, seed=seed),
        "products", before=1.1)
    for seed in (2, 3, 4, 5)
]
# The rows the build before is held to among the first ones.
for row in ROWS:
    if row.name in ("make_random_graph(8000, 24000)", "Watts-Strogatz 16,000 nodes, k 6, p 0.1"):
        row.before = 1.1
COMPLETE_SIZES = range(1500, 2601, 50)


def fastest(fn):
    """Fastest of three runs for a call under two seconds, else one run; and its result."""
    t0 = time.perf_counter()
    result = fn()
    best = time.perf_counter() - t0
    if best < 2.0:
        for _ in range(2):
            t0 = time.perf_counter()
            result = fn()
            best = min(best, time.perf_counter() - t0)
    return best, result


def laplacian(graph):
    """The Laplacian of the simple undirected view, as the library defines it."""
    src, dst, _ = (np.asarray(a) for a in graph.to_coo())
    return simple_laplacian(graph.node_count, src, dst)


def scipy_arpack(lap):
    """SciPy's ARPACK on (d_max + 1) I - L at tolerance 1e-10, then the
    Rayleigh quotient of its Fiedler vector summed over the links."""
    d_max = lap.diagonal().max()
    m = sp.identity(lap.shape[0], format="csr") * (d_max + 1) - lap
    upper = sp.triu(lap, 1).tocoo()

    def run():
        vals, vecs = sla.eigsh(m, k=2, which="LA", tol=1e-10)
        x = vecs[:, np.argmin(vals)]
        x = x - x.mean()
        return float(np.sum((x[upper.row] - x[upper.col]) ** 2) / (x @ x))
    return run


def networkx_lanczos(graph):
    src, dst, _ = graph.to_coo()
    g = nx.Graph()
    g.add_nodes_from(range(graph.node_count))
    g.add_edges_from((u, v) for u, v in zip(np.asarray(src).tolist(), np.asarray(dst).tolist()) if u != v)
    return lambda: nx.algebraic_connectivity(g, method="lanczos")


def in_subprocess(args, limit, pythonpath=None):
    """Seconds and value printed by this script run with `args`, None past
    `limit`, or the last line of the error a run ends in."""
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    try:
        out = subprocess.run([sys.executable, __file__] + args, env=env, check=True, capture_output=True,
                             text=True, timeout=limit).stdout
    except subprocess.TimeoutExpired:
        return None
    except subprocess.CalledProcessError as e:
        return (e.stderr.strip().splitlines() or ["failed"])[-1]
    return json.loads(out.strip().splitlines()[-1])


def time_row(index, tool):
    graph = ROWS[index].build()
    if tool == "tovrin":
        call = lambda: t.algebraic_connectivity(graph)  # noqa: E731
    elif tool == "SciPy":
        call = scipy_arpack(laplacian(graph))
    else:
        call = networkx_lanczos(graph)
    seconds, value = fastest(call)
    print(json.dumps({"seconds": seconds, "value": value}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", help="directory holding the previous build of _tovrin")
    ap.add_argument("--before", help="directory holding the build before the rework, for the rows held to it")
    ap.add_argument("--no-networkx", action="store_true", help="leave NetworkX out (its grid row takes ~20 s)")
    ap.add_argument("--limit", type=float, default=150.0, help="seconds for a run in a subprocess")
    ap.add_argument("--rows", help="only the rows whose names contain one of these |-separated words")
    ap.add_argument("--time-row", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--tool", default="tovrin", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.time_row is not None:
        time_row(args.time_row, args.tool)
        return 0

    print(f"tovrin: {t.__file__}")
    if args.baseline:
        print(f"previous build: {args.baseline}")
    if args.before:
        print(f"build before: {args.before}")
    wanted = [w.strip() for w in args.rows.split("|")] if args.rows else None
    agreed, summary = True, []
    # tovrin's time on each row, for rows held to another row's time.
    tovrin_times = {}
    for index, row in enumerate(ROWS):
        name = row.name
        if wanted and not any(w in name for w in wanted):
            continue
        graph = row.build()
        lap = laplacian(graph)
        if isinstance(row.reference, str):
            ref, bound = fiedler_reference(lap, shift_invert=row.reference == "shift-invert")
            source = f"reference error bound {bound / ref:.0e}"
        elif callable(row.reference):
            ref, source = row.reference()
        else:
            ref, source = row.reference, "closed form"
        print(f"{name}: {graph.node_count} nodes, {(lap.nnz - lap.shape[0]) // 2} links, "
              f"lambda2 {ref:.12e} ({source})")
        timings = {}

        def show(label, result):
            if result is None:
                timings[label] = math.inf
                print(f"  {label:18s} > {args.limit:g} s")
                return math.inf
            if isinstance(result, str):
                timings[label] = math.inf
                print(f"  {label:18s} {result}")
                return math.inf
            seconds, value = result
            rel = abs(value - ref) / ref
            timings[label] = seconds
            print(f"  {label:18s} {seconds:9.3f} s   relative difference {rel:.1e}")
            return rel

        agreed &= show("tovrin", fastest(lambda: t.algebraic_connectivity(graph))) <= AGREEMENT
        tools = ["SciPy"] + (["NetworkX"] if row.networkx and not args.no_networkx else [])
        for tool in tools:
            if row.limited:
                out = in_subprocess(["--time-row", str(index), "--tool", tool], args.limit)
                show(tool, out if out is None or isinstance(out, str) else (out["seconds"], out["value"]))
            else:
                show(tool, fastest(scipy_arpack(lap) if tool == "SciPy" else networkx_lanczos(graph)))
        if args.baseline:
            out = in_subprocess(["--time-row", str(index)], args.limit, args.baseline)
            show("previous build", out if out is None or isinstance(out, str) else (out["seconds"], out["value"]))
        if args.before and row.before:
            out = in_subprocess(["--time-row", str(index)], args.limit, args.before)
            show("build before", out if out is None or isinstance(out, str) else (out["seconds"], out["value"]))
        peer, most = row.target
        peer_time = timings.get(peer, tovrin_times.get(peer))
        if peer_time is None:
            peer, most = "SciPy", 2.0
            peer_time = timings[peer]
        tovrin_times[name] = timings["tovrin"]
        ratio = timings["tovrin"] / peer_time
        met = ratio <= most
        print(f"  tovrin / {peer}: {ratio:.2f}, target <= {most:g}: {'met' if met else 'NOT met'}")
        before_ratio = None
        if row.before and "build before" in timings:
            before_ratio = timings["tovrin"] / timings["build before"]
            before_met = before_ratio <= row.before
            met &= before_met
            print(f"  tovrin / build before: {before_ratio:.2f}, target <= {row.before:g}: "
                  f"{'met' if before_met else 'NOT met'}")
        summary.append((name, timings, peer, ratio, most, met, before_ratio, row.before))

    print()
    print(f"{'graph':50s} {'tovrin':>8s} {'SciPy':>8s} {'NetworkX':>9s} {'previous':>9s} {'ratio':>6s} "
          f"{'before':>9s} {'ratio':>6s}  target")

    def cell(s):
        return "-" if s is None else ("> limit/fail" if s == math.inf else f"{s:.3f}")
    for name, timings, peer, ratio, most, met, before_ratio, before_most in summary:
        cells = [cell(timings.get(k)) for k in ("tovrin", "SciPy", "NetworkX", "previous build", "build before")]
        before = f"{before_ratio:6.2f}" if before_ratio is not None else f"{'-':>6s}"
        target = f"<= {most:g} x {peer}" + (f", <= {before_most:g} x build before" if before_ratio is not None else "")
        print(f"{name:50s} {cells[0]:>8s} {cells[1]:>8s} {cells[2]:>9s} {cells[3]:>9s} {ratio:6.2f} "
              f"{cells[4]:>9s} {before}  {target}: {'met' if met else 'NOT met'}")

    complete_ok = True
    if not wanted or any("complete graph" in w for w in wanted):
        print()
        print("complete graphs K_n: lambda2 = n")
        for n in COMPLETE_SIZES:
            graph = complete(n)
            try:
                seconds, value = fastest(lambda: t.algebraic_connectivity(graph))
                rel = abs(value - n) / n
                complete_ok &= rel <= AGREEMENT
                print(f"  K_{n}: {seconds:6.3f} s, relative difference {rel:.1e}")
            except RuntimeError as e:
                complete_ok = False
                print(f"  K_{n}: {e}")

    print(f"tovrin within {AGREEMENT:g} of the reference on every row: {'yes' if agreed and complete_ok else 'NO'}")
    all_met = all(s[5] for s in summary)
    print(f"every row within its target: {'yes' if all_met else 'NO'}"
          + ("" if args.baseline else " (no --baseline: previous-build targets compared with 2x SciPy)"))
    return 0 if all_met and agreed and complete_ok else 1


if __name__ == "__main__":
    sys.exit(main())
