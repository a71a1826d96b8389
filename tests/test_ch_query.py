"""Hierarchy distances, routes and distance matrices against SciPy's Dijkstra."""

import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import min_arc_weights, scipy_distances as scipy_all_pairs

INF = math.inf


# ---------------------------------------------------------------------------
# Graphs and the oracle


def random_arcs(n, m, seed, zero=0.1, inf=0.05, loops=0.05, parallel=0.1):
    """Random directed arcs with zero weights, +inf weights, self-loops and
    parallel arcs mixed in; sparse enough that some pairs are unreachable."""
    rng = np.random.default_rng(seed)
    src = rng.integers(0, n, m)
    dst = rng.integers(0, n, m)
    w = rng.uniform(0.5, 20.0, m)
    kind = rng.random(m)
    w[kind < zero] = 0.0
    w[(kind >= zero) & (kind < zero + inf)] = INF
    loop = rng.random(m) < loops
    dst[loop] = src[loop]
    # Parallel copies of some arcs, with a different weight.
    dup = np.flatnonzero(rng.random(m) < parallel)
    src = np.concatenate([src, src[dup]])
    dst = np.concatenate([dst, dst[dup]])
    w = np.concatenate([w, rng.uniform(0.0, 20.0, len(dup))])
    return src, dst, w


def graph_from_arcs(n, src, dst, w):
    return tv.Graph.from_coo(n, np.asarray(src, np.uint32), np.asarray(dst, np.uint32), np.asarray(w, np.float64))


def check_route(route, s, t, expected, arcs):
    if expected == INF:
        assert route.distance == INF and route.path == []
        return
    path = route.path
    assert path[0] == s and path[-1] == t
    total = 0.0
    for u, v in zip(path, path[1:]):
        assert (u, v) in arcs, f"{u}->{v} is not an arc"
        total += arcs[(u, v)]
    assert route.distance == pytest.approx(expected, rel=1e-12, abs=1e-9)
    assert total == pytest.approx(route.distance, rel=1e-9, abs=1e-9)


# Each case: (name, n, src, dst, w).
def _cases():
    cases = []
    for seed, (n, m) in enumerate([(12, 30), (40, 90), (60, 240), (80, 120)]):
        cases.append((f"random-n{n}-m{m}", n, *random_arcs(n, m, seed)))
    g = tv.make_grid_graph(7, 9)
    s, d, _ = g.to_coo()
    w = np.random.default_rng(5).uniform(1.0, 10.0, len(s))
    cases.append(("grid-7x9", g.node_count, s, d, w))
    cases.append(("grid-unit-ties", g.node_count, s, d, np.ones(len(s))))
    cases.append(("isolated-nodes", 5, [0, 3], [1, 3], [2.0, 1.0]))
    cases.append(("no-arcs", 4, [], [], []))
    return cases


CASES = _cases()

BUILDS = [
    ("sequential", lambda g: tv.build_ch(g)),
    ("sequential-config", lambda g: tv.build_ch_with_config(g, tv.CHBuildConfig())),
]
for _b in (1, 2, 3, 7, 0, 1000):
    def _parallel(g, b=_b):
        c = tv.CHBuildConfig()
        c.parallel = True
        c.batch_size = b
        return tv.build_ch_with_config(g, c)

    BUILDS.append((f"parallel-batch{_b}", _parallel))


@pytest.fixture(scope="module", params=CASES, ids=[c[0] for c in CASES])
def case(request):
    name, n, src, dst, w = request.param
    return n, graph_from_arcs(n, src, dst, w), min_arc_weights(src, dst, w), scipy_all_pairs(n, src, dst, w)


@pytest.mark.parametrize("build", [b[1] for b in BUILDS], ids=[b[0] for b in BUILDS])
def test_distances_and_routes_match_scipy(case, build):
    n, g, arcs, ref = case
    q = tv.CHQuery(build(g))
    got = q.distance_matrix(list(range(n)), list(range(n)))
    np.testing.assert_allclose(got, ref, rtol=1e-12, atol=1e-9)
    rng = np.random.default_rng(n)
    for s, t in rng.integers(0, n, size=(60, 2)).tolist():
        assert q.distance(s, t) == pytest.approx(ref[s, t], rel=1e-12, abs=1e-9)
        check_route(q.route(s, t), s, t, ref[s, t], arcs)
        check_route(tv.route(q, s, t), s, t, ref[s, t], arcs)


# ---------------------------------------------------------------------------
# Worked examples


