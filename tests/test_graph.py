"""The Python class Graph: builders, checks, exports, text form, CSV edge lists."""

import collections
import math

import numpy as np
import pytest
import scipy.sparse

from _tovrin import Graph

INF = float("inf")
NAN = float("nan")


def rows(g):
    """Per source node, the sorted (target, weight) pairs: row content without row order."""
    s, t, w = g.to_coo()
    out = collections.defaultdict(list)
    for a, b, c in zip(s.tolist(), t.tolist(), w.tolist()):
        out[a].append((b, c))
    return {k: sorted(v) for k, v in out.items()}


def csr(g):
    """Offsets rebuilt from to_coo(), which must list edges in CSR order."""
    s, t, w = g.to_coo()
    assert np.all(np.diff(s.astype(np.int64)) >= 0), "to_coo must be grouped by source"
    offsets = np.searchsorted(s, np.arange(g.node_count + 1), side="left")
    return offsets.tolist(), t.tolist(), w.tolist()


def random_csr(n, m, seed):
    rng = np.random.default_rng(seed)
    src = np.sort(rng.integers(0, n, m))
    offsets = np.searchsorted(src, np.arange(n + 1)).astype(np.uint32)
    targets = rng.integers(0, n, m).astype(np.uint32)
    weights = rng.random(m) * 100
    return offsets, targets, weights


# --- CSR constructor ---------------------------------------------------------

def test_empty_graph():
    g = Graph(np.array([0], dtype=np.uint32), np.array([], dtype=np.uint32), np.array([]))
    assert (g.node_count, g.edge_count, g.has_coordinates) == (0, 0, False)
    assert repr(g) == "Graph(nodes=0, edges=0)"
    s, t, w = g.to_coo()
    assert (s.dtype, t.dtype, w.dtype) == (np.uint32, np.uint32, np.float64)
    assert len(s) == len(t) == len(w) == 0
    assert g.node_coordinates().shape == (0, 2)


def test_csr_constructor_and_to_coo_match_scipy():
    offsets, targets, weights = random_csr(50, 400, 1)
    g = Graph(offsets, targets, weights)
    assert (g.node_count, g.edge_count) == (50, 400)
    assert repr(g) == "Graph(nodes=50, edges=400)"
    coo = scipy.sparse.csr_matrix((weights, targets, offsets), shape=(50, 50)).tocoo()
    s, t, w = g.to_coo()
    assert s.tolist() == coo.row.tolist()
    assert t.tolist() == coo.col.tolist()
    assert w.tolist() == coo.data.tolist()


@pytest.mark.parametrize("convert", [
    lambda o, t, w: (o.tolist(), t.tolist(), w.tolist()),
    lambda o, t, w: (o.astype(np.int64), t.astype(np.int64), w.astype(np.float32).astype(np.float64)),
    lambda o, t, w: (o.astype(np.float64), t.astype(np.uint64), w),
    lambda o, t, w: (np.repeat(o, 2)[::2], np.repeat(t, 3)[1::3], np.stack([w, w], axis=1)[:, 1]),
], ids=["lists", "int64", "float_offsets", "strided"])
def test_csr_constructor_converts_like_numpy(convert):
    o, t, w = random_csr(20, 60, 2)
    w = w.astype(np.float32).astype(np.float64)
    ref = Graph(o, t, w)
    g = Graph(*convert(o, t, w))
    assert csr(g) == csr(ref)


def test_builders_copy_their_input_and_exports_are_copies():
    o, t, w = random_csr(10, 30, 3)
    g = Graph(o, t, w)
    before = csr(g)
    t[:] = 0
    w[:] = -1
    assert csr(g) == before
    s2, t2, w2 = g.to_coo()
    t2[:] = 7
    w2[:] = 0
    assert csr(g) == before
    assert g.to_coo()[0] is not s2


def test_csr_length_mismatch():
    with pytest.raises(RuntimeError, match="^targets and weights must have same length$"):
        Graph([0, 3], [0, 0, 0], [1.0, 1.0])


@pytest.mark.parametrize("args,ndim", [
    (([[0, 1]], [0], [1.0]), 2),
    (([0, 1], [[0]], [1.0]), 2),
    (([0, 1], [0], 1.0), 0),
    (([0, 1], [0], [[[1.0]]]), 3),
])
def test_csr_dimension_errors(args, ndim):
    with pytest.raises(ValueError) as e:
        Graph(*args)
    assert str(e.value) == f"array has incorrect number of dimensions: {ndim}; expected 1"


