"""Algebraic connectivity on the kinds of graph users bring, timed against
the current main (`--baseline DIR`), the build before the spectral rework
(`--before DIR`), SciPy's ARPACK and NetworkX, all measured in this run.

How it times. For each row, every build (this tree's module, the two
directories given) and each tool runs in a worker process of its own, which
makes the row's graph once, untimed, then runs one call per request. The
calls go round the workers in turn, round after round, each round starting
one worker further on, so that a load that comes and goes on a shared
machine falls on every build alike; a row's time for a build is its fastest
run. A build takes no further round after `--repeats` runs (7), nor once
another run would take its runs on the row past `--budget` seconds (15):
small rows get seven runs per build (calls under a quarter second three
times that), rows of tens of seconds one, and a slow tool beside them does
not cut the builds' runs short. Beside the time, the least CPU time of a
run (the call runs on one thread, and a busy machine sways CPU time less)
and the growth of peak resident memory during the first call, in the
worker's fresh process (VmHWM, reset with /proc/self/clear_refs just before
it). A call past `--limit` seconds (150; 900 on the giant rows;
`--value-limit`, 30, on the rows where only the value is judged) is stopped and
shows "> limit"; one that raises, or a worker that dies, shows its error;
either way that build has no more runs on the row and the bench goes on.

References, each with its own error bound printed, independent of the
library: closed forms for paths (2 - 2 cos(pi/n)), cycles (2 - 2 cos(2 pi/n)),
spiders of equal legs of l nodes (2 - 2 cos(pi/(2l + 1))), grids, hypercubes
and complete graphs; Sturm counts in long double for rings shared by hubs,
bisected to 1e-13 (bench/spectral_references.py, which checks itself
against dense eigenvectors at small sizes when run); elsewhere ARPACK run to
machine precision (on (d_max + 1) I - L, or in shift-and-invert mode with
SuperLU), its vector's Rayleigh quotient taken on L, and Kato-Temple's bound
from its residual and the gap to the next eigenvalue (for fans and wheels
less a few spokes, the cluster below the path's band alone, what lies beyond
it bounded by interlacing with the whole wheel or fan). Every build's value
is held against the reference to 1e-9.

Groups (`--rows` takes group names and words of row names, |-separated;
without it every group but "giant" runs). Times on an 8-core machine at a
load of about 30, with both other builds given and the current main as
this tree (its calls that raise or pass the limits lengthen them):
  general     random and small-world graphs, Barabasi-Albert, power-law
              clusters, a grid, OpenFlights, Luxembourg's roads, random
              graphs joined by one link or with a path tail, a hypercube, a
              complete bipartite graph, 3-D grids, wheels, fans, cones,
              K_3000 and its neighbours; SciPy beside each, NetworkX on the
              first rows. Targets: the row's own against SciPy (at most 2x on
              the joined random graphs, 1x on the path tail and the larger
              wheels, fans and cones, 3x on the hypercube and the complete
              bipartite graph) or K_3000 (1.1x), and at most 1.1x the current
              main. ~35 min, most of it SciPy and NetworkX running to the
              limit.
  neighbours  a path of 1,000,000 nodes, paths of 200,000 and 300,000
              renumbered, fans and wheels of 20,000 to 100,000 less 1 to 30
              random spokes, random trees, more seeds of the random graph:
              at most 1.1x the build before. ~10 min.
  rings       rings of 2,000 to 300,000 nodes, cycles and paths, each node
              also linked to one of 2 to 5 hubs, in turn, in blocks or at
              random, natural and renumbered: a value within 1e-9, no
              exception. ~15 min (25 with a 60 s value limit).
  long        cycles and paths of 300,000 to 1,000,000 nodes under several
              numberings, a 500 x 500 grid, spiders (10 x 10,000, 100 x
              1,000, 1,000 x 100), rings of 100,000 and 300,000 over blocks
              each linked to its own hub, fans and wheels of 20,000 and
              100,000 less 5 or 1,000 spokes: values within 1e-9, at most
              1.1x the build before, peak memory on the long paths and
              cycles, the grid and the hubs at most 1.25x the build before's.
              ~20 min.
  wide hubs   fans and wheels of 200,000 and 400,000 less 3 to 30 random
              spokes: at most 1.1x the build before, peak memory 1.25x.
              ~10 min.
  giant       paths of 1,500,000 to 3,000,000 nodes and cycles of 2,000,000
              and 3,000,000, natural and renumbered, three more numberings of
              the path of 1,000,000, a fan of 1,000,000 less 30 spokes: as
              "long". About 1.5 hours without --baseline, more with it (the
              current main's calls on the renumbered paths and cycles take
              minutes each, up to the 900 s limit).
Complete graphs K_n, n from 1,500 to 2,600 by 50, must give n (this tree
only; without --rows or with "complete graph").

The verdict line of each row gives this tree's ratio to the current main and
to the build before (a bound where one of them passed the limit, "failed"
where this tree raised), in wall time, or in CPU time with `--judge cpu`,
the other beside it: on a machine busy with more runnable threads than
cores, wall times swing with the load however the runs alternate, while
the CPU time of a call on one thread does less (on an 8-core machine at a
load of about 30, this tree against the same build as --baseline over 100
rows: wall 0.71 to 1.65, a fifth of the rows beyond 10 %; CPU 0.81 to 1.25,
a tenth beyond 10 %), so there `--judge cpu` gives the more readable verdict, as long as no build's call runs on several threads; then
its peak memory over the build before's, and each target met or not ("n/a"
where the peer failed); the table at the end gathers them with each build's relative
difference from the reference, and the last line lists the rows that miss a
target. SciPy's BLAS runs on one thread (OPENBLAS_NUM_THREADS, unless set),
as the library's call does.

Usage: PYTHONPATH=build-dev:python python bench/bench_spectral.py [--baseline DIR] [--before DIR]
       [--rows "GROUP|WORD..."] [--judge wall|cpu] [--repeats N] [--budget SECONDS] [--limit SECONDS]
       [--value-limit SECONDS] [--no-networkx]
"""