@pytest.fixture(scope="module")
def path3():
    return graph_from_arcs(3, [0, 1], [1, 2], [1.0, 2.0])


def test_path_example(path3):
    q = tv.CHQuery(tv.build_ch(path3))
    r = q.route(0, 2)
    assert (r.distance, r.path) == (3.0, [0, 1, 2])
    assert q.distance(2, 0) == INF
    assert q.route(2, 0).path == []


@pytest.mark.parametrize("node", [0, 1, 2])
def test_same_source_and_target(path3, node):
    q = tv.CHQuery(tv.build_ch(path3))
    assert q.distance(node, node) == 0.0
    r = q.route(node, node)
    assert (r.distance, r.path) == (0.0, [node])


def test_shortcut_expands_to_input_arcs():
    # A chain forces shortcuts; every route must list input arcs only.
    n = 50
    g = graph_from_arcs(n, list(range(n - 1)), list(range(1, n)), [1.0] * (n - 1))
    q = tv.CHQuery(tv.build_ch(g))
    assert q.route(0, n - 1).path == list(range(n))
    assert q.route(7, 31).path == list(range(7, 32))


def test_deeply_nested_shortcut_unpacks_iteratively(isolated, tmp_path):
    # A hierarchy file for the chain 0 -> 1 -> ... -> n-1 contracted in the order
    # 1, 2, ..., n-2, 0, n-1: every shortcut 0 -> k has middle k-1, so the route
    # 0 -> n-1 nests n-2 shortcuts deep. A recursive expansion would overflow
    # the native stack.
    path = tmp_path / "nested.ch"
    r = isolated(
        f"""
        import numpy as np, _tovrin as tv
        n = 300000
        NO = 0xFFFFFFFF
        def vec(a, dt):
            a = np.asarray(a, dtype=dt)
            return np.uint64(len(a)).tobytes() + a.tobytes()
        level = np.empty(n, np.uint32)
        level[1:n-1] = np.arange(n - 2)
        level[0], level[n-1] = n - 2, n - 1
        order = np.argsort(level).astype(np.uint32)
        up_off = np.concatenate([[0], np.arange(1, n), [n - 1]]).astype(np.uint32)
        up_t = np.concatenate([[n - 1], np.arange(2, n)])
        up_w = np.concatenate([[n - 1.0], np.ones(n - 2)])
        up_m = np.concatenate([[n - 2], np.full(n - 2, NO)])
        down_off = np.concatenate([[0, 0], np.arange(1, n - 1), [n - 2]]).astype(np.uint32)
        down_t = np.zeros(n - 2)
        down_w = np.arange(1, n - 1, dtype=np.float64)
        down_m = np.concatenate([[NO], np.arange(1, n - 2)])
        keys = [(np.arange(n - 1, dtype=np.uint64) << np.uint64(32)) | np.arange(1, n, dtype=np.uint64),
                np.arange(2, n, dtype=np.uint64)]
        mids = [np.full(n - 1, NO, np.uint32), np.arange(1, n - 1, dtype=np.uint32)]
        entries = np.zeros(2 * n - 3, dtype=[("k", "<u8"), ("m", "<u4")])
        entries["k"] = np.concatenate(keys)
        entries["m"] = np.concatenate(mids)
        data = (b"TVCH" + np.uint32(4).tobytes() + np.uint32(n).tobytes()
                + vec(up_off, "<u4") + vec(up_t, "<u4") + vec(up_w, "<f8") + vec(up_m, "<u4")
                + vec(down_off, "<u4") + vec(down_t, "<u4") + vec(down_w, "<f8") + vec(down_m, "<u4")
                + vec(level, "<u4") + vec(order, "<u4") + np.uint32(len(entries)).tobytes() + entries.tobytes())
        open({str(path)!r}, "wb").write(data)
        q = tv.CHQuery(tv.CH.load({str(path)!r}))
        r = q.route(0, n - 1)
        assert r.distance == n - 1 and r.path == list(range(n)), r
        assert q.route(5, n - 1).path == list(range(5, n))
        print("ok")
        """,
        timeout=300,
    )
    assert r.returncode == 0 and "ok" in r.stdout, r.stderr


def _vec(values, dtype):
    a = np.asarray(values, dtype=dtype)
    return np.uint64(len(a)).tobytes() + a.tobytes()


def _arc_records(targets, weights):
    rec = np.zeros(len(targets), dtype=[("t", "<u4"), ("pad", "<u4"), ("w", "<f8")])
    rec["t"], rec["w"] = targets, weights
    return np.uint64(len(rec)).tobytes() + rec.tobytes()


