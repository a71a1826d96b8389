"""Algebraic connectivity, Kirchhoff index and natural connectivity."""

import functools
import heapq
import itertools
import math
import os

import networkx as nx
import numpy as np
import pytest
import scipy.linalg
import scipy.sparse
import scipy.sparse.csgraph
import scipy.sparse.linalg
from scipy.special import logsumexp

import _tovrin as t
from oracles import MT19937_64, dense_fiedler_reference, fiedler_reference, link_seeded_starts, simple_laplacian
from oracles import chain_with_trailing_nodes_eigenvalue, tridiagonal_eigenvalue
from oracles import make_graph as build


def undirected_laplacian(n, edges):
    a = np.zeros((n, n))
    for e in edges:
        u, v = e[0], e[1]
        if u != v:
            a[u, v] = a[v, u] = 1.0
    return np.diag(a.sum(axis=1)) - a, a


def random_arcs(n, m, seed, one_way=True):
    """A connected random graph whose arcs point one way only (so node 0 reaches little)."""
    rng = np.random.default_rng(seed)
    g = nx.gnm_random_graph(n, m, seed=seed)
    tree = nx.random_labeled_tree(n, seed=seed) if hasattr(nx, "random_labeled_tree") else nx.random_tree(n, seed=seed)
    g.add_edges_from(tree.edges())
    arcs = []
    for u, v in g.edges():
        w = float(rng.integers(1, 10))
        if one_way and rng.random() < 0.5:
            u, v = v, u
        arcs.append((u, v, w))
        if not one_way:
            arcs.append((v, u, w))
    return arcs


def kirchhoff_oracle(n, edges):
    lap, _ = undirected_laplacian(n, edges)
    return n * np.trace(scipy.linalg.pinv(lap, atol=1e-9))


# --- against dense linear algebra ------------------------------------------------

@pytest.mark.parametrize(
    "n,m,seed",
    [(5, 6, 1), (20, 40, 2), (64, 150, 3), (65, 150, 4), (150, 400, 5), (400, 700, 6)],
)
def test_connected_graphs_match_dense_eigenvalues(n, m, seed):
    arcs = random_arcs(n, m, seed)
    graph = build(n, arcs)
    lap, _ = undirected_laplacian(n, arcs)
    fiedler, bound = dense_fiedler_reference(lap)
    assert bound <= 1e-12 * fiedler
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-9, abs=0)
    ev = scipy.linalg.eigvalsh(lap)
    assert t.kirchhoff_index(graph) == pytest.approx(n * np.sum(1.0 / ev[1:]), rel=1e-8)


@pytest.mark.parametrize("n,m,seed", [(6, 8, 1), (30, 60, 2), (64, 200, 3)])
def test_natural_connectivity_is_exact_up_to_64_nodes(n, m, seed):
    arcs = random_arcs(n, m, seed)
    _, adj = undirected_laplacian(n, arcs)
    expected = logsumexp(scipy.linalg.eigvalsh(adj)) - math.log(n)
    assert t.natural_connectivity(build(n, arcs)) == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("n", [64, 65, 300, 2000, 30000])
def test_path_has_closed_forms(n):
    # A long path has a Fiedler value far below any fixed solver shift.
    graph = build(n, [(i, i + 1) for i in range(n - 1)])
    assert t.kirchhoff_index(graph) == pytest.approx(n * (n * n - 1) / 6, rel=1e-9)
    assert t.algebraic_connectivity(graph) == pytest.approx(4 * math.sin(math.pi / (2 * n)) ** 2, rel=1e-9, abs=0)


@pytest.mark.parametrize("n,seed", [(200_000, 5), (120_000, 7), (300_000, 3), (400_000, 4), (1_000_000, None),
                                    (2_000_000, None)])
def test_long_paths_to_the_accepted_error(n, seed):
    # lambda2 ~ 1e-10 (1e-11 at a million nodes, where sums over the nodes
    # must keep their precision), far below L's scale, numbered along the
    # path or so that no order of the solver's follows it: the value is held
    # to the library's accepted error.
    order = np.arange(n) if seed is None else np.random.default_rng(seed).permutation(n)
    graph = t.Graph.from_coo(n, order[:-1].astype(np.uint32), order[1:].astype(np.uint32), np.ones(n - 1))
    assert t.algebraic_connectivity(graph) == pytest.approx(4 * math.sin(math.pi / (2 * n)) ** 2, rel=1e-10, abs=0)


@pytest.mark.parametrize("n,seed", [(200_000, 1), (1_000_000, 1), (1_000_000, None)])
def test_long_cycles_to_the_accepted_error(n, seed):
    # lambda2 twice over, as small as a path's of half the length.
    order = np.arange(n) if seed is None else np.random.default_rng(seed).permutation(n)
    graph = t.Graph.from_coo(n, order.astype(np.uint32), np.roll(order, -1).astype(np.uint32), np.ones(n))
    assert t.algebraic_connectivity(graph) == pytest.approx(4 * math.sin(math.pi / n) ** 2, rel=1e-10, abs=0)


def spider(legs, length):
    """Paths of `length` nodes hanging off one node: lambda2 = 4 sin^2(pi /
    (2 (2 length + 1))) legs - 1 times over, the legs' modes that leave the
    centre at rest."""
    first = 1 + np.arange(legs) * length
    u = np.concatenate([np.zeros(legs, dtype=int)] + [first + k - 1 for k in range(1, length)])
    v = np.concatenate([first] + [first + k for k in range(1, length)])
    return links_graph(1 + legs * length, u, v), 4 * math.sin(math.pi / (2 * (2 * length + 1))) ** 2


@pytest.mark.parametrize("legs,length", [(10, 10000), (100, 1000), (1000, 100), (3, 30000)])
@pytest.mark.parametrize("seed", [None, 1])
def test_spiders_have_closed_forms(legs, length, seed):
    graph, fiedler = spider(legs, length)
    if seed is not None:
        graph = renumbered(graph, seed)
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-10, abs=0)


def complete(n):
    return [(u, v) for u in range(n) for v in range(n) if u != v]


def star(n):
    return [(0, v) for v in range(1, n)]


@pytest.mark.parametrize(
    "shape,n,fiedler,kirchhoff",
    [
        (complete, 40, 40, 39),
        (complete, 120, 120, 119),
        (star, 50, 1, 49**2),
        (star, 200, 1, 199**2),
    ],
)
def test_repeated_eigenvalues_have_closed_forms(shape, n, fiedler, kirchhoff):
    graph = build(n, shape(n))
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-9, abs=0)
    assert t.kirchhoff_index(graph) == pytest.approx(kirchhoff, rel=1e-9)


def test_kirchhoff_matches_pseudo_inverse_on_a_grid_with_extra_links():
    rows, cols = 12, 15
    n = rows * cols
    edges = [(r * cols + c, r * cols + c + 1) for r in range(rows) for c in range(cols - 1)]
    edges += [(r * cols + c, (r + 1) * cols + c) for r in range(rows - 1) for c in range(cols)]
    edges += [(0, n - 1), (7, 100), (100, 7), (33, 33)]
    assert t.kirchhoff_index(build(n, edges)) == pytest.approx(kirchhoff_oracle(n, edges), rel=1e-9)