@pytest.mark.parametrize("offsets,targets,weights", [
    ([], [], []),                         # no offsets at all
    ([1, 1], [], []),                     # does not start at 0
    ([0, 2, 1, 2], [0, 1], [1.0, 1.0]),   # decreasing
    ([0, 1, 1], [0, 1], [1.0, 1.0]),      # last offset short of the edge count
    ([0, 3], [0, 0], [1.0, 1.0]),         # last offset beyond the edge count
    ([0, 1, 2], [1, 2], [1.0, 1.0]),      # target == node count
    ([0, 1], [4294967295], [1.0]),        # target far out of range
    ([0, 1, 1], [1], [NAN]),              # NaN weight: searches would loop
    ([0, 1, 1], [1], [-1.0]),             # negative weight
], ids=["empty", "not_zero", "decreasing", "last_short", "last_beyond", "target_eq_n",
        "target_huge", "nan", "negative"])
def test_csr_inconsistent_input_is_rejected(offsets, targets, weights):
    with pytest.raises(ValueError, match="^Graph: "):
        Graph(np.array(offsets, dtype=np.uint32), np.array(targets, dtype=np.uint32),
              np.array(weights, dtype=np.float64))


def test_infinite_weight_is_a_closed_road():
    g = Graph([0, 1, 1], [1], [INF])
    assert g.to_coo()[2].tolist() == [INF]


def test_wrong_types_raise_type_error():
    with pytest.raises(TypeError):
        Graph("abc", [0], [1.0])
    with pytest.raises(TypeError):
        Graph([0, 1], [0], [object()])


# --- from_coo ----------------------------------------------------------------

def test_from_coo_keeps_input_order_within_a_row():
    g = Graph.from_coo(3, [2, 0, 2, 1], [0, 1, 1, 2], [1.0, 2.0, 3.0, 4.0])
    assert csr(g) == ([0, 1, 2, 4], [1, 2, 0, 1], [2.0, 4.0, 1.0, 3.0])
    s, t, w = g.to_coo()
    assert (s.tolist(), t.tolist(), w.tolist()) == ([0, 1, 2, 2], [1, 2, 0, 1], [2.0, 4.0, 1.0, 3.0])
    assert not g.has_coordinates


def test_from_coo_matches_stable_sort_oracle():
    rng = np.random.default_rng(4)
    n, m = 40, 500
    src = rng.integers(0, n, m).astype(np.uint32)
    dst = rng.integers(0, n, m).astype(np.uint32)
    w = rng.random(m)
    g = Graph.from_coo(n, src, dst, w)
    order = np.argsort(src, kind="stable")
    s, t, ww = g.to_coo()
    assert s.tolist() == src[order].tolist()
    assert t.tolist() == dst[order].tolist()
    assert ww.tolist() == w[order].tolist()


def test_from_coo_with_coordinates_and_round_trip():
    rng = np.random.default_rng(5)
    n, m = 30, 200
    c = rng.random((n, 2)) * 90
    g = Graph.from_coo(n, rng.integers(0, n, m), rng.integers(0, n, m), rng.random(m), coords=c)
    assert g.has_coordinates
    assert np.array_equal(g.node_coordinates(), c)
    h = Graph.from_coo(g.node_count, *g.to_coo(), coords=g.node_coordinates())
    for x, y in zip(g.to_coo(), h.to_coo()):
        assert np.array_equal(x, y)
    assert np.array_equal(g.node_coordinates(), h.node_coordinates())
    # coordinates are copied out: changing them changes nothing
    g.node_coordinates()[:] = 0
    assert np.array_equal(g.node_coordinates(), c)


@pytest.mark.parametrize("coords", [
    [[1, 2], [3, 4]],
    np.array([[1, 2], [3, 4]], dtype=np.int32),
    np.array([[9, 1, 9, 2], [9, 3, 9, 4]], dtype=np.float64)[:, 1::2],
    ((1.0, 2.0), (3.0, 4.0)),
], ids=["list", "int_array", "strided", "tuples"])
def test_from_coo_coordinate_conversions(coords):
    g = Graph.from_coo(2, [0], [1], [1.0], coords=coords)
    assert g.node_coordinates().tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("coords", [np.zeros((1, 2)), np.zeros((2, 3)), np.zeros((3, 2)), np.zeros((0, 2))])
