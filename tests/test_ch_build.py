"""Contraction-hierarchy builds (sequential and batch-parallel): exact distances
against SciPy, the structure of the result, and worked examples."""

import numpy as np
import pytest

import tovrin
from oracles import scipy_distances
from test_ch_file import NO_MIDDLE, read_tvch

BUILDS = ["sequential", 1, 2, 3, 5, 0, 1000]  # parallel builds are named by batch size


def build(graph, how):
    if how == "sequential":
        return tovrin.build_ch(graph)
    config = tovrin.CHBuildConfig()
    config.parallel = True
    config.batch_size = how
    return tovrin.build_ch_with_config(graph, config)


def ch_distances(ch, n):
    q = tovrin.CHQuery(ch)
    return np.array([[q.distance(s, t) for t in range(n)] for s in range(n)]).reshape(n, n)


def random_case(seed, n, m):
    """Directed multigraph with parallel arcs, self-loops, zero and +inf weights.
    Weights are multiples of 1/4, so every path sum is exact in floating point."""
    rng = np.random.default_rng(seed)
    src = rng.integers(0, n, m).astype(np.uint32)
    dst = rng.integers(0, n, m).astype(np.uint32)
    w = rng.choice([0.0, 0.25, 1.0, 1.5, 2.0, 3.75, 8.0, np.inf], m,
                   p=[0.12, 0.13, 0.2, 0.15, 0.15, 0.1, 0.1, 0.05])
    k = m // 10  # explicit parallel copies and self-loops
    if n and k:
        src[:k], dst[:k] = src[k:2 * k], dst[k:2 * k]
        loops = rng.integers(0, n, k).astype(np.uint32)
        src[2 * k:3 * k], dst[2 * k:3 * k] = loops, loops
    return n, src, dst, w


def grid_case(seed, rows, cols):
    g = tovrin.make_grid_graph(rows, cols)
    src, dst, _ = g.to_coo()
    rng = np.random.default_rng(seed)
    w = rng.integers(1, 40, len(src)).astype(np.float64)
    return rows * cols, src, dst, w


def example_case():
    """Arcs 2->0, 0->3, 2->1, 1->3 of weight 1: with batches of two, nodes 0 and 1
    share the first batch and each is the only other route between 2 and 3."""
    return 4, np.array([2, 0, 2, 1], np.uint32), np.array([0, 3, 1, 3], np.uint32), np.ones(4)


CASES = {
    "one_node": (1, np.array([], np.uint32), np.array([], np.uint32), np.array([])),
    "isolated_nodes": (7, np.array([], np.uint32), np.array([], np.uint32), np.array([])),
    "batch_example": example_case(),
    "sparse_10": random_case(1, 10, 12),
    "sparse_30": random_case(2, 30, 45),
    "medium_25": random_case(3, 25, 90),
    "dense_12": random_case(4, 12, 120),
    "zero_heavy_20": (lambda n, s, d, w: (n, s, d, np.where(w > 1.0, 0.0, w)))(*random_case(5, 20, 70)),
    "many_inf_18": (lambda n, s, d, w: (n, s, d, np.where(w < 1.0, np.inf, w)))(*random_case(6, 18, 80)),
    "sparse_60": random_case(7, 60, 150),
    "grid_6x7": grid_case(8, 6, 7),
    "grid_11x9": grid_case(9, 11, 9),
}


@pytest.fixture(scope="module")
def cases():
    out = {}
    for name, (n, src, dst, w) in CASES.items():
        out[name] = (tovrin.Graph.from_coo(n, src, dst, w), n, src, dst, w,
                     scipy_distances(n, src, dst, w))
    return out


@pytest.mark.parametrize("how", BUILDS)
@pytest.mark.parametrize("name", list(CASES))
def test_all_pairs_distances_are_exact(cases, name, how):
    graph, n, _, _, _, expected = cases[name]
    got = ch_distances(build(graph, how), n)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("how", ["sequential", 2, 3, 0])
def test_batch_example_finds_the_distance_between_2_and_3(cases, how):
    graph = cases["batch_example"][0]
    q = tovrin.CHQuery(build(graph, how))
    assert q.distance(2, 3) == 2.0
    assert tovrin.validate(graph, q, "exhaustive").passed


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("batch", [1, 2, 4, 9, 0])
def test_parallel_build_is_exact_on_many_random_graphs(seed, batch):
    rng = np.random.default_rng(100 + seed)
    n = int(rng.integers(2, 28))
    n, src, dst, w = random_case(1000 + seed, n, int(rng.integers(0, 5 * n)))
    got = ch_distances(build(tovrin.Graph.from_coo(n, src, dst, w), batch), n)
    np.testing.assert_array_equal(got, scipy_distances(n, src, dst, w))