@pytest.mark.parametrize("version, path", [(1, [0, 2]), (4, [0, 1, 2])])
def test_route_without_shortcut_map_stays_packed(tmp_path, version, path):
    # Chain 0 -> 1 -> 2 (weights 1, 2) contracted in the order 1, 0, 2: the
    # route 0 -> 2 runs over the shortcut 0 -> 2 (middle 1). A version-1 file
    # has no shortcut map, so the route lists the shortcut's ends only.
    NO = 0xFFFFFFFF
    head = b"TVCH" + np.uint32(version).tobytes() + np.uint32(3).tobytes()
    up_off, up_t, up_w, up_m = [0, 1, 2, 2], [2, 2], [3.0, 2.0], [1, NO]
    down_off, down_t, down_w, down_m = [0, 0, 1, 1], [0], [1.0], [NO]
    level, order = [1, 0, 2], [1, 0, 2]
    if version == 1:
        body = (_vec(up_off, "<u4") + _arc_records(up_t, up_w) + _vec(up_m, "<u4")
                + _vec(down_off, "<u4") + _arc_records(down_t, down_w) + _vec(down_m, "<u4")
                + _vec(level, "<u2") + _vec(order, "<u4"))
    else:
        entries = np.array([((0 << 32) | 1, NO), ((1 << 32) | 2, NO), ((0 << 32) | 2, 1)],
                           dtype=[("k", "<u8"), ("m", "<u4")])
        body = (_vec(up_off, "<u4") + _vec(up_t, "<u4") + _vec(up_w, "<f8") + _vec(up_m, "<u4")
                + _vec(down_off, "<u4") + _vec(down_t, "<u4") + _vec(down_w, "<f8") + _vec(down_m, "<u4")
                + _vec(level, "<u4") + _vec(order, "<u4") + np.uint32(3).tobytes() + entries.tobytes())
    f = tmp_path / "h.ch"
    f.write_bytes(head + body)
    q = tv.CHQuery(tv.CH.load(str(f)))
    r = q.route(0, 2)
    assert (r.distance, r.path) == (3.0, path)
    assert q.route(0, 1).path == [0, 1] and q.route(1, 2).path == [1, 2]
    assert q.distance(2, 0) == INF


def test_distance_equals_route_distance():
    src, dst, w = random_arcs(50, 150, 11)
    q = tv.CHQuery(tv.build_ch(graph_from_arcs(50, src, dst, w)))
    for s, t in np.random.default_rng(1).integers(0, 50, size=(100, 2)).tolist():
        assert tv.route(q, s, t).distance == q.distance(s, t)


def test_repeated_queries_reuse_workspace():
    # Alternating pairs on one object: stale entries of an earlier search must
    # never leak into a later one.
    n = 40
    src, dst, w = random_arcs(n, 120, 3)
    ref = scipy_all_pairs(n, src, dst, w)
    q = tv.CHQuery(tv.build_ch(graph_from_arcs(n, src, dst, w)))
    pairs = np.random.default_rng(2).integers(0, n, size=(500, 2)).tolist()
    for _ in range(3):
        got = [q.distance(s, t) for s, t in pairs]
        np.testing.assert_allclose(got, [ref[s, t] for s, t in pairs], rtol=1e-12)


# ---------------------------------------------------------------------------
# Distance matrix


@pytest.fixture(scope="module")
def mid_query():
    n = 60
    src, dst, w = random_arcs(n, 200, 21)
    return n, tv.CHQuery(tv.build_ch(graph_from_arcs(n, src, dst, w)))


@pytest.mark.parametrize(
    "origins, destinations, shape",
    [
        ([], [1, 2], (0, 2)),
        ([0, 1], [], (2, 0)),
        ([], [], (0, 0)),
        ((0,), np.array([1, 2]), (1, 2)),
        (np.array([3, 3, 5], dtype=np.uint32), (5, 3), (3, 2)),
        (range(4), [0], (4, 1)),
    ],
)
def test_distance_matrix_shape_and_entries(mid_query, origins, destinations, shape):
    _, q = mid_query
    m = q.distance_matrix(origins, destinations)
    assert isinstance(m, np.ndarray) and m.dtype == np.float64 and m.shape == shape
    for i, s in enumerate(list(origins)):
        for j, t in enumerate(list(destinations)):
            assert m[i, j] == q.distance(int(s), int(t))


