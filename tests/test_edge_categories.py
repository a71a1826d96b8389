"""Edge categories, the category filter, and bridges classified under an edge filter."""

import itertools
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import _tovrin
from oracles import unit_graph as graph

Labels = _tovrin.EdgeCategoryLabels
OSM = {"motorway": 0, "motorway_link": 0, "trunk": 1, "trunk_link": 1, "primary": 2, "primary_link": 2,
       "secondary": 3, "secondary_link": 3, "tertiary": 4, "tertiary_link": 4, "residential": 5,
       "unclassified": 5, "service": 6, "living_street": 6}


def test_osm_road_ranks():
    a = Labels.osm_road_ranks()
    assert a == OSM
    a["motorway"] = 9
    assert Labels.osm_road_ranks()["motorway"] == 0


@pytest.mark.parametrize("labels, default, expected", [
    (["motorway", "footway", "residential"], 255, [0, 255, 5]),
    (["motorway", "footway", "residential"], 7, [0, 7, 5]),
    (["Motorway", "service", "motorway "], 255, [255, 6, 255]),
    ([], 255, []),
])
def test_from_strings(labels, default, expected):
    assert Labels.from_strings(labels, OSM, default).categories == expected
    if default == 255:
        assert Labels.from_strings(labels, OSM).categories == expected


@pytest.mark.parametrize("call", [
    lambda: Labels.from_strings(["a"], {"a": 256}),
    lambda: Labels.from_strings(["a"], {"a": 1}, -1),
    lambda: Labels.from_strings([1], {"a": 1}),
    lambda: _tovrin.make_category_filter(Labels(), 256),
    lambda: _tovrin.make_category_filter([0, 1], 3),
])
def test_conversions_rejected(call):
    with pytest.raises(TypeError):
        call()


class Indexed:
    """A sequence that is neither list nor tuple: items by index up to its length."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def closure_ranked(labels):
    """The arcs' closure tiers of a three-arc graph at 1600 m, labelled by `labels`."""
    g = _tovrin.Graph(np.array([0, 2, 2, 3], dtype=np.uint32), np.array([1, 2, 0], dtype=np.uint32),
                      np.array([1.0, 1.0, 1.0]))
    tiers = _tovrin.classify_closure_risk(g, _tovrin.elevation_from_array([1600.0] * 3), labels).edge_tiers
    return [int(t) for t in tiers]


# Both per-arc label lists take the same inputs: any sequence but str and
# bytes, of str, bytes or bytearray items; the rest matches no signature.
@pytest.mark.parametrize("labels, ranks, tiers", [
    (["motorway", "service"], [0, 6], [1, 3, 3]),
    (("motorway", "service"), [0, 6], [1, 3, 3]),
    (np.array(["motorway", "service"]), [0, 6], [1, 3, 3]),
    ([b"motorway", bytearray(b"service")], [0, 6], [1, 3, 3]),
    (Indexed("motorway", "service"), [0, 6], [1, 3, 3]),
    (["motorway\0", "trunk"], [255, 1], [3, 1, 3]),  # an embedded NUL is part of the text
    (["caf\u00e9"], [255], [3, 3, 3]),
    ([], [], [3, 3, 3]),
])
def test_label_lists_accept_any_sequence_of_text(labels, ranks, tiers):
    assert Labels.from_strings(labels, OSM).categories == ranks
    assert closure_ranked(labels) == tiers


class Label(str):
    pass


def test_labels_of_every_kind_of_text_find_their_ranks():
    kinds = ["motorway", "caf\u00e9", "\u9053\u8def", "\U0001f6e3road", "", "a\0b", Label("track"), Label("\u00fcber")]
    rank_map = {str(label): rank for rank, label in enumerate(kinds)}
    labels = kinds * 3 + ["missing"]
    assert Labels.from_strings(labels, rank_map).categories == [rank_map.get(str(x), 255) for x in labels]


@pytest.mark.parametrize("labels", [
    "motorway", b"motorway", ["motorway", 1], ["motorway", None], ["\ud800"], (x for x in ["motorway"]),
    {"motorway": 0}, np.array([["motorway"]]), np.array([1, 2]), None,
], ids=["str", "bytes", "int item", "None item", "lone surrogate", "generator", "dict", "2-d array",
        "int array", "None"])