@pytest.mark.parametrize("how", ["sequential", 0, 7])
def test_larger_random_graph_matches_scipy_rows(how):
    n = 3000
    rng = np.random.default_rng(11)
    # A sparse, mostly two-way network: the shape road graphs have.
    a = rng.integers(0, n, 4500)
    b = (a + rng.integers(1, 60, 4500)) % n
    src = np.concatenate([a, b]).astype(np.uint32)
    dst = np.concatenate([b, a]).astype(np.uint32)
    w = rng.integers(0, 1000, len(src)).astype(np.float64)
    graph = tovrin.Graph.from_coo(n, src, dst, w)
    q = tovrin.CHQuery(build(graph, how))
    sources = rng.integers(0, n, 12)
    expected = scipy_distances(n, src, dst, w, sources=sources)
    got = q.distance_matrix(sources.tolist(), list(range(n)))
    np.testing.assert_array_equal(got, expected)


# --- structure of the result -------------------------------------------------

def arcs_of(fields):
    """Every hierarchy arc as (source, target, weight, middle)."""
    out = []
    n = fields["num_nodes"]
    for side in ("up", "down"):
        off = fields[side + "_offsets"]
        for row in range(n):
            for e in range(off[row], off[row + 1]):
                other = int(fields[side + "_targets"][e])
                arc = (row, other) if side == "up" else (other, row)
                out.append((arc[0], arc[1], float(fields[side + "_weights"][e]), int(fields[side + "_middle"][e])))
    return out


@pytest.mark.parametrize("how", ["sequential", 1, 3, 0])
@pytest.mark.parametrize("name", ["medium_25", "dense_12", "zero_heavy_20", "many_inf_18", "grid_6x7"])
def test_structure_of_built_hierarchy(cases, tmp_path, name, how):
    graph, n, src, dst, w, dist = cases[name]
    build(graph, how).save(str(tmp_path / "h.tvch"))
    f = read_tvch(tmp_path / "h.tvch")
    level, order = f["level"], f["order"]
    np.testing.assert_array_equal(np.sort(level), np.arange(n))
    np.testing.assert_array_equal(order[level], np.arange(n))
    for side in ("up", "down"):
        off = f[side + "_offsets"]
        assert off[0] == 0 and off[-1] == len(f[side + "_targets"]) and np.all(np.diff(off.astype(np.int64)) >= 0)
        assert len(f[side + "_weights"]) == len(f[side + "_middle"]) == len(f[side + "_targets"])

    input_pairs = {}
    for a, b in zip(src.tolist(), dst.tolist()):
        input_pairs[(a, b)] = input_pairs.get((a, b), 0) + 1
    per_pair = {}
    for a, b, c, m in arcs_of(f):
        assert a != b and level[a] != level[b]
        assert c >= dist[a, b], "no hierarchy arc is shorter than the graph's distance"
        if m != NO_MIDDLE:
            assert level[m] < min(level[a], level[b])
            assert c >= dist[a, m] + dist[m, b]
        per_pair.setdefault((a, b), []).append((c, m))
    # Shortcuts lower an existing arc instead of adding a second one.
    for pair, arcs in per_pair.items():
        assert len(arcs) <= max(1, input_pairs.get(pair, 0))
    # The map holds one entry per pair with an arc: the middle of its cheapest arc.
    smap = {(k >> 32, k & 0xFFFFFFFF): m for k, m in f["shortcut_map"].items()}
    assert set(smap) == set(per_pair) | {p for p in input_pairs if p[0] == p[1]}
    for pair, arcs in per_pair.items():
        cheapest = min(c for c, _ in arcs)
        assert smap[pair] in {m for c, m in arcs if c == cheapest}
    for (a, b), m in smap.items():
        if a == b:
            assert m == NO_MIDDLE