def test_from_coo_coordinate_shape(coords):
    with pytest.raises(RuntimeError, match=r"^coords must have shape \(num_nodes, 2\)$"):
        Graph.from_coo(2, [0], [1], [1.0], coords=coords)


def test_from_coo_coordinate_dimensions():
    with pytest.raises(ValueError) as e:
        Graph.from_coo(2, [0], [1], [1.0], coords=[1.0, 2.0])
    assert str(e.value) == "array has incorrect number of dimensions: 1; expected 2"
    with pytest.raises(ValueError):  # NumPy's own error for ragged input
        Graph.from_coo(2, [0], [1], [1.0], coords=[[1.0, 2.0], [3.0]])


def test_from_coo_error_order():
    with pytest.raises(RuntimeError, match="^sources, targets, weights must have equal length$"):
        Graph.from_coo(2, [0, 9], [1], [1.0, 1.0])
    with pytest.raises(RuntimeError, match="^source id >= num_nodes$"):
        Graph.from_coo(2, [0, 2], [1, 0], [1.0, 1.0])
    # a bad source id is reported before a bad coordinate array
    with pytest.raises(RuntimeError, match="^source id >= num_nodes$"):
        Graph.from_coo(2, [0, 2], [1, 0], [1.0, 1.0], coords=np.zeros((5, 5)))
    with pytest.raises(ValueError, match="dimensions: 2; expected 1"):
        Graph.from_coo(2, [[0]], [1], [1.0])


@pytest.mark.parametrize("num_nodes,sources,targets,weights,match", [
    (2, [0], [2], [1.0], "target 2 out of range"),
    (2, [0], [4294967295], [1.0], "out of range"),
    (2, [0], [1], [NAN], "NaN"),
    (2, [0], [1], [-0.5], "non-negative"),
    (4294967295, [], [], [], "num_nodes"),
], ids=["target_eq_n", "target_huge", "nan", "negative", "num_nodes_overflow"])
def test_from_coo_inconsistent_input_is_rejected(num_nodes, sources, targets, weights, match):
    with pytest.raises(ValueError, match=match):
        Graph.from_coo(num_nodes, sources, targets, weights)


@pytest.mark.parametrize("num_nodes", [-1, 4294967296, 2.0])
def test_from_coo_num_nodes_type(num_nodes):
    with pytest.raises(TypeError):
        Graph.from_coo(num_nodes, [], [], [])


# --- from_edges ----------------------------------------------------------------

def test_from_edges_groups_by_source():
    edges = [(2, 0, 1.0), (0, 1, 2.0), (2, 1, 3.0), (1, 1, 4.0), (0, 1, 5.0)]
    g = Graph.from_edges(3, edges)
    offsets, _, _ = csr(g)
    assert offsets == [0, 2, 3, 5]
    expected = collections.defaultdict(list)
    for s, t, w in edges:
        expected[s].append((t, w))
    assert rows(g) == {k: sorted(v) for k, v in expected.items()}
    assert not g.has_coordinates


def test_from_edges_accepts_sequences_and_subclasses():
    class Edges(list):
        pass

    class Edge(tuple):
        pass

    g = Graph.from_edges(3, Edges([(0, 1, 2.5), [1, 2, 1], Edge((2, 0, 7)), np.array([0, 2, 3]), (1, 0, 1.0, "x")]))
    assert rows(g) == {0: [(1, 2.5), (2, 3.0)], 1: [(0, 1.0), (2, 1.0)], 2: [(0, 7.0)]}


def test_from_edges_reads_every_form_of_an_edge_alike():
    # Tuples of small ints and a float or int weight are read where they lie,
    # every other form through its own conversion: both give the arcs given.
    rng = np.random.default_rng(7)
    n = 40
    forms = [
        lambda u, v, w: (u, v, w),
        lambda u, v, w: (u, v, int(w)),
        lambda u, v, w: [u, v, w],
        lambda u, v, w: (np.uint32(u), v, w),
        lambda u, v, w: (u, np.int64(v), np.float32(w)),
        lambda u, v, w: (u, v, True if w == 1 else w),
        lambda u, v, w: (u, v, w, "extra"),
    ]
    arcs = [(int(rng.integers(n)), int(rng.integers(n)), float(rng.integers(1, 9))) for _ in range(300)]
    edges = [forms[i % len(forms)](*arc) for i, arc in enumerate(arcs)]
    expected = Graph.from_coo(n, [a[0] for a in arcs], [a[1] for a in arcs], [a[2] for a in arcs])
    assert rows(Graph.from_edges(n, edges)) == rows(expected)