import argparse
import math
import os
import pathlib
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
from common import MT19937_64, Worker, fiedler_reference, serve_calls, simple_laplacian, time_alternately  # noqa: E402
from spectral_references import (cycle_fiedler, path_fiedler, ring_hub_of, ring_hubs_fiedler,  # noqa: E402
                                 spider_fiedler)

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


def renumbered(n, u, v, seed=None):
    """The links u - v on n nodes, node i renamed
    np.random.default_rng(seed).permutation(n)[i] (kept as it is without a seed)."""
    order = np.arange(n) if seed is None else np.random.default_rng(seed).permutation(n)
    return links(n, order[np.asarray(u)], order[np.asarray(v)])


def renumbered_path(n, seed=None):
    """A path of n nodes, numbered along it or in the order of
    np.random.default_rng(seed).permutation: lambda2 = 4 sin^2(pi / 2n)."""
    i = np.arange(n - 1)
    return renumbered(n, i, i + 1, seed)


def renumbered_cycle(n, seed=None):
    i = np.arange(n)
    return renumbered(n, i, (i + 1) % n, seed)


def spider(legs, length, seed=None):
    """`legs` paths of `length` nodes hanging off node 0."""
    leg = 1 + np.arange(legs)[:, None] * length + np.arange(length)[None, :]
    return renumbered(1 + legs * length, np.concatenate([np.zeros(legs, dtype=int), leg[:, :-1].ravel()]),
                      np.concatenate([leg[:, 0], leg[:, 1:].ravel()]), seed)