def test_distance_matrix_many_destinations():
    # More destinations than one round of backward searches covers.
    g = tv.make_grid_graph(30, 40)
    s, d, _ = g.to_coo()
    w = np.random.default_rng(8).uniform(1.0, 10.0, len(s))
    n = g.node_count
    ref = scipy_all_pairs(n, s, d, w)
    q = tv.CHQuery(tv.build_ch(graph_from_arcs(n, s, d, w)))
    rng = np.random.default_rng(9)
    origins = rng.integers(0, n, 5)
    dests = np.concatenate([np.arange(n), rng.integers(0, n, 1500)])
    m = q.distance_matrix(origins, dests)
    assert m.shape == (5, len(dests))
    np.testing.assert_allclose(m, ref[np.ix_(origins, dests)], rtol=1e-12)
    np.testing.assert_array_equal(m[:, -3:], [[q.distance(o, t) for t in dests[-3:]] for o in origins])


def test_distance_matrix_row_major_order(path3):
    q = tv.CHQuery(tv.build_ch(path3))
    m = q.distance_matrix([0, 2], [0, 1, 2])
    np.testing.assert_array_equal(m, [[0.0, 1.0, 3.0], [INF, INF, 0.0]])


@pytest.mark.parametrize("threads", [1, 2, 5])
def test_distance_matrix_independent_of_thread_count(mid_query, threads):
    n, q = mid_query
    before = tv.max_threads()
    try:
        tv.set_max_threads(threads)
        got = q.distance_matrix(range(n), range(n))
    finally:
        tv.set_max_threads(before)
    expected = np.array([[q.distance(s, t) for t in range(n)] for s in range(n)])
    np.testing.assert_array_equal(got, expected)


# ---------------------------------------------------------------------------
# Errors


@pytest.fixture(scope="module")
def small():
    g = graph_from_arcs(4, [0, 1, 2], [1, 2, 3], [1.0, 1.0, 1.0])
    ch = tv.build_ch(g)
    return g, ch, tv.CHQuery(ch)


ERRORS = [
    ("distance-target-out", lambda g, ch, q: q.distance(0, 4), IndexError),
    ("distance-source-out", lambda g, ch, q: q.distance(4, 0), IndexError),
    ("distance-same-out", lambda g, ch, q: q.distance(9, 9), IndexError),
    ("route-out", lambda g, ch, q: q.route(0, 2**32 - 1), IndexError),
    ("module-route-out", lambda g, ch, q: tv.route(q, 5, 0), IndexError),
    ("matrix-origin-out", lambda g, ch, q: q.distance_matrix([0, 1, 4], [0]), IndexError),
    ("matrix-destination-out", lambda g, ch, q: q.distance_matrix([0], [0, 100]), IndexError),
    ("matrix-out-with-empty-side", lambda g, ch, q: q.distance_matrix([7], []), IndexError),
    ("negative-id", lambda g, ch, q: q.distance(-1, 0), TypeError),
    ("too-large-id", lambda g, ch, q: q.route(0, 2**32), TypeError),
    ("float-id", lambda g, ch, q: q.distance(0, 3.0), TypeError),
    ("str-id", lambda g, ch, q: tv.route(q, "0", 1), TypeError),
    ("matrix-str", lambda g, ch, q: q.distance_matrix("01", [0]), TypeError),
    ("matrix-float-item", lambda g, ch, q: q.distance_matrix([0.5], [0]), TypeError),
    ("matrix-negative-item", lambda g, ch, q: q.distance_matrix([0], [-1]), TypeError),
    ("query-from-graph", lambda g, ch, q: tv.CHQuery(g), TypeError),
    ("query-from-none", lambda g, ch, q: tv.CHQuery(None), RuntimeError),
    ("route-none-query", lambda g, ch, q: tv.route(None, 0, 1), RuntimeError),
    ("route-ch-as-query", lambda g, ch, q: tv.route(ch, 0, 1), TypeError),
]


@pytest.mark.parametrize("call, error", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors(small, call, error):
    with pytest.raises(error):
        call(*small)


def test_out_of_range_message_names_the_id(small):
    _, _, q = small
    with pytest.raises(IndexError, match="node id 4 out of range"):
        q.distance(0, 4)


def test_query_still_works_after_error(small):
    _, _, q = small
    with pytest.raises(IndexError):
        q.distance_matrix([0, 1], [2, 99])
    assert q.distance(0, 3) == 3.0
    np.testing.assert_array_equal(q.distance_matrix([0], [3]), [[3.0]])