def largest_piece(g):
    return nx.convert_node_labels_to_integers(g.subgraph(max(nx.connected_components(g), key=len)))


def random_core_with_tail(core, tail, seed):
    """The largest piece of a random graph with a path of `tail` nodes hanging
    off it: a Fiedler value far below the degrees, on a graph that fills in."""
    g = largest_piece(nx.gnm_random_graph(core, 3 * core, seed=seed))
    start = g.number_of_nodes()
    nx.add_path(g, [0] + list(range(start, start + tail)))
    return g


def road_like(rows, cols, seed):
    """A grid with 15 % of its links gone and a diagonal in 10 % of its cells."""
    rng = np.random.default_rng(seed)
    g = nx.grid_2d_graph(rows, cols)
    g.remove_edges_from([e for e in list(g.edges()) if rng.random() < 0.15])
    g.add_edges_from(((r, c), (r + 1, c + 1)) for r in range(rows - 1) for c in range(cols - 1) if rng.random() < 0.1)
    return largest_piece(g)


def one_way_graph(g, seed):
    """The links of a NetworkX graph (or a node count and an array of links)
    as arcs, each pointing one random way."""
    n, links = g if isinstance(g, tuple) else (g.number_of_nodes(), np.array(g.edges()))
    links = np.asarray(links, dtype=np.uint32).reshape(-1, 2)
    rng = np.random.default_rng(seed)
    flip = rng.random(len(links)) < 0.5
    links[flip] = links[flip][:, ::-1]
    return t.Graph.from_coo(n, links[:, 0].copy(), links[:, 1].copy(),
                            rng.integers(1, 10, len(links)).astype(np.float64))


def arpack_fiedler(g):
    """SciPy's ARPACK in shift-and-invert mode (SuperLU) to machine precision:
    the two eigenvalues nearest -1e-6 are 0 and the Fiedler value."""
    lap = nx.laplacian_matrix(g).astype(float).tocsc()
    return max(scipy.sparse.linalg.eigsh(lap, k=2, sigma=-1e-6, which="LM", tol=0, return_eigenvectors=False))


# Random, small-world and hub-heavy graphs, whose sparse factor fills in; Fiedler
# values far below the largest degree; and road-like graphs whose factor stays
# small.
@pytest.mark.parametrize("make", [
    pytest.param(lambda: largest_piece(nx.gnm_random_graph(1500, 4500, seed=9)), id="random"),
    pytest.param(lambda: nx.random_regular_graph(4, 1500, seed=1), id="random-4-regular"),
    pytest.param(lambda: nx.connected_watts_strogatz_graph(1500, 8, 0.3, seed=4), id="small-world-k8"),
    pytest.param(lambda: nx.connected_watts_strogatz_graph(1500, 6, 0.2, seed=4), id="small-world-k6"),
    pytest.param(lambda: nx.barabasi_albert_graph(1500, 5, seed=2), id="hubs"),
    pytest.param(lambda: random_core_with_tail(1500, 40, 3), id="random-core-short-tail"),
    pytest.param(lambda: random_core_with_tail(1500, 100, 3), id="random-core-long-tail"),
    pytest.param(lambda: nx.connected_watts_strogatz_graph(1500, 6, 0.05, seed=4), id="small-world-few-shortcuts"),
    pytest.param(lambda: road_like(40, 40, 1), id="road-like"),
])
def test_fiedler_value_matches_scipy(make):
    g = make()
    graph = one_way_graph(g, 5)
    assert t.algebraic_connectivity(graph) == pytest.approx(arpack_fiedler(g), rel=1e-9, abs=0)


@pytest.mark.parametrize("make,fiedler", [
    pytest.param(lambda: nx.hypercube_graph(10), 2.0, id="hypercube-10"),  # eigenvalue 2 ten times over
    pytest.param(lambda: (1500, np.column_stack(np.triu_indices(1500, 1))), 1500.0, id="complete-1500"),
    pytest.param(lambda: nx.complete_bipartite_graph(40, 2000), 40.0, id="complete-bipartite-40-2000"),
    pytest.param(lambda: nx.grid_2d_graph(60, 60, periodic=True), 2 - 2 * math.cos(2 * math.pi / 60), id="torus-60"),
])
def test_fiedler_value_closed_forms_on_larger_graphs(make, fiedler):
    g = make()
    g = g if isinstance(g, tuple) else nx.convert_node_labels_to_integers(g)
    assert t.algebraic_connectivity(one_way_graph(g, 6)) == pytest.approx(fiedler, rel=1e-9, abs=0)


def test_large_grid_beyond_fifty_thousand_nodes_gives_the_real_fiedler_value():
    rows, cols = 230, 220  # 50,600 nodes
    graph = t.make_grid_graph(rows, cols)
    expected = 2 * (1 - math.cos(math.pi / max(rows, cols)))
    assert t.algebraic_connectivity(graph) == pytest.approx(expected, rel=1e-9, abs=0)


# --- Fiedler values to 9 digits on the graphs that are hard for each method -------

def links_graph(n, u, v):
    """The links u[i] - v[i], each as one arc."""
    return t.Graph.from_coo(n, np.asarray(u, dtype=np.uint32), np.asarray(v, dtype=np.uint32), np.ones(len(u)))


def complete_graph(n):
    return links_graph(n, *np.triu_indices(n, 1))


def complete_multipartite(sizes):
    part = np.repeat(np.arange(len(sizes)), sizes)
    u, v = np.triu_indices(len(part), 1)
    keep = part[u] != part[v]
    return links_graph(len(part), u[keep], v[keep])


def hypercube(dimension):
    n = 1 << dimension
    u = np.repeat(np.arange(n), dimension)
    v = u ^ (1 << np.tile(np.arange(dimension), n))
    return links_graph(n, u[u < v], v[u < v])


def path_graph(n, cycle=False):
    u = np.arange(n if cycle else n - 1)
    return links_graph(n, u, (u + 1) % n)


# On the matrix-vector products (c I - L) is the all-ones matrix for c =
# d_max + 1, a solver's Krylov space closes at once and every Ritz value is
# repeated: these sizes ended in "TridiagEigen: eigen decomposition failed",
# the others gave n. Each node is now a piece of the join, and no eigen-solve
# runs.
@pytest.mark.parametrize("n", [1500, 1600, 1700, 1850, 2000, 2100, 2300, 2450, 2600])
def test_complete_graphs_taken_apart_as_joins_give_n(n):
    assert t.algebraic_connectivity(complete_graph(n)) == pytest.approx(n, rel=1e-9, abs=0)