def test_from_edges_empty():
    g = Graph.from_edges(5, [])
    assert csr(g) == ([0] * 6, [], [])
    assert Graph.from_edges(0, []).node_count == 0


@pytest.mark.parametrize("edges,exc,match", [
    ([(0, 1)], IndexError, "tuple index out of range"),
    ([(0, 1.5, 2.0)], RuntimeError, r"^Graph\.from_edges: edges\[1\] has target 1.5, not an int from 0 to 4294967295$"),
    ([(-1, 1, 2.0)], RuntimeError, r"^Graph\.from_edges: edges\[1\] has source -1, not an int "),
    ([(0, 1, "w")], RuntimeError, "str"),
    ([5], TypeError, "not iterable"),
    ([(0, 3, 1.0)], ValueError, "out of range"),
    ([(3, 0, 1.0)], ValueError, "out of range"),
    ([(0, 1, NAN)], ValueError, "NaN"),
    ([(0, 1, -2.0)], ValueError, "non-negative"),
    ([(0, 1, -2)], ValueError, "non-negative"),
    ([(0, 3, 1)], ValueError, "out of range"),
], ids=["short", "float_id", "negative_id", "str_weight", "int_item", "target_range", "source_range",
        "nan", "negative", "negative_int_weight", "int_weight_target_range"])
def test_from_edges_errors(edges, exc, match):
    with pytest.raises(exc, match=match):
        Graph.from_edges(3, [(0, 1, 1.0)] + edges)


def test_from_edges_only_takes_a_list():
    with pytest.raises(TypeError):
        Graph.from_edges(3, ((0, 1, 1.0),))
    with pytest.raises(TypeError):
        Graph.from_edges(-1, [])
    with pytest.raises(ValueError, match="num_nodes"):
        Graph.from_edges(4294967295, [])


def test_from_edges_keeps_inf_self_loops_and_parallel_arcs():
    g = Graph.from_edges(2, [(1, 1, INF), (0, 1, 1.0), (0, 1, 1.0)])
    assert g.edge_count == 3
    assert rows(g) == {0: [(1, 1.0), (1, 1.0)], 1: [(1, INF)]}


# --- text form, properties, docstrings ----------------------------------------

def test_repr_and_counts():
    g = Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 1.0), (2, 0, 1.0), (0, 2, 1.0)])
    assert repr(g) == "Graph(nodes=3, edges=4)"
    assert (g.node_count, g.edge_count) == (3, 4)
    with pytest.raises(AttributeError):
        g.node_count = 5


@pytest.mark.parametrize("member,doc", [
    ("__init__", "__init__(self: _tovrin.Graph, offsets: numpy.ndarray[numpy.uint32], targets: "
                 "numpy.ndarray[numpy.uint32], weights: numpy.ndarray[numpy.float64]) -> None\n\n"
                 "Create graph from CSR arrays (offsets, targets, weights)\n"),
    ("from_csv", "from_csv(path: str, source_col: str = 'source', target_col: str = 'target', "
                 "weight_col: str = 'weight', bidirectional: bool = False) -> _tovrin.Graph\n"),
    ("from_edges", "from_edges(num_nodes: int, edges: list) -> _tovrin.Graph\n\n"
                   "Create from list of (source, target, weight) tuples\n"),
    ("save", "save(self: _tovrin.Graph, path: str) -> None\n"),
])
def test_docstrings(member, doc):
    assert getattr(Graph, member).__doc__ == doc


def test_property_and_method_docstrings():
    assert Graph.has_coordinates.__doc__ == \
        "True if per-node (lat, lon) coordinates are available (e.g. from OSM)."
    assert Graph.node_coordinates.__doc__.endswith(
        "Per-node coordinates as an (N, 2) array of [lat, lon]. "
        "Returns a (0, 2) array when the graph has no coordinates.\n")
    assert Graph.to_coo.__doc__.endswith(
        "Edges in coordinate (COO) form: (sources, targets, weights) as three parallel arrays "
        "in CSR edge order. Mirrors the order of metadata tags.\n")
    assert Graph.from_coo.__doc__.endswith(
        "Build a graph from COO arrays (sources, targets, weights) plus an optional (N, 2) [lat, lon] "
        "coordinate array. The inverse of to_coo().\n")
    assert Graph.__doc__ is None


