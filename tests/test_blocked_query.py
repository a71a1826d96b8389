import math
import struct

import numpy as np
import pytest

import _tovrin as tv
from oracles import integer_weights, make_graph, nx_distance, random_edges, shortcut_stack as stack

INF = math.inf


def test_shortcut_index_size_and_repr():
    g, ch, idx = stack(3, [(0, 1, 1.0), (1, 2, 2.0)])
    assert idx.size() == 0
    assert repr(idx) == "ShortcutIndex(original_edges=0)"
    grid = tv.make_grid_graph(8, 8)
    gidx = tv.ShortcutIndex(tv.build_ch(grid))
    assert 0 < gidx.size() <= grid.edge_count


@pytest.mark.parametrize(
    "edges, blocked, expected",
    [
        ([(0, 1, 1.0), (1, 2, 2.0)], [(1, 2)], INF),
        ([(0, 1, 1.0), (1, 2, 2.0)], [(2, 1)], 3.0),
        ([(0, 1, 1.0), (1, 2, 2.0), (0, 2, 10.0)], [(1, 2)], 10.0),
        # parallel arcs close together; the reverse arc stays open
        ([(0, 1, 1.0), (0, 1, 2.0), (1, 0, 1.0), (1, 2, 1.0), (0, 2, 7.0)], [(0, 1)], 7.0),
        # a pair that names no node closes nothing
        ([(0, 1, 1.0), (1, 2, 2.0)], [(7, 9)], 3.0),
        ([(0, 1, 1.0), (1, 2, 2.0)], [], 3.0),
    ],
)
def test_small_cases(edges, blocked, expected):
    g, ch, idx = stack(3, edges)
    q = tv.BlockedCHQuery(ch, idx, g)
    assert q.distance_blocking(0, 2, blocked) == expected


def test_same_node_is_zero_whatever_is_closed():
    g, ch, idx = stack(3, [(0, 1, 1.0), (1, 2, 2.0)])
    q = tv.BlockedCHQuery(ch, idx, g)
    assert q.distance_blocking(1, 1, [(0, 1), (1, 2)]) == 0.0


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("symmetric", [False, True])
def test_against_networkx_random(seed, symmetric):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(2, 14))
    edges = random_edges(rng, n, int(rng.integers(0, 3 * n)), integer_weights(0, 10), symmetric)
    edges += [(v, v, 1.0) for v in range(0, n, 3)]  # self-loops
    g, ch, idx = stack(n, edges)
    q = tv.BlockedCHQuery(ch, idx, g)
    plain = tv.CHQuery(ch)
    for s in range(n):
        for t in range(n):
            assert q.distance_blocking(s, t, []) == plain.distance(s, t)
            k = int(rng.integers(1, 4))
            blocked = [edges[int(i)][:2] for i in rng.integers(0, len(edges), k)] if edges else []
            assert q.distance_blocking(s, t, blocked) == nx_distance(n, edges, s, t, blocked)


@pytest.mark.parametrize("seed, closed", [(0, 3), (1, 3), (2, 12), (3, 12)])
def test_arcs_deep_inside_shortcuts(seed, closed):
    # On a weighted grid the routes run through nested shortcuts; closing arcs
    # of the unpacked route forces the query to see through them.
    rng = np.random.default_rng(100 + seed)
    base = tv.make_grid_graph(9, 9)
    src, dst, _ = base.to_coo()
    w = rng.integers(1, 20, len(src)).astype(float)
    edges = [(int(a), int(b), float(c)) for a, b, c in zip(src, dst, w)]
    n = base.node_count
    g, ch, idx = stack(n, edges)
    assert idx.size() > 0
    q = tv.BlockedCHQuery(ch, idx, g)
    cq = tv.CHQuery(ch)
    for _ in range(15):
        s, t = (int(x) for x in rng.integers(0, n, 2))
        path = cq.route(s, t).path
        if len(path) < 3:
            continue
        arcs = list(zip(path, path[1:]))
        picks = [arcs[int(i)] for i in rng.integers(0, len(arcs), closed)]
        expected = nx_distance(n, edges, s, t, picks)
        assert q.distance_blocking(s, t, picks) == pytest.approx(expected)


def test_blocked_edges_forms():
    g, ch, idx = stack(3, [(0, 1, 1.0), (1, 2, 2.0), (0, 2, 10.0)])
    q = tv.BlockedCHQuery(ch, idx, g)
    assert q.distance_blocking(0, 2, [[1, 2]]) == 10.0
    assert q.distance_blocking(0, 2, ((1, 2),)) == 10.0
    # each call closes only its own list
    assert q.distance_blocking(0, 2, []) == 3.0
    with pytest.raises(TypeError):
        q.distance_blocking(0, 2, [(1, 2, 3)])
    with pytest.raises(TypeError):
        q.distance_blocking(-1, 2, [])