def ring_hubs(m, hubs, cycle, spokes, seed=None):
    """A ring of m nodes (a cycle, or a path) shared by `hubs` hubs: hubs
    0..hubs-1, rim node i as node hubs + i, linked to the hub ring_hub_of
    gives it (in turn, in blocks, at random); renumbered with a seed."""
    rim = np.arange(m if cycle else m - 1)
    return renumbered(m + hubs, np.concatenate([rim + hubs, ring_hub_of(m, hubs, spokes)]),
                      np.concatenate([(rim + 1) % m + hubs, np.arange(m) + hubs]), seed)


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
    """A graph (made by `build` in each worker, untimed); its reference
    (\"products\" or \"shift-invert\" for ARPACK run that way, the exact value,
    or a function giving the value and what it rests on); its group; its own
    target against a peer (SciPy, or another row's time), if any; the largest
    ratio to the build before the rework (--before), if it is held to it, else
    it is held to the current main (--baseline) at most 1.1x; whether only its
    value is judged; whether its peak memory is held to the build before's;
    whether SciPy and NetworkX are timed on it; a longer --limit, for the giant
    rows."""

    def __init__(self, name, build, reference, target=None, group="general", before=None, value_only=False,
                 memory=False, scipy=False, networkx=False, limit=None):
        self.name, self.build, self.reference, self.target, self.group = name, build, reference, target, group
        self.before, self.value_only, self.memory = before, value_only, memory
        self.scipy, self.networkx, self.limit = scipy, networkx, limit


def barabasi_albert(n, m):
    return lambda: from_networkx(nx.barabasi_albert_graph(n, m, seed=1))


def general(*args, **kw):
    return Row(*args, scipy=True, **kw)


ROWS = [
    general("make_random_graph(8000, 24000)", lambda: t.make_random_graph(8000, 24000), "products", networkx=True,
            before=1.1),
    general("make_random_graph(16000, 48000)", lambda: t.make_random_graph(16000, 48000), "products",
            networkx=True),
    general("Watts-Strogatz 16,000 nodes, k 6, p 0.1", lambda: watts_strogatz(16000), "products", networkx=True,
            before=1.1),
    general("Watts-Strogatz 32,000 nodes, k 6, p 0.1", lambda: watts_strogatz(32000), "products", networkx=True),
    general("grid 200 x 200", lambda: t.make_grid_graph(200, 200), 2 - 2 * math.cos(math.pi / 200), networkx=True),
    general("OpenFlights' largest piece", openflights_piece, "shift-invert", networkx=True),
    general("Luxembourg's largest piece", luxembourg, "shift-invert"),
    general("Barabasi-Albert 16,000 nodes, m 3", barabasi_albert(16000, 3), "products"),
    general("Barabasi-Albert 50,000 nodes, m 3", barabasi_albert(50000, 3), "products"),
    general("Barabasi-Albert 32,000 nodes, m 2", barabasi_albert(32000, 2), "shift-invert"),
    general("power-law cluster 16,000 nodes, m 3, p 0.1",
            lambda: from_networkx(nx.powerlaw_cluster_graph(16000, 3, 0.1, seed=1)), "products"),
    general("two random graphs joined by one link, 8,000", lambda: joined_random(8000), "products", ("SciPy", 2.0)),
    general("two random graphs joined by one link, 16,000", lambda: joined_random(16000), "products",
            ("SciPy", 2.0)),
    general("two random graphs joined by one link, 32,000", lambda: joined_random(32000), "products",
            ("SciPy", 2.0)),
    general("random graph 16,000 with a 2,000-node path tail", random_with_tail, "shift-invert", ("SciPy", 1.0)),
    general("hypercube 2^14", lambda: hypercube(14), 2.0, ("SciPy", 3.0)),
    general("complete bipartite K(50, 5000)", lambda: complete_bipartite(50, 5000), 50.0, ("SciPy", 3.0)),
    general("3-D grid 25^3", lambda: grid3(25), 2 - 2 * math.cos(math.pi / 25)),
    general("3-D grid 35^3", lambda: grid3(35), 2 - 2 * math.cos(math.pi / 35)),
    general("3-D grid 40^3", lambda: grid3(40), 2 - 2 * math.cos(math.pi / 40)),
    general("wheel W_2000", lambda: wheel(2000), 1 + 4 * math.sin(math.pi / 1999) ** 2),
    general("wheel W_3000", lambda: wheel(3000), 1 + 4 * math.sin(math.pi / 2999) ** 2),
    general("fan of 3,000 nodes", lambda: fan(3000), 1 + 4 * math.sin(math.pi / (2 * 2999)) ** 2),
    general("wheel W_10000", lambda: wheel(10000), 1 + 4 * math.sin(math.pi / 9999) ** 2, ("SciPy", 1.0)),
    general("wheel W_30000", lambda: wheel(30000), 1 + 4 * math.sin(math.pi / 29999) ** 2, ("SciPy", 1.0)),
    general("fan of 20,000 nodes", lambda: fan(20000), 1 + 4 * math.sin(math.pi / (2 * 19999)) ** 2,
            ("SciPy", 1.0)),
    general("cone over a 50,000-node path", lambda: fan(50001), 1 + 4 * math.sin(math.pi / 100000) ** 2,
            ("SciPy", 1.0)),
    general("cone over a random tree of 20,000 nodes", lambda: hub_over(20000, *random_tree(20000)),
            lambda: tree_cone_fiedler(20000), ("SciPy", 1.0)),
    general("complete graph K_3000", lambda: complete(3000), 3000.0),
    general("K_3000 less one link", lambda: complete_less_one(3000), 2998.0, ("complete graph K_3000", 1.1)),
    general("windmill of two K_1500", lambda: windmill(1500), 1.0, ("complete graph K_3000", 1.1)),
]