# lambda2 repeated hundreds or thousands of times: a solver finds copies of it
# next to the Fiedler pair, where a gap to the next eigenvalue would be 0.
@pytest.mark.parametrize("make,fiedler", [
    pytest.param(lambda: hypercube(14), 2.0, id="hypercube-14"),
    pytest.param(lambda: complete_multipartite([50, 5000]), 50.0, id="complete-bipartite-50-5000"),
    pytest.param(lambda: complete_multipartite([100, 200, 300, 400, 500, 600]), 1500.0, id="multipartite-6"),
    pytest.param(lambda: complete_multipartite(list(range(10, 101, 10))), 450.0, id="multipartite-10"),
    pytest.param(lambda: path_graph(20000, cycle=True), 4 * math.sin(math.pi / 20000) ** 2, id="cycle-20000"),
    pytest.param(lambda: path_graph(200000, cycle=True), 4 * math.sin(math.pi / 200000) ** 2, id="cycle-200000"),
    pytest.param(lambda: path_graph(120000), 4 * math.sin(math.pi / 240000) ** 2, id="path-120000"),
    pytest.param(lambda: path_graph(200000), 4 * math.sin(math.pi / 400000) ** 2, id="path-200000"),
])
def test_repeated_and_tiny_fiedler_values_to_nine_digits(make, fiedler):
    assert t.algebraic_connectivity(make()) == pytest.approx(fiedler, rel=1e-9, abs=0)


def cliques_on_a_path(clique, path, cliques):
    """K_clique with a path of `path` nodes hanging off its last node (a
    lollipop), and for two cliques a second K_clique at the path's far end (a
    barbell); with the tridiagonal quotient of its Laplacian on the cells
    {clique less its end}, {end}, path nodes..., whose eigenvalues are those of
    L but the clique's own value `clique`. Symmetrised, the clique's cell and
    its end meet at -sqrt(clique - 1)."""
    u, v = np.triu_indices(clique, 1)
    us, vs = [u], [v]
    p = np.arange(clique - 1, clique + path)  # the path, from the first clique's end
    us.append(p[:-1])
    vs.append(p[1:])
    diag = [1.0, float(clique)] + [2.0] * path
    off = [-math.sqrt(clique - 1)] + [-1.0] * path
    if cliques == 2:
        first = clique + path
        us.append(np.array([first - 1]))  # the path's far end to the second clique's end
        vs.append(np.array([first]))
        us.append(u + first)
        vs.append(v + first)
        diag += [float(clique), 1.0]
        off += [-1.0, -math.sqrt(clique - 1)]
    else:
        diag[-1] = 1.0
    n = clique * cliques + path
    return links_graph(n, np.concatenate(us), np.concatenate(vs)), diag, off


@pytest.mark.parametrize("clique,path,cliques", [(200, 400, 1), (60, 3000, 1), (200, 5000, 2)],
                         ids=["lollipop-200-400", "lollipop-60-3000", "barbell-200-5000"])
def test_cliques_on_a_path_against_sturm_bisection(clique, path, cliques):
    graph, diag, off = cliques_on_a_path(clique, path, cliques)
    assert t.algebraic_connectivity(graph) == pytest.approx(tridiagonal_eigenvalue(diag, off, 1), rel=1e-9, abs=0)


def joined_random_graphs(pieces, size, seed):
    """`pieces` random graphs of `size` nodes and 3 links per node, joined one
    to the next by a single link (and the last to the first for 3 or more):
    lambda2 far below d_max, and for a ring of 3 next to an equally small
    lambda3."""
    u, v = [], []
    for k in range(pieces):
        src, dst, _ = t.make_random_graph(size, 3 * size, seed=seed + k).to_coo()
        u.append(np.asarray(src) + k * size)
        v.append(np.asarray(dst) + k * size)
    joins = pieces if pieces > 2 else 1
    u.append(np.arange(joins) * size)
    v.append((np.arange(joins) + 1) % pieces * size + size // 2)
    return pieces * size, np.concatenate(u), np.concatenate(v)


@pytest.mark.parametrize("pieces,size,seed", [(2, 4000, 1), (2, 8000, 3), (3, 3000, 5)],
                         ids=["two-joined-8000", "two-joined-16000", "three-in-a-ring-9000"])
def test_joined_random_graphs_against_arpack(pieces, size, seed):
    n, u, v = joined_random_graphs(pieces, size, seed)
    expected, bound = fiedler_reference(simple_laplacian(n, u, v), pairs=pieces + 2)
    assert bound <= 1e-12 * expected
    assert t.algebraic_connectivity(links_graph(n, u, v)) == pytest.approx(expected, rel=1e-9, abs=0)


def random_graph_with_tail(core, tail, seed):
    """A random graph of `core` nodes and 3 links per node with a path of
    `tail` nodes hanging off node 0: the factor fills in on the core, and
    products crawl along the path, which holds the Fiedler vector."""
    src, dst, _ = t.make_random_graph(core, 3 * core, seed=seed).to_coo()
    path = np.arange(core, core + tail)
    return core + tail, np.concatenate([src, [0], path[:-1]]), np.concatenate([dst, [core], path[1:]])


@pytest.mark.parametrize("core,tail", [(3000, 300), (4000, 1000), (6000, 600)])
def test_random_graphs_with_long_tails_against_arpack(core, tail):
    n, u, v = random_graph_with_tail(core, tail, 7)
    expected, bound = fiedler_reference(simple_laplacian(n, u, v), shift_invert=True)
    assert bound <= 1e-12 * expected
    assert t.algebraic_connectivity(links_graph(n, u, v)) == pytest.approx(expected, rel=1e-9, abs=0)


# Small worlds whose degrees run far above the mean: the products route
# preconditions its block by the degrees there.
@pytest.mark.parametrize("make", [
    pytest.param(lambda: nx.barabasi_albert_graph(8000, 3, seed=4), id="barabasi-albert-m3"),
    pytest.param(lambda: nx.barabasi_albert_graph(6000, 2, seed=5), id="barabasi-albert-m2"),
    pytest.param(lambda: nx.powerlaw_cluster_graph(8000, 3, 0.1, seed=6), id="power-law-cluster"),
    pytest.param(lambda: nx.disjoint_union(nx.star_graph(3000), nx.barabasi_albert_graph(3000, 3, seed=7)),
                 id="star-beside-hubs"),
])
def test_hub_heavy_small_worlds_against_arpack(make):
    g = make()
    if not nx.is_connected(g):
        g.add_edge(0, g.number_of_nodes() - 1)
    u, v = np.array(g.edges()).T
    n = g.number_of_nodes()
    expected, bound = fiedler_reference(simple_laplacian(n, u, v), pairs=4)
    assert bound <= 1e-12 * expected
    assert t.algebraic_connectivity(renumbered(links_graph(n, u, v), 8)) == pytest.approx(expected, rel=1e-9, abs=0)


# --- hubs: lambda2 = 1 + a small value, in a tight cluster -------------------------

def hub_over(n_rim, u, v, hubs=1):
    """Nodes 0..hubs-1 joined to every node, and to one another, of the graph
    with links u - v on the nodes after them."""
    rim = np.arange(hubs, n_rim + hubs)
    hub_u, hub_v = np.triu_indices(hubs, 1)
    return links_graph(n_rim + hubs,
                       np.concatenate([np.repeat(np.arange(hubs), n_rim), hub_u, np.asarray(u) + hubs]),
                       np.concatenate([np.tile(rim, hubs), hub_v, np.asarray(v) + hubs]))


def wheel(n):
    """A hub over a cycle of n - 1 nodes: 1 + the cycle's lambda2, twice over."""
    m = n - 1
    return hub_over(m, np.arange(m), (np.arange(m) + 1) % m), 1 + 4 * math.sin(math.pi / m) ** 2


def fan(n):
    """A hub over a path of n - 1 nodes."""
    m = n - 1
    return hub_over(m, np.arange(m - 1), np.arange(1, m)), 1 + 4 * math.sin(math.pi / (2 * m)) ** 2


def cone_over_random_tree(n, seed):
    """A hub over a random tree of n nodes: 1 + the tree's lambda2, which
    ARPACK gives to machine precision with its own error bound."""
    tree = nx.random_labeled_tree(n, seed=seed) if hasattr(nx, "random_labeled_tree") else nx.random_tree(n, seed=seed)
    u, v = np.array(tree.edges()).T
    tree_fiedler, bound = fiedler_reference(simple_laplacian(n, u, v), shift_invert=True)
    assert bound <= 1e-13 * tree_fiedler
    return hub_over(n, u, v), 1 + tree_fiedler


# Shift-and-invert about 0 cannot part the cluster about 1 from the
# eigenvalues next to it; these ended in "eigen-solver did not converge".
@pytest.mark.parametrize("make", [
    pytest.param(lambda: wheel(2000), id="wheel-2000"),
    pytest.param(lambda: wheel(3000), id="wheel-3000"),
    pytest.param(lambda: wheel(10000), id="wheel-10000"),
    pytest.param(lambda: fan(3000), id="fan-3000"),
    pytest.param(lambda: fan(20000), id="fan-20000"),
    pytest.param(lambda: fan(50001), id="cone-over-path-50000"),
    pytest.param(lambda: cone_over_random_tree(20000, 3), id="cone-over-random-tree-20000"),
    pytest.param(lambda: wheel(100000), id="wheel-100000"),
    pytest.param(lambda: fan(100001), id="fan-100000"),
])
def test_hubs_over_long_graphs_give_one_plus_their_fiedler_value(make):
    graph, fiedler = make()
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-9, abs=0)