def test_path_example_contracts_0_then_2_then_1(tmp_path):
    g = tovrin.Graph.from_coo(3, np.array([0, 1], np.uint32), np.array([1, 2], np.uint32), np.array([1.0, 2.0]))
    tovrin.build_ch(g).save(str(tmp_path / "p.tvch"))
    f = read_tvch(tmp_path / "p.tvch")
    assert f["order"].tolist() == [0, 2, 1]
    assert f["level"].tolist() == [0, 2, 1]
    assert f["up_offsets"].tolist() == [0, 1, 1, 1]
    assert (f["up_targets"].tolist(), f["up_weights"].tolist()) == ([1], [1.0])
    assert f["down_offsets"].tolist() == [0, 0, 0, 1]
    assert (f["down_targets"].tolist(), f["down_weights"].tolist()) == ([1], [2.0])
    assert f["up_middle"].tolist() == f["down_middle"].tolist() == [NO_MIDDLE]
    assert f["shortcut_map"] == {(0 << 32) | 1: NO_MIDDLE, (1 << 32) | 2: NO_MIDDLE}


@pytest.mark.parametrize("how", ["sequential", 1, 0])
def test_self_loop_on_a_single_node_is_only_in_the_map(tmp_path, how):
    g = tovrin.Graph.from_coo(1, np.array([0, 0], np.uint32), np.array([0, 0], np.uint32), np.array([2.0, 1.0]))
    build(g, how).save(str(tmp_path / "s.tvch"))
    f = read_tvch(tmp_path / "s.tvch")
    assert f["level"].tolist() == [0] and f["order"].tolist() == [0]
    assert f["up_offsets"].tolist() == f["down_offsets"].tolist() == [0, 0]
    assert f["shortcut_map"] == {0: NO_MIDDLE}


@pytest.mark.parametrize("how", ["sequential", 1, 0])
def test_empty_graph(tmp_path, how):
    ch = build(tovrin.Graph.from_coo(0, [], [], []), how)
    assert repr(ch) == "CH(nodes=0, up_edges=0, down_edges=0)"
    ch.save(str(tmp_path / "e.tvch"))
    f = read_tvch(tmp_path / "e.tvch")
    assert f["up_offsets"].tolist() == f["down_offsets"].tolist() == [0]
    assert len(f["level"]) == len(f["order"]) == 0 and f["shortcut_map"] == {}


def test_parallel_arcs_are_all_kept_and_the_map_takes_the_cheapest(tmp_path):
    g = tovrin.Graph.from_coo(2, np.array([0, 0], np.uint32), np.array([1, 1], np.uint32), np.array([3.0, 2.0]))
    build(g, "sequential").save(str(tmp_path / "m.tvch"))
    f = read_tvch(tmp_path / "m.tvch")
    assert sorted(a[2] for a in arcs_of(f)) == [2.0, 3.0]
    assert f["shortcut_map"] == {1: NO_MIDDLE}
    assert tovrin.CHQuery(tovrin.CH.load(str(tmp_path / "m.tvch"))).distance(0, 1) == 2.0


@pytest.mark.parametrize("batch", [3, 10, 0])
def test_parallel_build_without_arcs_takes_nodes_in_id_order(tmp_path, batch):
    g = tovrin.Graph.from_coo(10, [], [], [])
    build(g, batch).save(str(tmp_path / "n.tvch"))
    f = read_tvch(tmp_path / "n.tvch")
    assert f["order"].tolist() == list(range(10))


def test_sequential_build_matches_build_with_default_config(tmp_path, cases):
    graph = cases["medium_25"][0]
    tovrin.build_ch(graph).save(str(tmp_path / "a.tvch"))
    tovrin.build_ch_with_config(graph, tovrin.CHBuildConfig()).save(str(tmp_path / "b.tvch"))
    assert (tmp_path / "a.tvch").read_bytes() == (tmp_path / "b.tvch").read_bytes()


@pytest.mark.parametrize("batch", [2, 5, 0])
def test_parallel_build_is_deterministic(tmp_path, cases, batch):
    graph = cases["grid_11x9"][0]
    build(graph, batch).save(str(tmp_path / "a.tvch"))
    build(graph, batch).save(str(tmp_path / "b.tvch"))
    a, b = read_tvch(tmp_path / "a.tvch"), read_tvch(tmp_path / "b.tvch")
    for name in ("level", "order", "up_offsets", "up_targets", "up_weights", "down_offsets", "down_targets"):
        np.testing.assert_array_equal(a[name], b[name])
    assert a["shortcut_map"] == b["shortcut_map"]
