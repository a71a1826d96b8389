"""Python surface of the hierarchy: classes, text forms, ownership, the lock."""

import numpy as np
import pytest

import _tovrin as tv
from oracles import make_graph as graph


@pytest.fixture(scope="module")
def path3():
    return graph(3, [(0, 1, 1.0), (1, 2, 2.0)])


# ---------------------------------------------------------------------------
# Text forms


def test_route_result_text_forms(path3):
    q = tv.CHQuery(tv.build_ch(path3))
    assert repr(q.route(0, 2)) == "RouteResult(distance=3.000000, path_len=3)"
    assert repr(q.route(1, 1)) == "RouteResult(distance=0.000000, path_len=1)"
    assert repr(q.route(2, 0)) == "RouteResult(no path)"
    g = graph(4, [(0, 1, 2.5), (1, 2, 5.0), (2, 3, 5.0)])
    assert repr(tv.route(tv.CHQuery(tv.build_ch(g)), 0, 3)) == "RouteResult(distance=12.500000, path_len=4)"
    g = graph(2, [(0, 1, 1.0 / 3.0)])
    assert repr(tv.route(tv.CHQuery(tv.build_ch(g)), 0, 1)) == "RouteResult(distance=0.333333, path_len=2)"


@pytest.mark.parametrize(
    "n, arcs, text",
    [
        (0, [], "CH(nodes=0, up_edges=0, down_edges=0)"),
        (1, [(0, 0, 1.0)], "CH(nodes=1, up_edges=0, down_edges=0)"),
        (3, [(0, 1, 1.0), (1, 2, 2.0)], "CH(nodes=3, up_edges=1, down_edges=1)"),
        (2, [(0, 1, 3.0), (0, 1, 2.0), (1, 0, 1.0)], "CH(nodes=2, up_edges={up}, down_edges={down})"),
    ],
)
def test_ch_text_form(n, arcs, text):
    ch = tv.build_ch(graph(n, arcs))
    if "{up}" in text:
        # Parallel arcs are all kept: the three arcs split 2/1 or 1/2 by level.
        up = 2 if repr(ch).endswith("down_edges=1)") else 1
        text = text.format(up=up, down=3 - up)
    assert repr(ch) == text
    assert ch.num_nodes == n


def test_validation_report_text_form():
    g = graph(3, [(0, 1, 1.0), (1, 2, 2.0)])
    q = tv.CHQuery(tv.build_ch(g))
    assert repr(tv.validate(g, q, "sampled", 5)) == "ValidationReport(passed=True, tested=5, mismatches=0)"
    bad = graph(3, [(0, 1, 4.0), (1, 2, 2.0)])
    assert repr(tv.validate(bad, q, "exhaustive")) == "ValidationReport(passed=False, tested=6, mismatches=2)"


# ---------------------------------------------------------------------------
# Classes and records


@pytest.mark.parametrize("cls", ["CH", "RouteResult", "ValidationReport"])
def test_no_python_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined"):
        getattr(tv, cls)()


def test_route_result_path_is_a_fresh_list(path3):
    r = tv.CHQuery(tv.build_ch(path3)).route(0, 2)
    assert r.path is not r.path
    r.path.append(9)
    assert r.path == [0, 1, 2]
    assert isinstance(r.distance, float)


@pytest.mark.parametrize("attr", ["distance", "path"])
def test_route_result_read_only(path3, attr):
    r = tv.CHQuery(tv.build_ch(path3)).route(0, 2)
    with pytest.raises(AttributeError):
        setattr(r, attr, 1)


@pytest.mark.parametrize("attr", ["passed", "pairs_tested", "mismatches", "max_absolute_error"])
def test_validation_report_read_only(path3, attr):
    r = tv.validate(path3, tv.CHQuery(tv.build_ch(path3)), "exhaustive")
    with pytest.raises(AttributeError):
        setattr(r, attr, 1)