def test_errors():
    g, ch, idx = stack(3, [(0, 1, 1.0), (1, 2, 2.0)])
    q = tv.BlockedCHQuery(ch, idx, g)
    with pytest.raises(IndexError):
        q.distance_blocking(0, 3, [])
    with pytest.raises(IndexError):
        q.distance_blocking(5, 0, [])
    other_ch = tv.build_ch(g)
    with pytest.raises(ValueError, match="another hierarchy"):
        tv.BlockedCHQuery(other_ch, idx, g)
    bigger = make_graph(4, [(0, 1, 1.0), (1, 2, 2.0)])
    with pytest.raises(ValueError, match="nodes"):
        tv.BlockedCHQuery(ch, idx, bigger)
    with pytest.raises(RuntimeError):
        tv.BlockedCHQuery(None, idx, g)
    with pytest.raises(TypeError):
        tv.BlockedCHQuery(g, idx, g)


def write_version1(ch, path_in, path_out):
    """Rewrites a saved hierarchy in the oldest layout: arc records, u16 levels, no map."""
    data = open(path_in, "rb").read()
    pos = 12

    def vec(size):
        nonlocal pos
        (count,) = struct.unpack_from("<Q", data, pos)
        raw = data[pos + 8 : pos + 8 + count * size]
        pos += 8 + count * size
        return count, raw

    out = [b"TVCH", struct.pack("<II", 1, ch.num_nodes)]
    for _ in range(2):
        c_off, off = vec(4)
        c_t, tgt = vec(4)
        c_w, wts = vec(8)
        c_m, mid = vec(4)
        out.append(struct.pack("<Q", c_off) + off)
        recs = b"".join(
            struct.pack("<I4xd", struct.unpack_from("<I", tgt, 4 * i)[0], struct.unpack_from("<d", wts, 8 * i)[0])
            for i in range(c_t)
        )
        out.append(struct.pack("<Q", c_t) + recs)
        out.append(struct.pack("<Q", c_m) + mid)
    c_l, lev = vec(4)
    levels = struct.unpack(f"<{c_l}I", lev)
    out.append(struct.pack("<Q", c_l) + struct.pack(f"<{c_l}H", *levels))
    c_o, order = vec(4)
    out.append(struct.pack("<Q", c_o) + order)
    open(path_out, "wb").write(b"".join(out))


def test_hierarchy_without_shortcut_map_is_refused(tmp_path):
    grid = tv.make_grid_graph(6, 6)
    ch = tv.build_ch(grid)
    ch.save(str(tmp_path / "v4.ch"))
    write_version1(ch, tmp_path / "v4.ch", tmp_path / "v1.ch")
    old = tv.CH.load(str(tmp_path / "v1.ch"))
    assert tv.CHQuery(old).distance(0, 35) == tv.CHQuery(ch).distance(0, 35)
    with pytest.raises(ValueError, match="shortcut map"):
        tv.ShortcutIndex(old)
    idx = tv.ShortcutIndex(ch)
    with pytest.raises(ValueError):
        tv.BlockedCHQuery(old, idx, grid)


def test_query_keeps_its_sources_alive(isolated):
    proc = isolated(
        """
        import gc
        import _tovrin as tv
        g = tv.make_grid_graph(12, 12)
        ch = tv.build_ch(g)
        idx = tv.ShortcutIndex(ch)
        q = tv.BlockedCHQuery(ch, idx, g)
        expected = q.distance_blocking(0, 143, [(0, 1)])
        del g, ch, idx
        gc.collect()
        junk = [tv.make_grid_graph(12, 12) for _ in range(20)]
        assert q.distance_blocking(0, 143, [(0, 1)]) == expected
        print("ok")
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


def test_outgoing_edges():
    g = make_graph(3, [(1, 2, 1.5), (1, 0, 2.0), (0, 1, 4.0)])
    assert tv.outgoing_edges(g, 1) == [(2, 1.5), (0, 2.0)]
    assert tv.outgoing_edges(g, 2) == []
    with pytest.raises(IndexError):
        tv.outgoing_edges(g, 3)
    grid = tv.make_random_graph(40, 160, seed=3)
    src, dst, w = grid.to_coo()
    rows = [e for u in range(grid.node_count) for e in tv.outgoing_edges(grid, u)]
    assert [t for t, _ in rows] == dst.tolist()
    assert [x for _, x in rows] == w.tolist()