def test_label_lists_refuse_the_same_inputs(labels):
    with pytest.raises(TypeError, match=r"^from_strings\(\): incompatible function arguments"):
        Labels.from_strings(labels, OSM)
    with pytest.raises(TypeError, match=r"^classify_closure_risk\(\): incompatible function arguments"):
        closure_ranked(labels)


def test_categories_assignment():
    labels = Labels()
    assert labels.categories == []
    labels.categories = [1, 2, 255]
    with pytest.raises(TypeError):
        labels.categories = [1, 256]
    assert labels.categories == [1, 2, 255]


@pytest.mark.parametrize("categories, ceiling, accepted", [
    ([0, 5, 255], 4, [True, False, False, True, True]),
    ([0, 1, 2, 3, 4, 5, 6, 255], 4, [True] * 5 + [False] * 3),
    ([0, 6, 255], 255, [True] * 5),
    ([], 0, [True] * 5),
    ([3, 3], 2, [False, False, True, True, True]),
])
def test_filter_semantics(categories, ceiling, accepted):
    labels = Labels()
    labels.categories = categories
    keep = _tovrin.make_category_filter(labels, ceiling)
    labels.categories = [255] * 10  # the filter holds its own copy
    assert [keep(e) for e in range(len(accepted))] == accepted
    assert keep(2**32 - 1) is True
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            keep(bad)


def brute_bridges(n, arcs):
    """Pairs {a, b} carried by at most two arcs whose removal disconnects a from b."""
    carried = {}
    for u, v in arcs:
        if u != v:
            carried.setdefault((min(u, v), max(u, v)), 0)
            carried[(min(u, v), max(u, v))] += 1
    out = set()
    for (a, b), count in carried.items():
        if count > 2:
            continue
        adj = {v: set() for v in range(n)}
        for u, v in arcs:
            if u != v and (min(u, v), max(u, v)) != (a, b):
                adj[u].add(v)
                adj[v].add(u)
        seen, stack = {a}, [a]
        while stack:
            for t in adj[stack.pop()] - seen:
                seen.add(t)
                stack.append(t)
        if b not in seen:
            out.add((a, b))
    return out


def check_against_brute_force(n, arcs, keep):
    g = graph(n, arcs)
    kept = [a for e, a in enumerate(sorted(arcs, key=lambda x: x[0])) if keep(e)]
    r = _tovrin.classify_bridges(g, keep)
    full = brute_bridges(n, arcs)
    expected = {b: (_tovrin.BridgeType.STRUCTURAL if b in full else _tovrin.BridgeType.FILTER_INDUCED)
                for b in brute_bridges(n, kept)}
    assert len(r.bridges) == len(r.types) == r.structural_count + r.filter_induced_count
    assert dict(zip(r.bridges, r.types)) == expected
    assert r.structural_count == sum(t == _tovrin.BridgeType.STRUCTURAL for t in expected.values())