def test_ch_num_nodes_read_only(path3):
    with pytest.raises(AttributeError):
        tv.build_ch(path3).num_nodes = 5


def test_build_config_properties():
    c = tv.CHBuildConfig()
    c.parallel = True
    c.batch_size = 17
    assert (c.parallel, c.batch_size) == (True, 17)
    for hidden in ("edge_difference_weight", "contraction_settle_limit", "priority_settle_limit"):
        assert not hasattr(c, hidden)


@pytest.mark.parametrize("value", [-1, 2**32, 1.5, "3"])
def test_build_config_batch_size_rejects(value):
    c = tv.CHBuildConfig()
    with pytest.raises(TypeError):
        c.batch_size = value
    assert c.batch_size == 0


def test_build_with_default_config_equals_build_ch():
    g = tv.make_random_graph(60, 200)
    a, b = tv.build_ch(g), tv.build_ch_with_config(g, tv.CHBuildConfig())
    assert repr(a) == repr(b)
    ids = range(60)
    np.testing.assert_array_equal(tv.CHQuery(a).distance_matrix(ids, ids), tv.CHQuery(b).distance_matrix(ids, ids))


def test_build_with_config_copies_the_config():
    # The call works on its own copy: the caller's object is not changed.
    c = tv.CHBuildConfig()
    c.parallel = True
    c.batch_size = 3
    tv.build_ch_with_config(tv.make_grid_graph(4, 4), c)
    assert (c.parallel, c.batch_size) == (True, 3)


def test_save_and_load_round_trip(tmp_path):
    g = tv.make_random_graph(80, 300, seed=5)
    ch = tv.build_ch(g)
    for path in (str(tmp_path / "h.ch"), str(tmp_path / "h2.ch").encode()):
        assert ch.save(path) is None
        loaded = tv.CH.load(path)
        assert repr(loaded) == repr(ch)
        ids = list(range(80))
        a, b = tv.CHQuery(ch), tv.CHQuery(loaded)
        np.testing.assert_array_equal(a.distance_matrix(ids, ids), b.distance_matrix(ids, ids))
        for s, t in [(0, 79), (3, 40), (51, 2)]:
            assert a.route(s, t).path == b.route(s, t).path


def test_load_missing_file(tmp_path):
    with pytest.raises(RuntimeError, match="Cannot open file for reading"):
        tv.CH.load(str(tmp_path / "missing.ch"))


# ---------------------------------------------------------------------------
# Signatures and docstrings


@pytest.mark.parametrize(
    "obj, first_line, doc",
    [
        (tv.build_ch, "build_ch(graph: _tovrin.Graph) -> _tovrin.CH", "Build contraction hierarchy from graph"),
        (tv.build_ch_with_config, "build_ch_with_config(graph: _tovrin.Graph, config: _tovrin.CHBuildConfig) -> _tovrin.CH",
         "Build CH with custom configuration"),
        (tv.route, "route(ch_query: _tovrin.CHQuery, source: int, target: int) -> _tovrin.RouteResult", None),
        (tv.validate,
         "validate(graph: _tovrin.Graph, ch_query: _tovrin.CHQuery, mode: str = 'sampled', pairs: int = 10000)"
         " -> _tovrin.ValidationReport", None),
        (tv.CHQuery.distance_matrix, "distance_matrix(self: _tovrin.CHQuery, origins: list[int], destinations: list[int])"
         " -> numpy.ndarray[numpy.float64]",
         "Compute distance matrix, returns numpy array (origins x destinations)"),
        (tv.CHQuery.route, "route(self: _tovrin.CHQuery, source: int, target: int) -> _tovrin.RouteResult", None),
        (tv.CHQuery.distance, "distance(self: _tovrin.CHQuery, source: int, target: int) -> float", None),
    ],
)
def test_signatures_and_docstrings(obj, first_line, doc):
    lines = obj.__doc__.strip().splitlines()
    assert lines[0] == first_line
    rest = "\n".join(lines[1:]).strip()
    assert rest == (doc or "")