def rim_hubs(hubs, rim, spokes):
    """The hub of each node of a rim: in turn, in consecutive blocks or at random."""
    nodes = np.arange(rim)
    if spokes == "in turn":
        return nodes % hubs
    if spokes == "blocks":
        return nodes * hubs // rim
    return np.random.default_rng(7).integers(0, hubs, rim)


def ring_shared_by_hubs(hubs, rim, closed, spokes):
    """A rim of `rim` nodes, a cycle where `closed` and else a path, each of
    its nodes also linked to one of `hubs` hubs (nodes 0..hubs-1), which are
    not linked to each other. No hub is linked to every node, so no join
    takes the graph apart."""
    nodes = np.arange(rim)
    u, v = (nodes, (nodes + 1) % rim) if closed else (nodes[:-1], nodes[1:])
    return links_graph(hubs + rim, np.concatenate([u + hubs, rim_hubs(hubs, rim, spokes)]),
                       np.concatenate([v + hubs, nodes + hubs]))


@functools.lru_cache(maxsize=None)
def ring_shared_by_hubs_fiedler(hubs, rim, closed, spokes):
    """lambda2 of ring_shared_by_hubs. Where the rim is a cycle served in
    turn by hubs that divide it, the cycle's modes with a node count that is
    no multiple of rim / hubs sum to 0 over every hub's nodes and so leave the
    hubs at rest: 1 + the cycle's lambda2 is theirs, and the modes that move
    the hubs lie higher, at (2 - 2 cos(2 pi j / hubs)) (1 + O(hubs / rim)) or
    about rim / hubs. Else Sturm counts in extended precision, the rim as a
    chain (less its node 0 where it is a cycle) and the hubs last."""
    if closed and spokes == "in turn" and rim % hubs == 0:
        return 1 + 4 * math.sin(math.pi / rim) ** 2
    hub = rim_hubs(hubs, rim, spokes)
    if not closed:
        return chain_with_trailing_nodes_eigenvalue(rim, hubs, [(i, int(hub[i])) for i in range(rim)])
    # Rim node 0 trails as node `hubs`, linked to both ends of the chain.
    links = [(i - 1, int(hub[i])) for i in range(1, rim)] + [(0, hubs), (rim - 2, hubs), (-1 - hubs, int(hub[0]))]
    return chain_with_trailing_nodes_eigenvalue(rim - 1, hubs + 1, links)


# A ring road served by a few depots: lambda2 lies just above 1, at the foot
# of a crowd of the rim's modes that no hub joins, so close together against
# the hubs' degrees that rounding upsets counts of the double factor near it.
# These ended in "eigen-solver did not converge".
@pytest.mark.parametrize("hubs, rim, closed, spokes", [
    (2, 20000, True, "in turn"),
    (3, 21000, True, "in turn"),
    (5, 100000, True, "in turn"),
    (3, 20000, True, "in turn"),
    (2, 20000, False, "in turn"),
    (4, 20000, True, "at random"),
    (3, 20000, False, "blocks"),
    (3, 30000, True, "blocks"),
    (2, 2000, True, "in turn"),
], ids=lambda p: str(p).replace(" ", "-") if isinstance(p, str) else ("cycle" if p is True else "path" if p is False else None))
@pytest.mark.parametrize("seed", [None, 3])
def test_rings_shared_by_hubs(hubs, rim, closed, spokes, seed):
    graph = ring_shared_by_hubs(hubs, rim, closed, spokes)
    if seed is not None:
        graph = renumbered(graph, seed)
    expected = ring_shared_by_hubs_fiedler(hubs, rim, closed, spokes)
    assert t.algebraic_connectivity(graph) == pytest.approx(expected, rel=1e-9, abs=0)


def path_links(n):
    return np.arange(n - 1), np.arange(1, n)


# The join of a graph with k nodes joined to everything has lambda2 = k plus
# the graph's own, or k where the graph is in pieces; so under any numbering.
@pytest.mark.parametrize("hubs, rim, links, fiedler", [
    pytest.param(3, 5000, path_links(5000), 3 + 4 * math.sin(math.pi / 10000) ** 2, id="three-hubs-over-a-path"),
    pytest.param(2, 4000, (np.r_[0:1999, 2000:3999], np.r_[1:2000, 2001:4000]), 2.0, id="two-hubs-over-two-paths"),
    pytest.param(1, 3000, (np.array([], dtype=int), np.array([], dtype=int)), 1.0, id="star"),
    # Once the hub is out, node 0 of the rim is joined to all the others.
    pytest.param(1, 3000, (np.r_[np.zeros(2999, dtype=int), 1:2999], np.r_[1:3000, 2:3000]),
                 2 + 4 * math.sin(math.pi / 5998) ** 2, id="hub-over-a-fan"),
])
@pytest.mark.parametrize("seed", [None, 5])
def test_nodes_joined_to_every_node_add_their_number(hubs, rim, links, fiedler, seed):
    graph = hub_over(rim, *links, hubs=hubs)
    if seed is not None:
        graph = renumbered(graph, seed)
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-9, abs=0)


def join(*parts):
    """The graphs (n_j, u_j, v_j) side by side, every node of one linked to
    every node of the others."""
    sizes = [n for n, _, _ in parts]
    first = np.cumsum([0] + sizes)
    u = [np.asarray(pu, dtype=int) + f for (_, pu, _), f in zip(parts, first)]
    v = [np.asarray(pv, dtype=int) + f for (_, _, pv), f in zip(parts, first)]
    for j in range(len(parts)):
        for k in range(j + 1, len(parts)):
            a, b = np.meshgrid(np.arange(first[j], first[j + 1]), np.arange(first[k], first[k + 1]))
            u.append(a.ravel())
            v.append(b.ravel())
    return links_graph(int(first[-1]), np.concatenate(u), np.concatenate(v))