def spokes_name(kind, n, missing):
    return f"{kind} of {n:,} nodes less {missing:,} spoke{'s' if missing > 1 else ''}"


def hub_row(kind, n, missing, reference=None, **kw):
    """A fan or wheel of n nodes less `missing` random spokes; its reference
    ARPACK's, the cluster alone for a few spokes missing."""
    wheel_ = kind == "wheel"
    if reference is None:
        reference = ((lambda: hub_less_few_spokes_fiedler(n, missing, wheel_)) if missing <= 5 else "shift-invert")
    return Row(spokes_name(kind, n, missing), lambda: hub_less_spokes(n, missing, wheel_), reference, **kw)


# Neighbours of the rows above, held to the build before the rework: long
# paths numbered along them and at random, hubs that lack a few spokes,
# random trees, more seeds of the random graph.
NEIGHBOURS = dict(group="neighbours", before=1.1)
ROWS += [
    Row("path of 1,000,000 nodes", lambda: renumbered_path(1_000_000), path_fiedler(1_000_000), memory=True,
        **NEIGHBOURS),
    Row("path of 200,000 nodes renumbered (seed 5)", lambda: renumbered_path(200_000, 5), path_fiedler(200_000),
        **NEIGHBOURS),
    Row("path of 300,000 nodes renumbered (seed 3)", lambda: renumbered_path(300_000, 3), path_fiedler(300_000),
        **NEIGHBOURS),
    hub_row("fan", 100_000, 10, **NEIGHBOURS),
    hub_row("wheel", 50_000, 30, **NEIGHBOURS),
] + [
    hub_row(kind, n, missing, **NEIGHBOURS)
    for kind, n in (("fan", 100_000), ("wheel", 50_000)) for missing in (1, 3)
] + [
    hub_row(kind, 20_000, missing, **NEIGHBOURS) for kind in ("fan", "wheel") for missing in (10, 30)
] + [
    hub_row(kind, 20_000, missing, **NEIGHBOURS) for kind in ("fan", "wheel") for missing in (1, 3)
] + [
    Row(f"random tree of {n:,} nodes (seed {seed})", lambda n=n, seed=seed: tree_graph(n, seed), "shift-invert",
        **NEIGHBOURS)
    for n, seed in ((20_000, 1), (100_000, 2))
] + [
    Row(f"make_random_graph(8000, 24000, seed={seed})", lambda seed=seed: t.make_random_graph(8000, 24000, seed=seed),
        "products", **NEIGHBOURS)
    for seed in (2, 3, 4, 5)
]


