"""Independent oracles and graph builders shared by the test files.

A plain module, not a test file: pytest puts this directory on sys.path for
the test files beside it, so they import it as `oracles` whether the suite
runs from the repository root or from here. The benchmarks take their SciPy
reference matrix and their MT19937-64 replay from here too, through
bench/common.py.
"""

import csv
import math
import textwrap
from fractions import Fraction

import networkx as nx
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla
from scipy.sparse.csgraph import dijkstra as scipy_dijkstra

import _tovrin

INF = math.inf
MASK64 = (1 << 64) - 1


class MT19937_64:
    """The 64-bit Mersenne Twister with standard seeding, written out from its
    published definition, plus the derived draws the library documents:
    Lemire's bounded integer, the 53-bit unit double and the forward
    Fisher-Yates shuffle. The benchmarks replay the library's random choices
    with it too, through bench/common.py."""

    NN, MM = 312, 156
    MATRIX_A = 0xB5026F5AA96619E9
    UM, LM = 0xFFFFFFFF80000000, 0x7FFFFFFF

    def __init__(self, seed=5489):
        self.mt = [0] * self.NN
        self.mt[0] = seed & MASK64
        for i in range(1, self.NN):
            prev = self.mt[i - 1]
            self.mt[i] = (6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64
        self.mti = self.NN

    def _twist(self):
        mt = self.mt
        for i in range(self.NN):
            x = (mt[i] & self.UM) | (mt[(i + 1) % self.NN] & self.LM)
            xa = x >> 1
            if x & 1:
                xa ^= self.MATRIX_A
            mt[i] = mt[(i + self.MM) % self.NN] ^ xa
        self.mti = 0

    def next(self):
        if self.mti >= self.NN:
            self._twist()
        x = self.mt[self.mti]
        self.mti += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & MASK64

    __call__ = next

    def bounded(self, k):
        """Uniform integer in [0, k) by multiply-and-reject."""
        threshold = ((1 << 64) - k) % k
        while True:
            product = k * self.next()
            if product & MASK64 >= threshold:
                return product >> 64

    below = bounded

    def unit(self):
        return float(self.next() >> 11) * 2.0**-53

    def shuffle(self, items):
        """Shuffles the list in place: for i = 1, 2, ..., swap item i with item bounded(i + 1)."""
        for i in range(1, len(items)):
            j = self.bounded(i + 1)
            items[i], items[j] = items[j], items[i]


def mix64(x):
    """The splitmix64 finaliser, on NumPy uint64 arrays."""
    with np.errstate(over="ignore"):
        x = x + np.uint64(0x9E3779B97F4A7C15)
        x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return x ^ (x >> np.uint64(31))


def mt19937_64_units(seeds, count):
    """The first `count` unit doubles of MT19937-64 under each of `seeds`
    (uint64), one row per seed: MT19937_64.unit above, for many seeds at once."""
    nn, mm = MT19937_64.NN, MT19937_64.MM
    state = np.zeros((nn, len(seeds)), dtype=np.uint64)
    out = np.empty((len(seeds), count))
    with np.errstate(over="ignore"):
        state[0] = seeds
        for i in range(1, nn):
            prev = state[i - 1]
            state[i] = np.uint64(6364136223846793005) * (prev ^ (prev >> np.uint64(62))) + np.uint64(i)
        for first in range(0, count, nn):
            for i in range(nn):
                x = (state[i] & np.uint64(MT19937_64.UM)) | (state[(i + 1) % nn] & np.uint64(MT19937_64.LM))
                xa = x >> np.uint64(1)
                state[i] = state[(i + mm) % nn] ^ np.where(x & np.uint64(1), xa ^ np.uint64(MT19937_64.MATRIX_A), xa)
            x = state[:min(nn, count - first)].copy()
            x ^= (x >> np.uint64(29)) & np.uint64(0x5555555555555555)
            x ^= (x << np.uint64(17)) & np.uint64(0x71D67FFFEDA60000)
            x ^= (x << np.uint64(37)) & np.uint64(0xFFF7EEE000000000)
            x ^= x >> np.uint64(43)
            out[:, first:first + len(x)] = (x >> np.uint64(11)).T.astype(np.float64) * 2.0**-53
    return out


def link_seeded_starts(outer, inner, k=0):
    """The k-th start vector (k = 0, 1, ...) that algebraic_connectivity's
    Krylov solvers draw for each of several Laplacians with the same node and
    entry counts, one row each: `outer` and `inner` hold the column starts and
    the sorted row indices of each Laplacian's pattern, diagonal included, one
    row per Laplacian. Every index goes into the seed, two to a 64-bit word
    (the second in the high half), the words in turn into four lanes by
    h = rotl((h ^ word) * 0x9E3779B97F4A7C15, 31), lanes starting at 1, 2, 3
    and 4, first the column starts and then the row indices, each array in
    strides of eight indices, what is left of it one index to a word into the
    first lane; the seed is s = mix64(s ^ mix64(lane)) over the lanes from
    s = 0; vector k draws unit doubles less 1/2 from MT19937-64 seeded
    mix64(seed + k), then is centred and scaled to unit length."""
    lanes = np.repeat(np.arange(1, 5, dtype=np.uint64)[:, None], len(outer), axis=1)  # one row per lane
    golden = np.uint64(0x9E3779B97F4A7C15)

    def step(h, word):
        h = (h ^ word) * golden
        return (h << np.uint64(31)) | (h >> np.uint64(33))

    with np.errstate(over="ignore"):
        for indices in (outer, inner):
            v = np.ascontiguousarray(np.asarray(indices).T, dtype=np.uint64)  # one row per index
            strides = len(v) // 8 * 8
            for i in range(0, strides, 8):
                lanes = step(lanes, v[i:i + 8:2] | (v[i + 1:i + 8:2] << np.uint64(32)))
            for i in range(strides, len(v)):
                lanes[0] = step(lanes[0], v[i])
        seed = np.zeros(len(outer), dtype=np.uint64)
        for lane in lanes:
            seed = mix64(seed ^ mix64(lane))
        x = mt19937_64_units(mix64(seed + np.uint64(k)), np.shape(outer)[1] - 1) - 0.5
    x -= x.mean(axis=1, keepdims=True)
    return x / np.linalg.norm(x, axis=1, keepdims=True)


def make_graph(n, edges, coords=None):
    """Graph from (source, target[, weight]) triples; a missing weight is 1.
    `coords`, when given, is one (lat, lon) per node."""
    edges = list(edges)
    arrays = (
        np.array([e[0] for e in edges], dtype=np.uint32),
        np.array([e[1] for e in edges], dtype=np.uint32),
        np.array([e[2] if len(e) > 2 else 1.0 for e in edges], dtype=np.float64),
    )
    if coords is None:
        return _tovrin.Graph.from_coo(n, *arrays)
    return _tovrin.Graph.from_coo(n, *arrays, np.array(coords, dtype=np.float64))


def integer_weights(low, high):
    """Weight draw for random_edges: an integer in [low, high), as a float."""
    return lambda rng: float(rng.integers(low, high))


def random_edges(rng, n, count, weight, symmetric=False):
    """`count` triples (u, v, weight(rng)) between random nodes below n, drawn
    in that order; with `symmetric` each is followed by its reverse at the
    same weight. Self-loops and parallel arcs come as the draws fall."""
    edges = []
    for _ in range(count):
        u, v = int(rng.integers(0, n)), int(rng.integers(0, n))
        w = weight(rng)
        edges.append((u, v, w))
        if symmetric:
            edges.append((v, u, w))
    return edges


def grid_neighbours(rows, cols):
    """(v, u) for every road of a rows x cols grid, row by row: right neighbour, then the one below."""
    for r in range(rows):
        for c in range(cols):
            v = r * cols + c
            for dr, dc in ((0, 1), (1, 0)):
                if r + dr < rows and c + dc < cols:
                    yield v, (r + dr) * cols + c + dc


def two_way_grid(rows, cols, rng, max_weight):
    """Edges of a rows x cols grid, each road both ways at one integer weight in [1, max_weight]."""
    edges = []
    for v, u in grid_neighbours(rows, cols):
        w = float(rng.integers(1, max_weight + 1))
        edges += [(v, u, w), (u, v, w)]
    return edges


def unit_grid(n, twins):
    """An n x n grid of two-way roads of weight 1 with nodes 0.002 degrees
    apart; with `twins` every arc has an equal parallel arc."""
    arcs = []
    for v, u in grid_neighbours(n, n):
        arcs += [(v, u, 1.0), (u, v, 1.0)] * (2 if twins else 1)
    return make_graph(n * n, arcs, [(v // n * 0.002, v % n * 0.002) for v in range(n * n)])


def random_one_way_grid(rng, rows, cols, one_way, first=0, unit=1):
    """Arcs (v, u, w) of a rows x cols grid whose node ids start at `first`,
    road by road as grid_neighbours lists them: a weight k / unit for an integer
    k in [1, 8] (unit 10: decimals 0.1 .. 0.8), then, with probability
    `one_way`, one arc in a random direction, else both."""
    arcs = []
    for v, u in grid_neighbours(rows, cols):
        v, u = v + first, u + first
        w = int(rng.integers(1, 9)) / unit
        if rng.random() < one_way:
            arcs.append((v, u, w) if rng.random() < 0.5 else (u, v, w))
        else:
            arcs += [(v, u, w), (u, v, w)]
    return arcs


def unit_graph(n, arcs, coords=None):
    """Graph from (source, target) arcs of weight 1; within a source the list order is kept."""
    s = [a for a, _ in arcs]
    t = [b for _, b in arcs]
    if coords is None:
        return _tovrin.Graph.from_coo(n, s, t, [1.0] * len(arcs))
    return _tovrin.Graph.from_coo(n, s, t, [1.0] * len(arcs), coords)


def csr_arcs(g):
    """(source, target) pairs of a Graph in CSR order."""
    s, t, _ = g.to_coo()
    return list(zip(s.tolist(), t.tolist()))


def min_arc_weights(src, dst, w):
    """Cheapest weight of every (u, v) pair: a sparse matrix would add parallel arcs."""
    best = {}
    for u, v, x in zip(map(int, src), map(int, dst), map(float, w)):
        best[(u, v)] = min(x, best.get((u, v), INF))
    return best


def cheapest_arcs(keys, weights):
    """Positions of the cheapest arc of every distinct key, in ascending key
    order; of arcs with equal key and weight, the first listed."""
    keys = np.asarray(keys, dtype=np.int64)
    order = np.lexsort((np.asarray(weights, dtype=np.float64), keys))
    first = np.ones(len(order), dtype=bool)
    first[1:] = keys[order][1:] != keys[order][:-1]
    return order[first]


def cheapest_arc_matrix(n, src, dst, w):
    """SciPy CSR matrix of the arcs, parallel arcs collapsed to the cheapest (a
    matrix built from triples would add them up). Self-loops and closed (+inf)
    arcs change no distance and are left out; zero weights stay arcs, as
    explicit entries of a matrix built from triples."""
    src = np.asarray(src, dtype=np.int64)
    dst = np.asarray(dst, dtype=np.int64)
    w = np.asarray(w, dtype=np.float64)
    keep = (src != dst) & (w < INF)
    src, dst, w = src[keep], dst[keep], w[keep]
    pick = cheapest_arcs(src * n + dst, w)
    return sp.csr_matrix((w[pick], (src[pick], dst[pick])), shape=(n, n))


def scipy_distances(n, src, dst, w, sources=None):
    """SciPy's Dijkstra over the arcs (all sources when none are named), on
    cheapest_arc_matrix."""
    return scipy_dijkstra(cheapest_arc_matrix(n, src, dst, w), directed=True, indices=sources)


def min_digraph(n, edges, blocked=()):
    """NetworkX digraph of the triples without the blocked pairs; parallel arcs
    collapse to the cheapest, so closing an edge closes them all."""
    blocked = set(blocked)
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for u, v, w in edges:
        if (u, v) in blocked:
            continue
        if not g.has_edge(u, v) or g[u][v]["weight"] > w:
            g.add_edge(u, v, weight=w)
    return g


def nx_path_length(g, s, t):
    """Weighted distance in a NetworkX graph, infinity when t is out of reach."""
    try:
        return nx.dijkstra_path_length(g, s, t)
    except nx.NetworkXNoPath:
        return INF


class Oracle:
    """Dijkstra on a plain digraph of the triples (cheapest parallel arc kept),
    with some pairs closed per question."""

    def __init__(self, n, edges):
        self.g = min_digraph(n, edges)

    def distance(self, s, t, blocked=()):
        removed = [(u, v, self.g[u][v]) for u, v in set(blocked) if self.g.has_edge(u, v)]
        self.g.remove_edges_from([(u, v) for u, v, _ in removed])
        try:
            return nx_path_length(self.g, s, t)
        finally:
            self.g.add_edges_from(removed)

    def replacement(self, s, t, u, v):
        """Distance from s to t with the pair u->v closed."""
        return self.distance(s, t, [(u, v)])


def nx_distance(n, edges, s, t, blocked=()):
    """Dijkstra on a plain digraph without the blocked pairs (cheapest parallel arc kept)."""
    return nx_path_length(min_digraph(n, edges, blocked), s, t)


def random_nx_digraph(n, p, seed, symmetric=False, max_weight=5):
    """NetworkX digraph with each ordered pair an arc with probability p."""
    rng = np.random.default_rng(seed)
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for u in range(n):
        for v in range(n):
            if u == v or (symmetric and u > v) or rng.random() >= p:
                continue
            w = float(rng.integers(1, max_weight + 1))
            g.add_edge(u, v, weight=w)
            if symmetric:
                g.add_edge(v, u, weight=w)
    return g


def nx_bridges(n, arcs):
    """Bridges of the undirected view of (u, v[, ...]) arcs by NetworkX: a pair
    (lo, hi) is one when it is a bridge of the simple graph and at most two arcs
    carry it. Returns the bridges and the simple graph."""
    mult = {}
    for u, v, *_ in arcs:
        if u != v:
            key = (min(u, v), max(u, v))
            mult[key] = mult.get(key, 0) + 1
    simple = nx.Graph()
    simple.add_nodes_from(range(n))
    simple.add_edges_from(mult)
    bridges = {(min(u, v), max(u, v)) for u, v in nx.bridges(simple)}
    return {b for b in bridges if mult[b] <= 2}, simple


def exact_betweenness(graph, sources, limit=None):
    """Brandes' scores spelt out in exact arithmetic, for small multigraphs.
    Weights are read as the decimals they print as (0.1 is 1/10), so routes
    whose float lengths differ only by rounding are equal here, as the
    library's tie tolerance makes them equal there. Every shortest simple
    s -> t path, as a sequence of arcs (equal parallel arcs are distinct
    paths), carries 1 / (number of such paths) to each arc and inner node; its
    share on a hop u -> v goes to the lowest-index arc u -> v of the least
    weight. Where zero-weight arcs form cycles, the nodes that such cycles join
    are one place: paths run from place to place, every node of a place passed
    on the way gets the share, and the arcs inside a place get none. With a
    `limit`, targets farther than it (in exact arithmetic) are left out.
    Returns the arc scores in CSR order and the node scores."""
    src, dst, w = (x.tolist() for x in graph.to_coo())
    w = [Fraction(str(x)) if math.isfinite(x) else INF for x in w]
    n, m = graph.node_count, len(src)
    dist = [[Fraction(0) if a == b else INF for b in range(n)] for a in range(n)]
    for u, v, x in zip(src, dst, w):
        dist[u][v] = min(dist[u][v], x)
    for k in range(n):
        for a in range(n):
            for b in range(n):
                dist[a][b] = min(dist[a][b], dist[a][k] + dist[k][b])
    zero = nx.DiGraph([(u, v) for u, v, x in zip(src, dst, w) if x == 0])
    zero.add_nodes_from(range(n))
    places = list(nx.strongly_connected_components(zero))
    place = {v: i for i, members in enumerate(places) for v in members}
    cheapest = {}
    for e, (u, v, x) in enumerate(zip(src, dst, w)):
        if (u, v) not in cheapest or x < w[cheapest[(u, v)]]:
            cheapest[(u, v)] = e
    edge, node = [Fraction(0)] * m, [Fraction(0)] * n
    for s in sources:
        d = dist[s]
        paths = {place[s]: [[]]}

        def paths_to(p):
            """Shortest paths from s's place to place p as lists of arc
            indices; between places the arcs that end shortest paths form no
            cycle, so without zero-weight cycles every path is simple."""
            if p not in paths:
                paths[p] = [q + [e] for e in range(m) if place[dst[e]] == p and place[src[e]] != p
                            and d[src[e]] + w[e] == d[dst[e]] for q in paths_to(place[src[e]])]
            return paths[p]

        for target in range(n):
            if target == s or d[target] == INF or (limit is not None and d[target] > limit):
                continue
            found = paths_to(place[target])
            for path in found:
                for e in path:
                    edge[cheapest[(src[e], dst[e])]] += Fraction(1, len(found))
                for e in path[1:]:
                    for v in places[place[src[e]]]:
                        node[v] += Fraction(1, len(found))
    return [float(x) for x in edge], [float(x) for x in node]


def from_networkx(g):
    """Graph holding the arcs of a NetworkX digraph with their "weight"."""
    edges = [(u, v, d["weight"]) for u, v, d in g.edges(data=True)]
    return _tovrin.Graph.from_edges(g.number_of_nodes(), edges)


def shortcut_stack(n, edges):
    """Graph, its hierarchy and the hierarchy's shortcut index."""
    g = make_graph(n, edges)
    ch = _tovrin.build_ch(g)
    return g, ch, _tovrin.ShortcutIndex(ch)


# A three-node path 0 -> 1 -> 2 of unit weights, for the error probes.
PATH3_SETUP = """
import numpy as np, _tovrin as tv
g = tv.Graph.from_coo(3, np.array([0, 1], dtype=np.uint32), np.array([1, 2], dtype=np.uint32),
                      np.array([1.0, 1.0]))
"""


def error_probe(setup, code):
    """Program for the `isolated` fixture: runs setup, then code, and prints the
    type and message of the exception code raises (nothing when it raises none)."""
    return (textwrap.dedent(setup) + "try:\n    " + code
            + "\nexcept Exception as e:\n    print(type(e).__name__, e)\n")


def polygon(ring):
    p = _tovrin.Polygon()
    p.vertices = [_tovrin.Coord(lat, lon) for lat, lon in ring]
    return p


def winding_number(lat, lon, ring):
    """Non-zero winding number of a simple ring around a point off its boundary."""
    wn = 0
    n = len(ring)
    for i in range(n):
        (y0, x0), (y1, x1) = ring[i], ring[(i + 1) % n]
        cross = (x1 - x0) * (lat - y0) - (lon - x0) * (y1 - y0)
        if y0 <= lat < y1 and cross > 0:
            wn += 1
        elif y1 <= lat < y0 and cross < 0:
            wn -= 1
    return wn != 0


def even_odd(lat, lon, ring):
    """The library's even-odd crossing rule, operation for operation, so that
    points on edges and vertices (and NaN points) get its exact answer."""
    n = len(ring)
    if n < 3:
        return False
    if ring[-1][0] == ring[0][0] and ring[-1][1] == ring[0][1]:
        n -= 1
    inside = False
    j = n - 1
    for i in range(n):
        (yi, xi), (yj, xj) = ring[i], ring[j]
        if (yi > lat) != (yj > lat):
            x = ((xj - xi) * (lat - yi)) / (yj - yi) + xi
            if x > lon:
                inside = not inside
        j = i
    return inside


def first_match_regions(points, rings):
    """Per point: index of the first ring containing it, -1 for none."""
    out = []
    for lat, lon in points:
        out.append(next((r for r, ring in enumerate(rings) if even_odd(lat, lon, ring)), -1))
    return out


def simple_laplacian(n, src, dst):
    """The Laplacian of the simple undirected view of arcs src -> dst, as
    SciPy's CSR: one link per pair joined either way, no self-loops."""
    adj = sp.coo_matrix((np.ones(len(src)), (src, dst)), shape=(n, n)).tocsr()
    adj = adj + adj.T
    adj.data[:] = 1.0
    adj.setdiag(0)
    adj.eliminate_zeros()
    return (sp.diags(np.asarray(adj.sum(axis=1)).ravel()) - adj).tocsr()


def fiedler_reference(lap, shift_invert=False, pairs=3, floor=None):
    """lambda2 of a connected graph's Laplacian `lap` (SciPy sparse), and a
    bound on the error of that value.

    SciPy's ARPACK at tolerance 0, either on (d_max + 1) I - L or, where
    products would crawl (long paths, roads), in shift-and-invert mode with
    SuperLU in a symmetric minimum-degree order. The value is the Rayleigh
    quotient of the Fiedler vector summed link by link, which keeps its
    relative precision however small it is. The bound is Kato-Temple's,
    residual^2 / (lambda3 - value), with lambda3 taken as the next Ritz value
    less its residual; without a next value clearly apart it is the residual
    itself. `pairs` counts the constant vector. `floor`, where given, is a
    lower bound on the eigenvalue after the last pair asked for (as
    interlacing gives one), and bounds lambda3 where no Ritz value does: fewer
    pairs need then be asked for, where the next one lies in a dense band that
    ARPACK would not converge on."""
    n = lap.shape[0]
    if shift_invert:
        sigma = -1e-6
        lu = sla.splu((lap - sigma * sp.identity(n)).tocsc(), permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0,
                      options=dict(SymmetricMode=True))
        solve = sla.LinearOperator((n, n), matvec=lu.solve, dtype=float)
        vals, vecs = sla.eigsh(lap, k=pairs, sigma=sigma, which="LM", OPinv=solve, tol=0)
        order = np.argsort(vals)
    else:
        d_max = lap.diagonal().max()
        vals, vecs = sla.eigsh(sp.identity(n, format="csr") * (d_max + 1) - lap, k=pairs, which="LA", tol=0)
        order = np.argsort(-vals)
    upper = sp.triu(lap, 1).tocoo()
    quotients, residuals = [], []
    for i in order[1:]:
        x = vecs[:, i] - vecs[:, i].mean()
        x /= np.linalg.norm(x)
        rho = float(np.sum((x[upper.row] - x[upper.col]) ** 2))
        quotients.append(rho)
        residuals.append(float(np.linalg.norm(lap @ x - rho * x)))
    value, residual = quotients[0], residuals[0]
    beyond = [q - r for q, r in zip(quotients[1:], residuals[1:]) if q - r > value + residual]
    if floor is not None and floor > value + residual:
        beyond.append(floor)
    bound = min(residual, residual**2 / (min(beyond) - value)) if beyond else residual
    return value, bound


def dense_fiedler_reference(lap):
    """lambda2 of a small connected graph's Laplacian `lap` (dense), and a
    bound on the error of that value: the Rayleigh quotient of the dense
    solver's Fiedler vector summed link by link, which keeps its relative
    precision where the eigenvalue itself is only good to about eps ||L||,
    and Kato-Temple's residual^2 / (lambda3 - value), lambda3 taken less the
    dense solver's own error bound."""
    n = lap.shape[0]
    vals, vecs = np.linalg.eigh(lap)
    slack = 10 * n * np.finfo(float).eps * np.abs(lap).sum(axis=1).max()
    x = vecs[:, 1] - vecs[:, 1].mean()
    x /= np.linalg.norm(x)
    u, v = np.nonzero(np.triu(lap, 1))
    value = float(np.sum(-lap[u, v] * (x[u] - x[v]) ** 2))
    residual = float(np.linalg.norm(lap @ x - value * x))
    gap = vals[2] - slack - value
    return value, (residual**2 / gap if gap > residual else residual)


def tridiagonal_eigenvalue(diag, off, k):
    """The k-th smallest eigenvalue (k from 0) of the symmetric tridiagonal
    matrix with diagonal `diag` and off-diagonal `off`, to the last bit, by
    bisection on Sturm counts: the eigenvalues below x are as many as the
    negative pivots of the LDL^T factorisation of T - x I."""
    off2 = [o * o for o in off]

    def below(x):
        count, pivot = 0, 1.0
        for i, d in enumerate(diag):
            pivot = d - x - (off2[i - 1] / pivot if i else 0.0)
            if pivot == 0.0:
                pivot = -1e-300
            count += pivot < 0.0
        return count

    # Gershgorin bounds every eigenvalue.
    radius = [abs(off[i - 1]) if i else 0.0 for i in range(len(diag))]
    radius = [r + (abs(off[i]) if i < len(off) else 0.0) for i, r in enumerate(radius)]
    lo = min(d - r for d, r in zip(diag, radius))
    hi = max(d + r for d, r in zip(diag, radius))
    while True:
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            return mid
        if below(mid) > k:
            hi = mid
        else:
            lo = mid


def chain_with_trailing_nodes_eigenvalue(chain, trailing, links, k=1, rel=1e-13):
    """The k-th smallest eigenvalue (k from 0) of the Laplacian of a graph
    made of a chain of `chain` nodes (node i linked to node i + 1) and
    `trailing` further nodes, `links` being (chain node, trailing node) pairs
    and pairs of trailing nodes given as (-1 - a, b); each pair once.

    Bisection on Sturm counts in extended precision (NumPy's long double, a
    64-bit mantissa on x86-64), the chain eliminated in its own order and the
    trailing nodes last, many shifts at once: the count below x is that of the
    negative pivots of the LDL^T factorisation of L - x I, whose trailing
    block is dense but small. Good to `rel` where the trailing nodes' degrees
    are far below 1 / eps of the long double over rel."""
    ld = np.longdouble
    deg = np.zeros(chain + trailing, dtype=ld)
    deg[: chain] = 2
    deg[0] = deg[chain - 1] = 1 if chain > 1 else 0
    to_trailing = np.zeros((chain, trailing), dtype=ld)
    block = np.zeros((trailing, trailing), dtype=ld)
    for a, b in links:
        if a >= 0:
            to_trailing[a, b] -= 1
            deg[a] += 1
        else:
            block[-1 - a, b] -= 1
            block[b, -1 - a] -= 1
            deg[chain - 1 - a] += 1
        deg[chain + b] += 1
    block += np.diag(deg[chain:])
    rows = [np.nonzero(to_trailing[i])[0] for i in range(chain)]

    def below(shifts):
        s = np.asarray(shifts, dtype=ld)
        count = np.zeros(s.size, dtype=int)
        diag = deg[0] - s
        row = np.broadcast_to(to_trailing[0], (s.size, trailing)).copy()
        rest = np.broadcast_to(block, (s.size, trailing, trailing)) - s[:, None, None] * np.eye(trailing, dtype=ld)
        rest = rest.copy()
        for i in range(chain):
            count += diag < 0
            rest -= row[:, :, None] * row[:, None, :] / diag[:, None, None]
            if i + 1 < chain:
                nxt = np.zeros((s.size, trailing), dtype=ld)
                nxt[:, rows[i + 1]] = to_trailing[i + 1, rows[i + 1]]
                row = nxt + row / diag[:, None]
                diag = deg[i + 1] - s - 1 / diag
        for j in range(trailing):
            pivot = rest[:, j, j]
            count += pivot < 0
            rest[:, j + 1:, j + 1:] -= rest[:, j + 1:, j, None] * rest[:, None, j, j + 1:] / pivot[:, None, None]
        return count

    lo, hi = ld(0), ld(2) * deg.max()
    while hi - lo > rel * hi:
        grid = lo + (hi - lo) * np.arange(1, 64, dtype=ld) / 64
        counts = below(grid)
        first = int(np.argmax(counts > k)) if (counts > k).any() else grid.size
        lo = grid[first - 1] if first > 0 else lo
        hi = grid[first] if first < grid.size else hi
    return float((lo + hi) / 2)


def finite_number(text):
    try:
        x = float(text)
    except ValueError:
        return None
    return x if math.isfinite(x) else None


def openflights_oracle(airports_path, routes_path, collapse=True, drop_codeshare=True, match_id=True,
                       match_code=True):
    """The OpenFlights files' nodes, codes and arcs (in file order) the way the
    format describes them; a route's airports matched by id, then by IATA
    code, or by only one of the two."""
    by_id, by_code, coords, codes = {}, {}, [], []
    with open(airports_path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) < 8 or row[0] in ("", "\\N"):
                continue
            lat, lon = finite_number(row[6]), finite_number(row[7])
            if lat is None or lon is None or row[0] in by_id:
                continue
            by_id[row[0]] = len(coords)
            coords.append((lat, lon))
            code = "" if row[4] in ("", "\\N") else row[4]
            codes.append(code)
            if code:
                by_code.setdefault(code, by_id[row[0]])

    def resolve(id_text, code):
        if match_id and id_text not in ("", "\\N") and id_text in by_id:
            return by_id[id_text]
        if match_code and code not in ("", "\\N") and code in by_code:
            return by_code[code]
        return None

    arcs, taken = [], set()
    with open(routes_path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if len(row) < 6 or (drop_codeshare and len(row) >= 7 and row[6] == "Y"):
                continue
            s, t = resolve(row[3], row[2]), resolve(row[5], row[4])
            if s is None or t is None or s == t or (collapse and (s, t) in taken):
                continue
            taken.add((s, t))
            arcs.append((s, t))
    return coords, codes, arcs