def path_fiedler(n):
    return 4 * math.sin(math.pi / (2 * n)) ** 2


NO_LINKS = (np.array([], dtype=int), np.array([], dtype=int))


# No node is linked to every other here, yet each graph is a join: lambda2 is
# the least of n and n - n_j + lambda2(G_j), 0 for a G_j in pieces.
@pytest.mark.parametrize("parts, fiedler", [
    pytest.param([(2, *NO_LINKS), (100000, *path_links(100000))], 2 + path_fiedler(100000),
                 id="two-unlinked-hubs-over-a-path"),
    pytest.param([(300, *path_links(300)), (400, *path_links(400))], 300 + path_fiedler(400),
                 id="path-joined-to-path"),
    pytest.param([(3, *NO_LINKS), (3, *NO_LINKS), (1000, *NO_LINKS)], 6.0, id="complete-tripartite"),
    pytest.param([(2, *NO_LINKS), (3, *NO_LINKS), (5000, *path_links(5000))], 5 + path_fiedler(5000),
                 id="three-parts"),
])
@pytest.mark.parametrize("seed", [None, 7])
def test_joins_of_graphs(parts, fiedler, seed):
    graph = join(*parts)
    if seed is not None:
        graph = renumbered(graph, seed)
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, rel=1e-9, abs=0)


def test_three_dimensional_grid_to_nine_digits():
    a = 20
    idx = np.arange(a**3).reshape(a, a, a)
    u = np.concatenate([idx[:-1].ravel(), idx[:, :-1].ravel(), idx[:, :, :-1].ravel()])
    v = np.concatenate([idx[1:].ravel(), idx[:, 1:].ravel(), idx[:, :, 1:].ravel()])
    assert t.algebraic_connectivity(links_graph(a**3, u, v)) == pytest.approx(2 - 2 * math.cos(math.pi / a),
                                                                              rel=1e-9, abs=0)


# --- numberings chosen against a start vector ----------------------------------------

def fixed_start(n):
    """The start vector a solver drawn from MT19937-64 seeded 1 by node id would
    take: unit doubles less 1/2."""
    rng = MT19937_64(1)
    return np.array([rng.unit() - 0.5 for _ in range(n)])


def complete_less(n, a, b):
    u, v = np.triu_indices(n, 1)
    keep = ~((u == min(a, b)) & (v == max(a, b)))
    return links_graph(n, u[keep], v[keep])


def closest_pair(x):
    """The two nodes whose values in x lie closest together."""
    order = np.argsort(x)
    i = int(np.argmin(np.diff(x[order])))
    return int(order[i]), int(order[i + 1])


def split_evenly(x, nodes):
    """`nodes` in two halves whose sums of x differ by almost nothing, so that
    +1 on one half and -1 on the other is orthogonal to x to rounding: the
    nodes paired in order of x, and the pairs' differences given opposite
    signs by Karmarkar-Karp differencing (the two largest left each time go
    on opposite sides)."""
    nodes = sorted(nodes, key=lambda i: x[i])
    pairs = [(nodes[i], nodes[i + 1]) for i in range(0, len(nodes), 2)]
    heap = [(-(x[b] - x[a]), k, [(k, 1)]) for k, (a, b) in enumerate(pairs)]
    heapq.heapify(heap)
    while len(heap) > 1:
        larger, k, members = heapq.heappop(heap)
        smaller, _, others = heapq.heappop(heap)
        heapq.heappush(heap, (larger - smaller, k, members + [(i, -sign) for i, sign in others]))
    signs = dict(heap[0][2])
    left = [b if signs[k] > 0 else a for k, (a, b) in enumerate(pairs)]
    right = [a if signs[k] > 0 else b for k, (a, b) in enumerate(pairs)]
    return left, right


def windmill(blades):
    """Cliques on the given node lists, each with node 0 as well."""
    u, v = [], []
    for blade in blades:
        nodes = np.array([0] + list(blade))
        i, j = np.triu_indices(len(nodes), 1)
        u.append(nodes[i])
        v.append(nodes[j])
    n = 1 + sum(len(b) for b in blades)
    return links_graph(n, np.concatenate(u), np.concatenate(v))


# K_n less a link, and a windmill, are joins: taken apart before any
# eigen-solve, so no start vector comes into their value.
@pytest.mark.parametrize("n,pair", [
    (1500, (1468, 546)), (2000, (722, 1882)), (3000, (722, 1882)), (1500, (0, 1)),
    (1500, None), (3000, None),  # the closest pair under that start vector
])
def test_complete_graph_less_a_link_as_a_join_chosen_against_a_fixed_start(n, pair):
    a, b = pair or closest_pair(fixed_start(n))
    assert t.algebraic_connectivity(complete_less(n, a, b)) == pytest.approx(n - 2, rel=1e-9, abs=0)


def test_windmill_as_a_join_split_against_a_fixed_start():
    x = fixed_start(601)
    x -= x.mean()
    left, right = split_evenly(x, range(1, 601))
    assert abs(np.sum(x[left]) - np.sum(x[right])) < 1e-12
    assert t.algebraic_connectivity(windmill([left, right])) == pytest.approx(1.0, rel=1e-9, abs=0)


def renumbered(graph, seed):
    src, dst, w = (np.asarray(a) for a in graph.to_coo())
    perm = np.random.default_rng(seed).permutation(graph.node_count).astype(np.uint32)
    return t.Graph.from_coo(graph.node_count, perm[src], perm[dst], w)


# Joins whose Krylov spaces would close within a few products, where a
# numbering could leave a start with nothing of lambda2 in them; each is taken
# apart before any eigen-solve, and under any numbering lambda2 comes back.
@pytest.mark.parametrize("make,fiedler", [
    pytest.param(lambda: complete_less(800, 3, 4), 798.0, id="complete-less-a-link"),
    pytest.param(lambda: windmill([range(1, 301), range(301, 601)]), 1.0, id="windmill-2x300"),
    pytest.param(lambda: windmill([range(1, 61), range(61, 181)]), 1.0, id="windmill-60-120"),
    pytest.param(lambda: windmill([range(1 + 50 * k, 51 + 50 * k) for k in range(4)]), 1.0, id="windmill-4x50"),
    pytest.param(lambda: complete_multipartite([1, 2, 400]), 3.0, id="multipartite-1-2-400"),
    pytest.param(lambda: complete_multipartite([30, 600]), 30.0, id="complete-bipartite-30-600"),
    pytest.param(lambda: links_graph(2000, np.zeros(1999, dtype=int), np.arange(1, 2000)), 1.0, id="star-2000"),
])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_joins_with_few_eigenvalues_under_random_numberings(make, fiedler, seed):
    assert t.algebraic_connectivity(renumbered(make(), seed)) == pytest.approx(fiedler, rel=1e-9, abs=0)