def ring_name(m, hubs, cycle, spokes, seed):
    how = {"alternate": "in turn", "blocks": "in blocks", "random": "at random"}[spokes]
    return (f"ring of {m:,} ({'cycle' if cycle else 'path'}) shared by {hubs} hubs, spokes {how}"
            + (f", renumbered (seed {seed})" if seed is not None else ""))


def ring_row(m, hubs, cycle, spokes, seed=None, **kw):
    def reference():
        value, bound = ring_hubs_fiedler(m, hubs, cycle, spokes)
        return value, f"Sturm counts, error bound {bound / value:.0e}"
    return Row(ring_name(m, hubs, cycle, spokes, seed), lambda: ring_hubs(m, hubs, cycle, spokes, seed), reference,
               **kw)


# Rings shared by hubs (each rim node linked to one of 2 to 5 hubs): only the
# value is held, to 1e-9. Each kind of rim and of spokes meets every number of
# hubs and four sizes, half of them renumbered.
RING_SIZES = (2_000, 20_000, 100_000, 300_000)
ROWS += [
    ring_row(m, (2, 3, 4, 5)[(i + c) % 4], cycle, spokes, seed=None if (i + c) % 2 else 1 + i, group="rings",
             value_only=True)
    for c, (cycle, spokes) in enumerate((cyc, sp) for cyc in (True, False) for sp in ("alternate", "blocks", "random"))
    for i, m in enumerate(RING_SIZES)
] + [
    ring_row(m, hubs, cycle, "alternate", group="rings", value_only=True)
    for m, hubs, cycle in ((2_000, 2, True), (20_000, 2, True), (100_000, 2, True), (20_000, 2, False),
                           (300_000, 2, False))
]

# Long paths and cycles under several numberings, spiders and hubs over
# blocks, held to the build before the rework (values to 1e-9, time to
# 1.1x, peak memory on the long paths to 1.25x).
LONG = dict(group="long", before=1.1)
ROWS += [
    Row("cycle of 1,000,000 nodes renumbered (seed 1)", lambda: renumbered_cycle(1_000_000, 1),
        cycle_fiedler(1_000_000), memory=True, **LONG),
    Row("cycle of 1,000,000 nodes", lambda: renumbered_cycle(1_000_000), cycle_fiedler(1_000_000), memory=True,
        **LONG),
    Row("path of 1,000,000 nodes renumbered (seed 1)", lambda: renumbered_path(1_000_000, 1),
        path_fiedler(1_000_000), memory=True, **LONG),
    Row("path of 1,000,000 nodes renumbered (seed 2)", lambda: renumbered_path(1_000_000, 2),
        path_fiedler(1_000_000), memory=True, **LONG),
    Row("path of 500,000 nodes renumbered (seed 4)", lambda: renumbered_path(500_000, 4), path_fiedler(500_000),
        **LONG),
    Row("cycle of 300,000 nodes renumbered (seed 2)", lambda: renumbered_cycle(300_000, 2), cycle_fiedler(300_000),
        **LONG),
    Row("grid 500 x 500", lambda: t.make_grid_graph(500, 500), path_fiedler(500), memory=True, **LONG),
] + [
    Row(f"spider of {legs:,} legs of {length:,}" + (f" renumbered (seed {seed})" if seed else ""),
        lambda legs=legs, length=length, seed=seed: spider(legs, length, seed), spider_fiedler(legs, length), **LONG)
    for legs, length, seed in ((10, 10_000, 1), (10, 10_000, None), (100, 1_000, None), (100, 1_000, 2),
                               (1_000, 100, None), (1_000, 100, 3))
] + [
    ring_row(100_000, 3, True, "blocks", **LONG),
    ring_row(100_000, 2, False, "blocks", **LONG),
    ring_row(100_000, 2, True, "blocks", seed=4, **LONG),
    ring_row(300_000, 4, False, "blocks", **LONG),
] + [
    hub_row(kind, n, missing, memory=True, **LONG)
    for kind in ("fan", "wheel") for n, missing in ((100_000, 5), (100_000, 1_000), (20_000, 5))
]