@pytest.mark.parametrize("seed", range(6))
def test_classify_bridges_against_brute_force(seed):
    rng = np.random.default_rng(seed)
    n = 12
    arcs = [(int(u), int(v)) for u, v in rng.integers(0, n, (20, 2))]
    arcs += [(v, u) for u, v in arcs if rng.random() < 0.6]
    m = len(arcs)
    check_against_brute_force(n, arcs, lambda e: True)
    labels = Labels()
    labels.categories = rng.integers(0, 7, m).tolist()
    check_against_brute_force(n, arcs, _tovrin.make_category_filter(labels, 3))
    dropped = set(rng.choice(m, m // 3, replace=False).tolist())
    check_against_brute_force(n, arcs, lambda e: e not in dropped)


def test_path_and_triangle():
    path = graph(3, [(0, 1), (1, 0), (1, 2), (2, 1)])
    r = _tovrin.classify_bridges(path, lambda e: True)
    assert r.bridges == [(0, 1), (1, 2)] and (r.structural_count, r.filter_induced_count) == (2, 0)
    assert r.types == [_tovrin.BridgeType.STRUCTURAL] * 2
    tri = graph(3, [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)])  # CSR arcs 1 and 4 join 0 and 2
    r = _tovrin.classify_bridges(tri, lambda e: e not in (1, 4))
    assert sorted(r.bridges) == [(0, 1), (1, 2)] and r.filter_induced_count == 2
    assert _tovrin.classify_bridges(tri, lambda e: False).bridges == []


class Boom(Exception):
    pass


def test_filter_results_and_failures():
    tri = graph(3, [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)])
    seen = []

    def record(e):
        seen.append(e)
        return np.int64(e % 2) if e < 3 else None

    _tovrin.classify_bridges(tri, record)
    assert seen == list(range(6))

    def boom(e):
        raise Boom(e)

    with pytest.raises(Boom):
        _tovrin.classify_bridges(tri, boom)
    # None is no filter, whether or not the graph has arcs to call it on
    for g in (tri, graph(4, [])):
        with pytest.raises(TypeError, match="^classify_bridges: edge_filter must be a callable, not None$"):
            _tovrin.classify_bridges(g, None)
    with pytest.raises(TypeError):
        _tovrin.classify_bridges(tri, 3)
    with pytest.raises(RuntimeError):
        _tovrin.classify_bridges(None, lambda e: True)
    with pytest.raises(TypeError):
        _tovrin.BridgeClassification()


class Flag:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


TRIANGLE = [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]  # CSR arcs 1 and 4 join 0 and 2


# How a filter may say keep (True) or drop (False): whatever the module
# takes for a bool argument.
ANSWERS = [
    ("bool", bool),
    ("None for drop", lambda keep: True if keep else None),
    ("numpy bool", np.bool_),
    ("int", int),
    ("numpy int", np.uint8),
    ("float", float),
    ("numpy float", np.float32),
    ("0-d array", lambda keep: np.array(keep)),
    ("Fraction", Fraction),
    ("Decimal", Decimal),
    ("complex", complex),
    ("__bool__", Flag),
]


@pytest.mark.parametrize("answer", [a for _, a in ANSWERS], ids=[name for name, _ in ANSWERS])
def test_a_filter_answers_with_any_truth_value(answer):
    tri = graph(3, TRIANGLE)
    r = _tovrin.classify_bridges(tri, lambda e: answer(e not in (1, 4)))
    assert sorted(r.bridges) == [(0, 1), (1, 2)] and r.filter_induced_count == 2


@pytest.mark.parametrize("answer, shown", [
    ("yes", "'yes'"),
    ("", "''"),
    ([1], "[1]"),
    ((), "()"),
    (b"x", "b'x'"),
    ({True}, "{True}"),
])
def test_a_filter_answer_that_is_no_truth_value_is_refused_naming_the_call(isolated, answer, shown):
    r = isolated(f"""
import _tovrin as tv
g = tv.Graph.from_coo(3, [0, 0, 1, 1, 2, 2], [1, 2, 0, 2, 0, 1], [1.0] * 6)
try:
    tv.classify_bridges(g, lambda e: {answer!r})
except Exception as e:
    print(type(e).__name__, e)
""")
    assert r.returncode == 0, r.stderr
    assert r.stdout == f"TypeError classify_bridges: edge_filter returned {shown}, not a bool\n"


def test_an_exception_raised_by_the_answers_truth_test_reaches_the_caller(isolated):
    r = isolated("""
import _tovrin as tv
class Boom(Exception):
    pass
class Refusing:
    def __bool__(self):
        raise Boom("no truth value")
g = tv.Graph.from_coo(3, [0, 0, 1, 1, 2, 2], [1, 2, 0, 2, 0, 1], [1.0] * 6)
try:
    tv.classify_bridges(g, lambda e: Refusing())
except Boom as e:
    print("Boom", e, e.__context__ is None)
""")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "Boom no truth value True\n"


def test_bridge_type_is_not_a_number():
    assert _tovrin.BridgeType.STRUCTURAL != 0 and int(_tovrin.BridgeType.FILTER_INDUCED) == 1
    assert _tovrin.BridgeType.STRUCTURAL != _tovrin.BridgeType.FILTER_INDUCED