def test_two_cliques_joined_by_a_link_under_random_numberings():
    # No node is joined to every other, so the closed Krylov space settles it.
    m = 300
    i, j = np.triu_indices(m, 1)
    u, v = np.r_[i, i + m, m - 1], np.r_[j, j + m, m]
    fiedler, bound = dense_fiedler_reference(simple_laplacian(2 * m, u, v).toarray())
    assert bound <= 1e-12 * fiedler
    for seed in (1, 2, 3):
        assert t.algebraic_connectivity(renumbered(links_graph(2 * m, u, v), seed)) == pytest.approx(
            fiedler, rel=1e-9, abs=0)


def hub_lacking_spokes(n, missing, cycle, seed):
    """A hub over a cycle (a wheel) or a path (a fan) of n - 1 nodes, less
    `missing` spokes drawn at random, under a random numbering: each missing
    spoke leaves a mode near 3 - sqrt 5, and lambda2 among a crowd of them."""
    rng = np.random.default_rng(seed)
    m = n - 1
    rim = np.arange(m if cycle else m - 1)
    kept = np.setdiff1d(np.arange(m), rng.choice(m, missing, replace=False))
    u = np.r_[np.zeros(kept.size, dtype=int), rim + 1]
    v = np.r_[kept + 1, (rim + 1) % m + 1]
    order = rng.permutation(n)
    return order[u], order[v]


# A lone mode, a crowd of modes settled by solves just below it and a count,
# a crowd just below a shift settled by a count, and crowds apart.
@pytest.mark.parametrize("cycle,n,missing,seed", [
    (False, 400, 1, 1), (True, 400, 1, 1), (False, 400, 3, 1), (True, 400, 3, 1),
    (False, 600, 10, 0), (False, 2000, 10, 2), (True, 2000, 10, 1),
    (False, 600, 10, 2), (True, 600, 10, 2), (True, 600, 30, 2), (False, 1000, 30, 2),
    (False, 600, 60, 1), (True, 600, 200, 1),
])
def test_hubs_lacking_spokes_against_dense_eigenvalues(cycle, n, missing, seed):
    u, v = hub_lacking_spokes(n, missing, cycle, seed)
    fiedler, bound = dense_fiedler_reference(simple_laplacian(n, u, v).toarray())
    assert bound <= 1e-11 * fiedler
    assert t.algebraic_connectivity(links_graph(n, u, v)) == pytest.approx(fiedler, rel=1e-10, abs=0)


# --- few distinct eigenvalues, on graphs that are not joins ----------------------------

def is_join(n, u, v):
    """Whether the graph with links u - v falls apart into two sides every
    node of one linked to every node of the other: its complement does."""
    complement = np.ones((n, n), dtype=bool)
    complement[u, v] = complement[v, u] = complement[np.arange(n), np.arange(n)] = False
    return scipy.sparse.csgraph.connected_components(complement, directed=False)[0] > 1


def adjacency_graph(a):
    """The graph of a dense symmetric boolean adjacency matrix, each link as one arc."""
    u, v = np.nonzero(np.triu(a, 1))
    return links_graph(len(a), u, v)


def rook(m):
    """K_m x K_m: cells of an m x m board linked along rows and columns;
    Laplacian eigenvalues 0, m and 2m."""
    r, c = np.divmod(np.arange(m * m), m)
    return (r[:, None] == r) ^ (c[:, None] == c), float(m)


def triangular(m):
    """T(m), the line graph of K_m: pairs from m linked when they share one;
    Laplacian eigenvalues 0, m and 2m - 2."""
    p = np.array(list(itertools.combinations(range(m), 2)))
    a = (p[:, None, :, None] == p[None, :, None, :]).any(axis=(2, 3))
    np.fill_diagonal(a, False)
    return a, float(m)


def paley(q):
    """Residues mod a prime q = 1 mod 4 linked when they differ by a square;
    Laplacian eigenvalues 0 and (q -+ sqrt(q)) / 2."""
    squares = sorted({x * x % q for x in range(1, q)})
    return np.isin((np.arange(q)[:, None] - np.arange(q)) % q, squares), (q - math.sqrt(q)) / 2


def kneser(m, k):
    """K(m, k): k-subsets of m linked when disjoint; adjacency eigenvalues
    (-1)^i C(m - k - i, k - i), i = 0..k, so lambda2 = C(m - k, k) - C(m - k - 2, k - 2)."""
    bits = np.array([sum(1 << i for i in s) for s in itertools.combinations(range(m), k)])
    return (bits[:, None] & bits) == 0, float(math.comb(m - k, k) - math.comb(m - k - 2, k - 2))


def clique_with_pendants(m, p):
    """K_m with p nodes hanging off each of its nodes: for each eigenvalue mu
    of K_m (0, m) the roots of x^2 - (mu + p + 1) x + mu, and 1."""
    n = m * (1 + p)
    a = np.zeros((n, n), dtype=bool)
    a[:m, :m] = ~np.eye(m, dtype=bool)
    hub, pendant = np.repeat(np.arange(m), p), np.arange(m, n)
    a[hub, pendant] = a[pendant, hub] = True
    return a, (m + p + 1 - math.sqrt((m + p + 1) ** 2 - 4 * m)) / 2


def cliques_in_a_row(m, k):
    """K_m x P_k: k cliques, node i of each linked to node i of the next;
    eigenvalues those of the path (lambda2 among them) plus 0 or m."""
    a = np.kron(np.eye(k, dtype=bool), ~np.eye(m, dtype=bool))
    a |= np.kron(np.eye(k, k, 1, dtype=bool) | np.eye(k, k, -1, dtype=bool), np.eye(m, dtype=bool))
    return a, 4 * math.sin(math.pi / (2 * k)) ** 2


# More nodes than the dense size and no join among them: each graph comes to
# the closed Krylov space with two to five distinct eigenvalues besides 0,
# two or three of which the traces settle, four or five the second start.
@pytest.mark.parametrize("make", [
    pytest.param(lambda: rook(9), id="rook-9x9"),
    pytest.param(lambda: rook(12), id="rook-12x12"),
    pytest.param(lambda: triangular(12), id="triangular-12"),
    pytest.param(lambda: triangular(16), id="triangular-16"),
    pytest.param(lambda: paley(73), id="paley-73"),
    pytest.param(lambda: paley(109), id="paley-109"),
    pytest.param(lambda: kneser(9, 3), id="kneser-9-3"),
    pytest.param(lambda: kneser(9, 4), id="kneser-9-4"),
    pytest.param(lambda: kneser(11, 4), id="kneser-11-4"),
    pytest.param(lambda: clique_with_pendants(40, 1), id="clique-40-one-pendant-each"),
    pytest.param(lambda: clique_with_pendants(30, 2), id="clique-30-two-pendants-each"),
    pytest.param(lambda: cliques_in_a_row(40, 2), id="two-cliques-40-joined-by-a-matching"),
    pytest.param(lambda: cliques_in_a_row(30, 3), id="three-cliques-30-in-a-row"),
])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_few_eigenvalue_graphs_that_are_not_joins_under_random_numberings(make, seed):
    a, fiedler = make()
    assert len(a) > 64 and not is_join(len(a), *np.nonzero(a))
    assert t.algebraic_connectivity(renumbered(adjacency_graph(a), seed)) == pytest.approx(fiedler, rel=1e-9, abs=0)


# --- splits chosen against the start vectors ---------------------------------------