# Hubs of more than 172,000 links: fans and wheels less a few random spokes,
# held to the build before the rework (time 1.1x, peak memory 1.25x).
WIDE = dict(group="wide hubs", before=1.1, memory=True)
ROWS += [hub_row(kind, n, missing, **WIDE)
         for kind, n, missing in (("fan", 200_000, 10), ("wheel", 200_000, 30), ("fan", 400_000, 10),
                                  ("wheel", 400_000, 3))]

# The giant rows, run only when asked for by name: paths and cycles of 1.5 to
# 3 million nodes, more numberings of the path of 1,000,000, the fan of
# 1,000,000. Each call may take minutes: a longer limit.
GIANT = dict(group="giant", before=1.1, memory=True, limit=900)
ROWS += [
    Row(f"path of {n:,} nodes" + (f" renumbered (seed {seed})" if seed else ""),
        lambda n=n, seed=seed: renumbered_path(n, seed), path_fiedler(n), **GIANT)
    for n, seed in ((1_500_000, None), (2_000_000, None), (2_000_000, 1), (3_000_000, None), (3_000_000, 2),
                    (1_000_000, 3), (1_000_000, 4), (1_000_000, 5))
] + [
    Row(f"cycle of {n:,} nodes renumbered (seed {seed})", lambda n=n, seed=seed: renumbered_cycle(n, seed),
        cycle_fiedler(n), **GIANT)
    for n, seed in ((2_000_000, 1), (3_000_000, 2))
] + [hub_row("fan", 1_000_000, 30, **GIANT)]

assert len({row.name for row in ROWS}) == len(ROWS), "two rows of one name"
GROUPS = ("general", "neighbours", "rings", "long", "wide hubs", "giant")
DEFAULT_GROUPS = GROUPS[:-1]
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




def serve_row(index, tool):
    """A worker: makes row `index`'s graph, then times `tool` on it on request."""
    graph = ROWS[index].build()
    if tool == "tovrin":
        call = lambda: t.algebraic_connectivity(graph)  # noqa: E731
    elif tool == "SciPy":
        call = scipy_arpack(laplacian(graph))
    else:
        call = networkx_lanczos(graph)
    serve_calls(call, {"nodes": graph.node_count, "edges": graph.edge_count})


def reference(row):
    """The row's lambda2 and what it rests on."""
    if isinstance(row.reference, str):
        ref, bound = fiedler_reference(laplacian(row.build()), shift_invert=row.reference == "shift-invert")
        return ref, f"ARPACK, Kato-Temple error bound {bound / ref:.0e}"
    if callable(row.reference):
        return row.reference()
    return row.reference, "closed form"


def selected(row, wanted):
    """Whether --rows picks the row: a word naming a group takes the group,
    any other word the rows whose names contain it; without --rows every
    group but the giant rows."""
    if not wanted:
        return row.group in DEFAULT_GROUPS
    return any(w == row.group or (w not in GROUPS and w in row.name) for w in wanted)


BUILDS = ("this tree", "baseline", "before")


def describe(res, ref, limit):
    if res.get("runs"):
        text = (f"{res['best']:9.3f} s (best of {res['runs']}, CPU {res['cpu']:.3f} s)"
                f"  peak {res['peak'] / 2**20:8.1f} MiB")
        text += f"  relative difference {abs(res['value'] - ref) / ref:.1e}"
        if "error" in res or "timeout" in res:
            text += f", then {res.get('error') or f'> {limit:g} s'}"
        return text
    return f"> {limit:g} s" if "timeout" in res else res.get("error", "not run")