# --- CSV edge lists -------------------------------------------------------------

@pytest.fixture
def csv(tmp_path):
    counter = iter(range(10**6))

    def make(text, mode="w"):
        p = tmp_path / f"edges{next(counter)}.csv"
        if isinstance(text, bytes):
            p.write_bytes(text)
        else:
            p.write_text(text, newline="")
        return str(p)

    return make


def test_csv_header_with_spaces_and_bidirectional(csv):
    g = Graph.from_csv(csv("source, target ,weight\na,b,3\n"), bidirectional=True)
    assert csr(g) == ([0, 1, 2], [1, 0], [3.0, 3.0])
    assert not g.has_coordinates


def test_csv_ids_in_order_of_first_appearance(csv):
    g = Graph.from_csv(csv("source,target,weight\nx,y,1\ny,z,2\n"))
    assert csr(g) == ([0, 1, 2, 2], [1, 2], [1.0, 2.0])


def test_csv_named_columns_in_any_order(csv):
    text = "cost,note,to,from\n5,hello,b,a\n7,,c,b\n"
    g = Graph.from_csv(csv(text), source_col="from", target_col="to", weight_col="cost")
    # a = 0, b = 1, c = 2 (source label interned before the target label)
    assert csr(g) == ([0, 1, 2, 2], [1, 2], [5.0, 7.0])


def test_csv_later_duplicate_header_wins(csv):
    g = Graph.from_csv(csv("source,target,weight,weight\na,b,1,9\n"))
    assert g.to_coo()[2].tolist() == [9.0]


@pytest.mark.parametrize("body,expected", [
    # CRLF line ends and blank lines
    ("a,b,1\r\n\r\n\nb,c,2\r\n", {("a", "b", 1.0), ("b", "c", 2.0)}),
    # a line with too few fields is skipped, the rest is read
    ("a,b,1\nc,d\nb,a,2\n", {("a", "b", 1.0), ("b", "a", 2.0)}),
    # no quoting: quotes belong to the label, a comma inside quotes splits
    ('"a",b,1\n"x,y",2\n', {('"a"', "b", 1.0), ('"x', 'y"', 2.0)}),
    # only spaces are trimmed; a tab stays part of the label
    ("  a  ,\tb, 1 \n", {("a", "\tb", 1.0)}),
    # labels are exact strings
    ("7,07,1\n07,7,2\n", {("7", "07", 1.0), ("07", "7", 2.0)}),
    # a trailing delimiter adds no field; consecutive delimiters give an empty label
    ("a,b,1,\n,b,2\nc,d,\n", {("a", "b", 1.0), ("", "b", 2.0)}),
    # the longest numeric prefix is the weight, leading white space skipped
    ("a,b,2.5km\na,c,\t4e1\na,d,inf\na,e,0x10\n",
     {("a", "b", 2.5), ("a", "c", 40.0), ("a", "d", INF), ("a", "e", 16.0)}),
    # no final line feed
    ("a,b,1", {("a", "b", 1.0)}),
], ids=["crlf_blank", "short_line", "no_quoting", "trim_spaces_only", "exact_labels",
        "delimiters", "weight_prefix", "no_final_newline"])
def test_csv_splitting(csv, body, expected):
    path = csv("source,target,weight\n" + body)
    g = Graph.from_csv(path)
    labels = {}
    for line in body.replace("\r", "").split("\n"):
        fields = (line[:-1] if line.endswith(",") else line).split(",")
        if len(fields) < 3:
            continue
        for f in fields[:2]:
            labels.setdefault(f.strip(" "), len(labels))
    inv = {v: k for k, v in labels.items()}
    s, t, w = g.to_coo()
    got = {(inv[a], inv[b], c) for a, b, c in zip(s.tolist(), t.tolist(), w.tolist())}
    assert got == expected
    assert g.node_count == len(labels)


