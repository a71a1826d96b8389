"""dijkstra_pair against SciPy's shortest paths and small worked examples."""

import pathlib

import numpy as np
import pytest

import _tovrin
from oracles import scipy_distances

DATA = pathlib.Path(__file__).resolve().parent.parent / "data" / "luxembourg"


def csr_graph(n, src, dst, w):
    """A Graph from COO arcs, grouped by source the way a CSR needs."""
    src, dst, w = (np.asarray(a) for a in (src, dst, w))
    order = np.argsort(src, kind="stable")
    offsets = np.zeros(n + 1, dtype=np.uint32)
    np.add.at(offsets, src + 1, 1)
    return _tovrin.Graph(np.cumsum(offsets).astype(np.uint32), dst[order].astype(np.uint32),
                         w[order].astype(np.float64))


def random_arcs(rng, n, m):
    src = rng.integers(0, n, m)
    dst = rng.integers(0, n, m)
    # A mix of zero, integer (many ties), real and closed (+inf) weights.
    w = rng.choice([0.0, 1.0, 2.0, 3.0], m).astype(float)
    real = rng.random(m) < 0.4
    w[real] = rng.random(real.sum()) * 10.0
    w[rng.random(m) < 0.05] = np.inf
    return src, dst, w


@pytest.mark.parametrize(
    "n, m, seed",
    [(1, 0, 0), (6, 4, 1), (25, 40, 2), (40, 160, 3), (60, 90, 4), (30, 400, 5)],
)
def test_all_pairs_match_scipy(n, m, seed):
    rng = np.random.default_rng(seed)
    src, dst, w = random_arcs(rng, n, m)
    g = csr_graph(n, src, dst, w)
    expected = scipy_distances(n, src, dst, w)
    got = np.array([[_tovrin.dijkstra_pair(g, s, t) for t in range(n)] for s in range(n)])
    np.testing.assert_array_equal(np.isinf(got), np.isinf(expected))
    np.testing.assert_allclose(got, expected, rtol=1e-12, atol=0.0)


def test_generated_graphs_match_scipy():
    for g in (_tovrin.make_random_graph(120, 300, 0.0, 5.0, 11), _tovrin.make_tree_with_bridges(150, 20, 12)):
        s, t, w = g.to_coo()
        n = g.node_count
        expected = scipy_distances(n, s.tolist(), t.tolist(), w.tolist(), sources=[0, 7, n - 1])
        for row, source in zip(expected, [0, 7, n - 1]):
            got = [_tovrin.dijkstra_pair(g, source, target) for target in range(n)]
            np.testing.assert_allclose(got, row, rtol=1e-12)


@pytest.mark.parametrize("rows, cols", [(1, 1), (1, 9), (5, 8)])
def test_grid_distance_is_manhattan(rows, cols):
    g = _tovrin.make_grid_graph(rows, cols)
    for s in range(g.node_count):
        for t in range(g.node_count):
            expected = abs(s // cols - t // cols) + abs(s % cols - t % cols)
            assert _tovrin.dijkstra_pair(g, s, t) == expected


def test_luxembourg_sample_matches_scipy():
    offsets = np.fromfile(DATA / "first_out", dtype="<u4")
    heads = np.fromfile(DATA / "head", dtype="<u4")
    weights = np.fromfile(DATA / "travel_time", dtype="<u4").astype(np.float64)
    g = _tovrin.Graph(offsets, heads, weights)
    n = g.node_count
    src = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
    source = 1234
    row = scipy_distances(n, src.tolist(), heads.tolist(), weights.tolist(), sources=source)
    farthest = int(np.argmax(np.where(np.isinf(row), -1.0, row)))
    targets = np.random.default_rng(0).integers(0, n, 12).tolist() + [source, farthest]
    for t in targets:
        assert _tovrin.dijkstra_pair(g, source, t) == pytest.approx(row[t], rel=1e-12)


def test_every_node_is_at_distance_zero_from_itself():
    # Node 3 has no arcs at all; node 2 only a closed one.
    g = _tovrin.Graph(np.array([0, 1, 2, 3, 3], np.uint32), np.array([1, 0, 0], np.uint32),
                      np.array([4.0, 4.0, np.inf]))
    assert [_tovrin.dijkstra_pair(g, s, s) for s in range(4)] == [0.0] * 4
    assert _tovrin.dijkstra_pair(g, 2, 0) == np.inf
    assert _tovrin.dijkstra_pair(g, 0, 3) == np.inf


def test_shorter_direct_arc_and_tied_paths():
    g = _tovrin.Graph(np.array([0, 2, 3, 3], np.uint32), np.array([1, 2, 2], np.uint32),
                      np.array([1.0, 2.0, 1.0]))
    assert [_tovrin.dijkstra_pair(g, 0, t) for t in range(3)] == [0.0, 1.0, 2.0]


@pytest.mark.parametrize("target", [5, 6, 1000, 2**32 - 1])
def test_target_outside_the_graph_is_unreachable(target):
    g = _tovrin.make_grid_graph(1, 5)
    assert _tovrin.dijkstra_pair(g, 0, target) == np.inf


@pytest.mark.parametrize(
    "rows, cols, source, message",
    [
        (1, 5, 9, "dijkstra_pair: node id 9 out of range (graph has 5 nodes)"),
        (1, 5, 5, "dijkstra_pair: node id 5 out of range (graph has 5 nodes)"),
        (0, 0, 0, "dijkstra_pair: node id 0 out of range (graph has 0 nodes)"),
        (2, 2, 2**32 - 1, "dijkstra_pair: node id 4294967295 out of range (graph has 4 nodes)"),
    ],
)
def test_source_outside_the_graph_raises(isolated, rows, cols, source, message):
    proc = isolated(
        f"""
        import _tovrin
        g = _tovrin.make_grid_graph({rows}, {cols})
        try:
            _tovrin.dijkstra_pair(g, {source}, 0)
        except IndexError as e:
            print(e)
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == message


@pytest.mark.parametrize(
    "args, error",
    [
        ((None, 0, 0), RuntimeError),
        (("graph", 0, 0), TypeError),
    ],
)
def test_bad_graph_argument(args, error):
    with pytest.raises(error):
        _tovrin.dijkstra_pair(*args)


@pytest.mark.parametrize("source, target", [(-1, 0), (0, -1), (2**32, 0), (0, 2**32), (1.0, 0), (0, 1.0)])
def test_node_ids_must_be_u32_ints(source, target):
    with pytest.raises(TypeError):
        _tovrin.dijkstra_pair(_tovrin.make_grid_graph(2, 2), source, target)


def test_signature_and_keywords():
    assert _tovrin.dijkstra_pair.__doc__ == "dijkstra_pair(graph: _tovrin.Graph, source: int, target: int) -> float\n"
    g = _tovrin.make_grid_graph(3, 3)
    assert _tovrin.dijkstra_pair(graph=g, source=0, target=8) == 4.0