def doubled(links, left, right):
    """Two copies of the graph with links (u, v), its node i at left[i] in one
    and right[i] in the other, linked to each other there: lambda2 is 2, +1
    on one copy and -1 on the other, where the graph's own lies above 2."""
    u, v = links
    left, right = np.asarray(left), np.asarray(right)
    return np.r_[left[u], right[u], left], np.r_[left[v], right[v], right]


def laplacian_patterns(links, n, numberings):
    """Column starts and sorted row indices, diagonal included, of the
    Laplacian of the graph on n nodes with links (u, v), every node of equal
    degree, under each numbering (a row of new ids by old id): a row each."""
    u, v = links
    ends = np.r_[v, u][np.argsort(np.r_[u, v], kind="stable")].reshape(n, -1)
    entries = np.column_stack([np.arange(n), ends])
    rows = np.empty((len(numberings), n, entries.shape[1]), dtype=np.int64)
    rows[np.arange(len(numberings))[:, None], numberings] = np.sort(numberings[:, entries], axis=2)
    outer = np.tile(np.arange(n + 1) * entries.shape[1], (len(numberings), 1))
    return outer, rows.reshape(len(numberings), -1)


def random_regular_links(half):
    g = nx.random_regular_graph(7, half, seed=4)
    return tuple(np.array(g.edges()).T)


def complete_links(half):
    return np.triu_indices(half, 1)


# Doubled graphs whose lambda2 = 2 a start can be split against. A random
# 7-regular graph's own lambda2 lies just above 2: a start with nothing of the
# copies' difference in it converges to that before the products bring 2
# back from rounding. The products run first on it (an expander) from the
# start the graph's links draw. Two cliques joined by a matching come to the
# closed Krylov space, where the traces tell that a start missed 2. The split
# that starves lambda2 most among many is chosen against the starts drawn
# from the links, as replayed here; one split starves it to rounding against
# the single fixed start every graph once got.
@pytest.mark.parametrize("links_of, half, numberings", [
    pytest.param(random_regular_links, 300, 1000, id="random-7-regular-300"),
    pytest.param(complete_links, 300, 40, id="complete-300"),
])
@pytest.mark.parametrize("against", ["starts-drawn-from-its-links", "one-fixed-start"])
def test_doubled_graph_split_against_its_start(links_of, half, numberings, against):
    links = links_of(half)
    n = 2 * half
    # The pivots of L - 2.1 I, unpivoted, count its eigenvalues below 2.1:
    # 0 alone, so lambda2 of the doubled graph is 2.
    lap = simple_laplacian(half, *links)
    pivots = scipy.sparse.linalg.splu((lap - 2.1 * scipy.sparse.identity(half)).tocsc(), permc_spec="NATURAL",
                                      diag_pivot_thresh=0.0, options=dict(SymmetricMode=True))
    assert np.sum(pivots.U.diagonal() < 0) == 1
    if against == "one-fixed-start":
        x = fixed_start(n)
        x -= x.mean()
        left, right = split_evenly(x, range(n))
        assert abs(np.sum(x[left]) - np.sum(x[right])) < 1e-12
    else:
        # Node i of the doubled graph, as doubled() numbers it, gets id
        # numbering[i]: the copies are the first and the second half of it.
        numbering = np.array([np.random.default_rng(k).permutation(n) for k in range(numberings)])
        first = np.arange(half)
        outer, inner = laplacian_patterns(doubled(links, first, first + half), n, numbering)
        sides = np.take_along_axis(link_seeded_starts(outer, inner), numbering, axis=1)
        starved = np.abs(sides[:, :half].sum(axis=1) - sides[:, half:].sum(axis=1))
        best = int(np.argmin(starved))
        assert starved[best] < 10 / numberings * np.median(starved)
        left, right = numbering[best, :half], numbering[best, half:]
    u, v = doubled(links, left, right)
    assert n > 64 and not is_join(n, u, v)
    assert t.algebraic_connectivity(links_graph(n, u, v)) == pytest.approx(2.0, rel=1e-9, abs=0)


# --- worked cases and invariances --------------------------------------------------

@pytest.mark.parametrize(
    "n,edges,fiedler,kirchhoff",
    [
        (2, [(0, 1)], 2.0, 1.0),
        (2, [(1, 0)], 2.0, 1.0),  # arc direction plays no part in connectivity
        (3, [(0, 1), (1, 0), (1, 2), (2, 1)], 1.0, 4.0),
        (3, [(0, 1), (1, 2), (2, 0)], 3.0, 2.0),
        (3, [(2, 1), (1, 0)], 1.0, 4.0),  # node 0 reaches nothing along arcs
        (1, [], 0.0, 0.0),
        (0, [], 0.0, 0.0),
    ],
)
def test_worked_cases(n, edges, fiedler, kirchhoff):
    graph = build(n, edges)
    assert t.algebraic_connectivity(graph) == pytest.approx(fiedler, abs=1e-12)
    assert t.kirchhoff_index(graph) == pytest.approx(kirchhoff, rel=1e-12)


@pytest.mark.parametrize(
    "n,edges,expected",
    [
        (2, [(0, 1)], math.log(math.cosh(1.0))),
        (3, [(0, 1), (1, 2)], math.log((math.exp(-math.sqrt(2)) + 1 + math.exp(math.sqrt(2))) / 3)),
        (1, [], 0.0),
    ],
)
def test_natural_connectivity_worked_cases(n, edges, expected):
    assert t.natural_connectivity(build(n, edges)) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("n", [10, 100])
def test_disconnected_graphs(n):
    half = n // 2
    edges = [(i, i + 1) for i in range(half - 1)] + [(i, i + 1) for i in range(half, n - 1)]
    graph = build(n, edges)
    assert t.algebraic_connectivity(graph) == 0.0
    assert t.kirchhoff_index(graph) == math.inf


def variants(arcs):
    doubled = [(u, v, 2 * w) for u, v, w in arcs]
    parallel = arcs + arcs[::3]
    reversed_too = arcs + [(v, u, w) for u, v, w in arcs[::2]]
    return {"doubled": doubled, "parallel": parallel, "reversed": reversed_too}


@pytest.mark.parametrize("n,m", [(30, 50), (120, 300)])
@pytest.mark.parametrize("variant", ["doubled", "parallel", "reversed"])
def test_weights_parallel_arcs_and_directions_change_nothing(n, m, variant):
    arcs = random_arcs(n, m, 17)
    base, other = build(n, arcs), build(n, variants(arcs)[variant])
    assert t.algebraic_connectivity(other) == pytest.approx(t.algebraic_connectivity(base), rel=1e-9, abs=0)
    assert t.kirchhoff_index(other) == pytest.approx(t.kirchhoff_index(base), rel=1e-9)
    assert t.natural_connectivity(other) == pytest.approx(t.natural_connectivity(base), rel=1e-9)


# --- stochastic Lanczos quadrature --------------------------------------------------