def time_ratio(res, peer, limit, key="best"):
    """res's best wall time (or with key "cpu" its least CPU time) over
    peer's: (ratio, text); the ratio is a bound where one of them passed the
    limit, None where it cannot be told."""
    if not res.get("runs"):
        return (math.inf, "> limit" if "timeout" in res else "failed") if "timeout" in res or "error" in res \
            else (None, "-")
    if peer is None:
        return None, "-"
    if peer.get("runs"):
        r = res[key] / peer[key]
        return r, f"{r:.2f}"
    if "timeout" in peer:
        r = res[key] / limit
        return r, f"<{r:.2f}"
    return None, "peer failed"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", help="directory holding the current main's build of _tovrin")
    ap.add_argument("--before", help="directory holding the build before the spectral rework")
    ap.add_argument("--no-networkx", action="store_true", help="leave NetworkX out (its grid row takes ~20 s)")
    ap.add_argument("--limit", type=float, default=150.0, help="seconds for one call (the giant rows: 900 at least)")
    ap.add_argument("--value-limit", type=float, default=30.0,
                    help="seconds for one call on the rows where only the value is judged")
    ap.add_argument("--repeats", type=int, default=7, help="runs per build and row at most")
    ap.add_argument("--budget", type=float, default=15.0,
                    help="seconds of runs per build and row past which it takes no further run")
    ap.add_argument("--rows", help="|-separated words: a group's name, or words of row names")
    ap.add_argument("--judge", choices=("wall", "cpu"), default="wall",
                    help="which time the ratios and targets use (the other is shown beside)")
    ap.add_argument("--worker", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--tool", default="tovrin", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker is not None:
        serve_row(args.worker, args.tool)
        return 0

    print(f"tovrin: {t.__file__}")
    for label, path in (("baseline", args.baseline), ("before", args.before)):
        if path:
            print(f"{label}: {path}")
    wanted = [w.strip() for w in args.rows.split("|")] if args.rows else None
    builds = {"this tree": None, "baseline": args.baseline, "before": args.before}
    summary, tovrin_times = [], {}
    key, other, other_name = ("best", "cpu", "CPU") if args.judge == "wall" else ("cpu", "best", "wall")
    start = time.monotonic()
    for index, row in enumerate(ROWS):
        if not selected(row, wanted):
            continue
        limit = max(args.limit, row.limit or 0)
        tools = {label: ("tovrin", path) for label, path in builds.items() if label == "this tree" or path}
        if row.scipy:
            tools["SciPy"] = ("SciPy", None)
        if row.networkx and not args.no_networkx:
            tools["NetworkX"] = ("NetworkX", None)
        workers = {}
        for label, (tool, path) in tools.items():
            env = dict(os.environ)
            if path:
                env["PYTHONPATH"] = str(path)
            workers[label] = Worker([sys.executable, __file__, "--worker", str(index), "--tool", tool], env,
                                    max(limit, 600))
        row_start = time.monotonic()
        ref, source = reference(row)  # while the workers make their graphs
        ready = {label: w.wait_ready() for label, w in workers.items()}
        size = next((f"{r['nodes']:,} nodes, {r['edges']:,} arcs" for r in ready.values() if r.get("ready")), "")
        print(f"{row.name} [{row.group}]: {size}, lambda2 {ref:.12e} ({source})", flush=True)
        limits = {label: min(limit, args.value_limit) if row.value_only else limit for label in workers}
        results = time_alternately(workers, limits, args.repeats, args.budget)
        for label, res in results.items():
            if not ready[label].get("ready"):
                res = ready[label]
            results[label] = res
            print(f"  {label:10s} {describe(res, ref, limits[label])}")
        this = results["this tree"]
        tovrin_times[row.name] = this[key] if this.get("runs") else math.inf
        verdicts = []
        value_ok = bool(this.get("runs")) and "error" not in this and abs(this["value"] - ref) / ref <= AGREEMENT
        verdicts.append((f"value within {AGREEMENT:g}", value_ok))
        ratios, other_ratios = {}, {}
        for peer in ("baseline", "before"):
            if peer in results:
                ratios[peer] = time_ratio(this, results[peer], limits[peer], key)
                other_ratios[peer] = time_ratio(this, results[peer], limits[peer], other)[1]
        if not row.value_only:
            peer, most = ("before", row.before) if row.before else ("baseline", 1.1)
            if peer in ratios:
                r, _ = ratios[peer]
                verdicts.append((f"<= {most:g} x {peer}", None if r is None else r <= most))
            if row.target:
                name, most = row.target
                if name == "SciPy":
                    r, _ = time_ratio(this, results.get("SciPy"), limits.get("SciPy", limit), key)
                else:
                    peer_time = tovrin_times.get(name)
                    r = None if peer_time is None else tovrin_times[row.name] / peer_time
                verdicts.append((f"<= {most:g} x {name}", None if r is None else r <= most))
        mem = None
        if "before" in results and this.get("runs") and results["before"].get("runs"):
            mem = this["peak"] / max(results["before"]["peak"], 1)
        if row.memory and "before" in results:
            verdicts.append(("peak <= 1.25 x before", None if mem is None else mem <= 1.25))
        line = ", ".join(f"/ {peer} {text} ({other_name} {other_ratios[peer]})" for peer, (_, text) in ratios.items())
        if mem is not None:
            line += f"; peak / before {mem:.2f}"
        print(f"  this tree {line}; " + "; ".join(
            f"{what}: {'n/a' if ok is None else 'met' if ok else 'NOT met'}" for what, ok in verdicts)
            + f"  ({time.monotonic() - row_start:.0f} s)", flush=True)
        summary.append((row, results, ratios, other_ratios, mem, verdicts, ref))

    print()
    print(f"ratios of {args.judge} times, {other_name} times' in brackets; peak memory growth in MiB; relative "
          "differences from the reference")
    print(f"{'graph':62s} {'this':>8s} {'baseline':>9s} {'before':>8s} {'/base':>6s} {'':>7s} {'/before':>7s} "
          f"{'':>7s} {'MiB':>7s} {'MiB bef':>7s} {'/bef':>5s} {'diff':>7s} {'base diff':>9s}  verdict")

    def cell(res):
        if res is None:
            return "-"
        if res.get("runs"):
            return f"{res['best']:.3f}"
        return "> limit" if "timeout" in res else "error"

    def diff(res, ref):
        return f"{abs(res['value'] - ref) / ref:.0e}" if res and res.get("runs") else "-"
    failed = []
    for row, results, ratios, other_ratios, mem, verdicts, ref in summary:
        this, base, bef = results["this tree"], results.get("baseline"), results.get("before")
        peaks = [f"{r['peak'] / 2**20:.0f}" if r and r.get("runs") else "-" for r in (this, bef)]
        bad = [what for what, ok in verdicts if ok is False]
        if bad:
            failed.append(row.name)
        print(f"{row.name[:62]:62s} {cell(this):>8s} {cell(base):>9s} {cell(bef):>8s} "
              f"{ratios.get('baseline', (0, '-'))[1]:>6s} {'(' + other_ratios.get('baseline', '-') + ')':>7s} "
              f"{ratios.get('before', (0, '-'))[1]:>7s} {'(' + other_ratios.get('before', '-') + ')':>7s} "
              f"{peaks[0]:>7s} {peaks[1]:>7s} {'-' if mem is None else f'{mem:.2f}':>5s} {diff(this, ref):>7s} "
              f"{diff(base, ref):>9s}  {'NOT met: ' + ', '.join(bad) if bad else 'met'}")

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
        if not complete_ok:
            failed.append("complete graphs K_n")

    print(f"rows: {len(summary)}, {time.monotonic() - start:.0f} s")
    print(f"every row within its targets: {'yes' if not failed else 'NO'}"
          + ("" if failed else "") + (f" ({len(failed)} not: {'; '.join(failed)})" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