def test_csv_matches_dictionary_oracle(csv):
    rng = np.random.default_rng(9)
    names = [f"n{i:03d}" for i in range(60)]
    lines = ["weight,target,source"]
    edges = []
    for _ in range(400):
        a, b = rng.choice(names, 2)
        w = round(float(rng.random() * 100), 6)
        edges.append((a, b, w))
        lines.append(f"{w},{b},{a}")
    g = Graph.from_csv(csv("\n".join(lines) + "\n"), bidirectional=True)
    ids = {}
    for a, b, _ in edges:
        ids.setdefault(a, len(ids))
        ids.setdefault(b, len(ids))
    expected = collections.defaultdict(list)
    for a, b, w in edges:
        expected[ids[a]].append((ids[b], w))
        expected[ids[b]].append((ids[a], w))
    assert g.node_count == len(ids)
    assert rows(g) == {k: sorted(v) for k, v in expected.items()}


@pytest.mark.parametrize("text,exc,message", [
    ("", RuntimeError, "Empty CSV file"),
    ("\nsource,target,weight\na,b,1\n", RuntimeError, "Source column not found: source"),
    ("from,target,weight\n", RuntimeError, "Source column not found: source"),
    ("source,to,weight\n", RuntimeError, "Target column not found: target"),
    ("source,target,cost\n", RuntimeError, "Weight column not found: weight"),
    ("source,target,weight\na,b,abc\n", ValueError, "from_csv: line 2: invalid stod argument"),
    ("source,target,weight\na,b,1\n\nb,c, \n", ValueError, "from_csv: line 4: invalid stod argument"),
    ("source,target,weight\na,b,1\nb,c,1e999\n", IndexError, "from_csv: line 3: stod argument out of range"),
    ("source,target,weight\na,b,1.8e308\n", IndexError, "from_csv: line 2: stod argument out of range"),
    ("source,target,weight\na,b,-1e999\n", IndexError, "from_csv: line 2: stod argument out of range"),
], ids=["empty", "blank_header", "no_source", "no_target", "no_weight", "abc", "empty_weight", "overflow",
        "just_past_the_largest", "negative_overflow"])
def test_csv_errors(csv, text, exc, message):
    with pytest.raises(exc) as e:
        Graph.from_csv(csv(text))
    assert str(e.value) == message


@pytest.mark.parametrize("text", ["1e-310", "4.9e-324", "2.2250738585072009e-308", "2.4703282292062328e-324",
                                  "1e-400", "1.7976931348623157e308"])
def test_csv_reads_every_weight_within_the_double_range(csv, text):
    # Below the smallest normal double a weight is the nearest double, a
    # subnormal one or 0, as Python's float reads it: only overflow fails.
    g = Graph.from_csv(csv(f"source,target,weight\na,b,{text}\n"))
    assert g.to_coo()[2].tolist() == [float(text)]


@pytest.mark.parametrize("weight", ["nan", "-1", "-inf"])
def test_csv_rejects_weights_that_break_searches(csv, weight):
    with pytest.raises(ValueError, match="^from_csv: line 3: edge weights must be non-negative"):
        Graph.from_csv(csv(f"source,target,weight\na,b,1\nb,c,{weight}\n"))


def test_csv_missing_file(tmp_path):
    path = str(tmp_path / "missing.csv")
    with pytest.raises(RuntimeError) as e:
        Graph.from_csv(path)
    assert str(e.value) == "Cannot open CSV file: " + path


def test_csv_directory_is_a_read_error_not_an_empty_file(tmp_path):
    with pytest.raises(RuntimeError) as e:
        Graph.from_csv(str(tmp_path))
    assert str(e.value) in ("Failed to read CSV file: " + str(tmp_path), "Cannot open CSV file: " + str(tmp_path))


def test_csv_header_only_and_bytes_path(csv):
    path = csv("source,target,weight\n")
    g = Graph.from_csv(path.encode())
    assert (g.node_count, g.edge_count) == (0, 0)


def test_csv_non_utf8_labels(csv):
    g = Graph.from_csv(csv(b"source,target,weight\n\xff,\xfe,1\n\xfe,\xff,2\n"))
    assert csr(g) == ([0, 1, 2], [1, 0], [1.0, 2.0])


def test_csv_graph_saves_and_loads(csv, tmp_path):
    g = Graph.from_csv(csv("source,target,weight\na,b,1.25\nb,c,2\nc,a,0\n"), bidirectional=True)
    p = str(tmp_path / "g.tvrl")
    g.save(p)
    h = Graph.load(p)
    assert csr(h) == csr(g) and repr(h) == repr(g) == "Graph(nodes=3, edges=6)"
    assert math.isclose(sum(h.to_coo()[2]), 2 * 3.25)