def test_classes_have_no_docstring():
    for cls in (tv.CH, tv.CHQuery, tv.RouteResult, tv.ValidationReport, tv.CHBuildConfig):
        assert cls.__doc__ is None
        assert cls.__module__ == "_tovrin"


# ---------------------------------------------------------------------------
# Errors of the module functions


@pytest.fixture(scope="module")
def objs(path3):
    ch = tv.build_ch(path3)
    return path3, ch, tv.CHQuery(ch), tv.CHBuildConfig()


ERRORS = [
    ("build-none", lambda g, ch, q, c: tv.build_ch(None), RuntimeError),
    ("build-ch", lambda g, ch, q, c: tv.build_ch(ch), TypeError),
    ("build-config-none-graph", lambda g, ch, q, c: tv.build_ch_with_config(None, c), RuntimeError),
    ("build-config-none-config", lambda g, ch, q, c: tv.build_ch_with_config(g, None), RuntimeError),
    ("build-config-missing", lambda g, ch, q, c: tv.build_ch_with_config(g), TypeError),
    ("build-config-wrong", lambda g, ch, q, c: tv.build_ch_with_config(g, ch), TypeError),
    ("query-none", lambda g, ch, q, c: tv.CHQuery(None), RuntimeError),
    ("query-graph", lambda g, ch, q, c: tv.CHQuery(g), TypeError),
    ("route-none", lambda g, ch, q, c: tv.route(None, 0, 1), RuntimeError),
    ("load-int-path", lambda g, ch, q, c: tv.CH.load(5), TypeError),
]


@pytest.mark.parametrize("call, error", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors(objs, call, error):
    with pytest.raises(error):
        call(*objs)


# ---------------------------------------------------------------------------
# Ownership and the interpreter lock (in fresh interpreters: a fault here
# would crash the process)


def test_query_keeps_its_hierarchy_alive(isolated):
    r = isolated(
        """
        import gc, numpy as np, _tovrin as tv
        g = tv.make_grid_graph(30, 30)
        q = tv.CHQuery(tv.build_ch(g))   # the only reference to the CH is the query's
        gc.collect()
        junk = [tv.build_ch(tv.make_grid_graph(12, 12 + s)) for s in range(20)]
        del junk
        gc.collect()
        ids = list(range(0, 900, 13))
        m = q.distance_matrix(ids, ids)
        ref = np.array([[tv.dijkstra_pair(g, s, t) for t in ids] for s in ids])
        assert np.array_equal(m, ref)
        assert q.route(0, 899).distance == tv.dijkstra_pair(g, 0, 899)
        print("ok")
        """
    )
    assert r.returncode == 0 and "ok" in r.stdout, r.stderr


LOCK_PROBE = """
import sys, threading, _tovrin as tv
g = tv.make_grid_graph({size}, {size})
cfg = tv.CHBuildConfig()
counter = 0
stop = False
pause = threading.Lock(); pause.acquire()
def count():
    # Waits on a lock between increments, so it gives the interpreter lock
    # back by itself and never needs a forced switch.
    global counter
    while not stop:
        counter += 1
        pause.acquire(timeout=0.0002)
# No forced switches: while the main thread holds the lock, the counter
# cannot run at all.
sys.setswitchinterval(1000)
t = threading.Thread(target=count); t.start()
while counter == 0:
    pause.acquire(timeout=0.001)
before = counter
{call}
after = counter
stop = True
t.join()
print(after - before)
"""


@pytest.mark.parametrize(
    "call, releases",
    [("tv.build_ch(g)", True), ("tv.build_ch_with_config(g, cfg)", False)],
)
def test_interpreter_lock(isolated, call, releases):
    r = isolated(LOCK_PROBE.format(size=40, call=call))
    assert r.returncode == 0, r.stderr
    ran = int(r.stdout.split()[-1])
    assert (ran > 0) == releases