def test_lanczos_estimate_approaches_the_exact_value_with_many_probes():
    n = 90
    arcs = random_arcs(n, 250, 23, one_way=False)
    _, adj = undirected_laplacian(n, arcs)
    exact = logsumexp(scipy.linalg.eigvalsh(adj)) - math.log(n)
    graph = build(n, arcs)
    estimate = t.natural_connectivity(graph, 1500, 30, 5)
    assert estimate == pytest.approx(exact, abs=0.1)
    assert t.natural_connectivity(graph, 30, 40, 9) == t.natural_connectivity(graph, 30, 40, 9)
    assert t.natural_connectivity(graph, 30, 40, 9) != t.natural_connectivity(graph, 30, 40, 10)
    assert t.natural_connectivity(graph) == t.natural_connectivity(graph, 20, 50, 42)


def test_many_probes_and_fifteen_lanczos_steps_come_within_one_percent():
    """The README's setting for an estimate within about 1 %: on a sparse grid, as
    sparse as a power grid, 15 Lanczos steps lose nothing against 50, and 2000 probes
    bring every seed within 1 % of the exact value."""
    graph = t.make_grid_graph(15, 15)
    src, dst, _ = graph.to_coo()
    a = np.zeros((graph.node_count, graph.node_count))
    a[src, dst] = a[dst, src] = 1.0
    exact = logsumexp(np.linalg.eigvalsh(a)) - math.log(graph.node_count)
    for seed in range(1, 6):
        assert t.natural_connectivity(graph, 2000, 15, seed) == pytest.approx(exact, rel=0.01)
        assert t.natural_connectivity(graph, 200, 15, seed) == pytest.approx(
            t.natural_connectivity(graph, 200, 50, seed), rel=1e-12)


def complete(n):
    return [(u, v) for u in range(n) for v in range(u + 1, n)]


def star(n):
    return [(0, v) for v in range(1, n)]


def complete_bipartite(a, b):
    return [(u, v) for u in range(a) for v in range(a, a + b)]


def random_edges(n, m, seed):
    return list(nx.gnm_random_graph(n, m, seed=seed).edges())


# Complete graphs, stars and complete bipartite graphs have two or three
# distinct adjacency eigenvalues, so every probe's Lanczos recurrence reaches
# an invariant subspace after a few steps. The recurrence stops there: going on
# with rounding noise could make the tridiagonal eigen-solver give up.
@pytest.mark.parametrize("n, edges", [
    (30, complete(30)), (100, complete(100)), (300, complete(300)), (1000, complete(1000)),
    (40, star(40)), (300, star(300)), (1000, star(1000)),
    (50, complete_bipartite(20, 30)), (100, complete_bipartite(40, 60)),
    (50, random_edges(50, 200, 1)), (200, random_edges(200, 800, 2)),
], ids=["K30", "K100", "K300", "K1000", "star40", "star300", "star1000", "K20_30", "K40_60",
        "random50", "random200"])
def test_natural_connectivity_against_dense_eigenvalues(n, edges):
    a = np.zeros((n, n))
    u, v = np.array(edges).T
    a[u, v] = a[v, u] = 1.0
    exact = logsumexp(np.linalg.eigvalsh(a)) - math.log(n)
    graph = build(n, [(u, v, 1.0) for u, v in edges])
    probes = 1000
    value = t.natural_connectivity(graph, probes, 50, 3)
    if n <= 64:
        assert value == pytest.approx(exact, rel=1e-10)
    else:
        # Each probe's quadrature is exact here; what remains is the trace
        # estimator's spread, a relative standard deviation of at most sqrt(2 / probes).
        assert value == pytest.approx(exact, abs=4 * math.sqrt(2 / probes))


def test_large_eigenvalues_do_not_overflow():
    n = 740  # complete graph: largest eigenvalue 739, exp() of it overflows a double
    src, dst = np.nonzero(~np.eye(n, dtype=bool))
    graph = t.Graph.from_coo(n, src.astype(np.uint32), dst.astype(np.uint32), np.ones(src.size))
    exact = (n - 1) + math.log1p((n - 1) * math.exp(-n)) - math.log(n)
    value = t.natural_connectivity(graph, 40, 5, 1)
    assert math.isfinite(value)
    assert value == pytest.approx(exact, abs=1.0)


@pytest.mark.parametrize("probes,steps", [(0, 50), (20, 0)])
def test_zero_probes_or_steps_are_refused(probes, steps):
    graph = build(70, [(i, i + 1) for i in range(69)])
    with pytest.raises(ValueError, match="natural_connectivity"):
        t.natural_connectivity(graph, probes, steps, 42)


# --- Python surface ---------------------------------------------------------------

def test_config_and_argument_checks():
    cfg = t.KirchhoffConfig()
    graph = build(3, [(0, 1), (1, 2)])
    assert t.kirchhoff_index(graph) == t.kirchhoff_index(graph, t.KirchhoffConfig())
    with pytest.raises(TypeError):
        t.natural_connectivity(graph, -1)
    with pytest.raises(TypeError):
        cfg.num_probes = 2.0
    for call in (t.algebraic_connectivity, t.kirchhoff_index, t.natural_connectivity):
        with pytest.raises(RuntimeError):
            call(None)
    with pytest.raises(RuntimeError):
        t.kirchhoff_index(graph, None)


# lambda2 of the graph below, from SciPy's ARPACK at tolerance 0
# (oracles.fiedler_reference with pairs=2) on (d_max + 1) I - L, and in
# shift-and-invert mode with SuperLU, which agree to 1e-15: taken once, as
# each takes one to two minutes on the cluster of the paths' modes.
PENDANT_PATHS_FIEDLER = 0.005152679583537379


def test_a_factor_past_its_memory_ceiling_is_not_made_and_another_route_answers(isolated):
    """A random graph of 24,000 nodes and 72,000 links with 900 paths of 20
    nodes hanging off it: the paths' modes make a tight cluster at lambda2,
    which the products do not settle within what they are first given, and
    the sparse factor of the random part would hold over 256 MB. The call must
    answer without making that factor: its peak memory stays within half
    that, and (outside the sanitizers, whose shadow memory cannot live under a
    cap) the address space left to it cannot hold the factor at all."""
    proc = isolated("""
        import os, resource
        import numpy as np
        import _tovrin as t
        src, dst, _ = t.make_random_graph(24000, 72000, seed=1).to_coo()
        u, v, n = [np.asarray(src)], [np.asarray(dst)], 24000
        for a in np.random.default_rng(2).choice(24000, 900, replace=False):
            path = np.arange(n, n + 20)
            u.append(np.concatenate([[a], path[:-1]]))
            v.append(np.concatenate([[n], path[1:]]))
            n += 20
        u, v = np.concatenate(u), np.concatenate(v)
        g = t.Graph.from_coo(n, u.astype(np.uint32), v.astype(np.uint32), np.ones(u.size))
        t.algebraic_connectivity(t.make_grid_graph(30, 30))  # threads and pools made before measuring
        if not os.environ.get("TOVRIN_SANITIZED"):
            with open("/proc/self/status") as status:
                size = next(int(line.split()[1]) for line in status if line.startswith("VmSize")) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        value = t.algebraic_connectivity(g)
        print(value, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
    """, timeout=900)
    assert proc.returncode == 0, proc.stderr[-2000:]
    value, growth = (float(x) for x in proc.stdout.split())
    assert value == pytest.approx(PENDANT_PATHS_FIEDLER, rel=1e-9)
    if not os.environ.get("TOVRIN_SANITIZED"):
        assert growth < 128 << 20
