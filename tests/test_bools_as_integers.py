"""Bools where an integer is taken: a Python bool is an int (True is 1, False
is 0) at every kind of integer site, a NumPy bool is refused as a NumPy float
is, and an id array of boolean dtype reads as ids 0 and 1."""

import numpy as np
import pytest

import _tovrin as tv

GRID = tv.make_grid_graph(3, 3)
QUERY = tv.CHQuery(tv.build_ch(GRID))
LABELS = tv.EdgeCategoryLabels.from_strings(["a"], {"a": 1})


def read_back(cls, field):
    def site(v):
        obj = cls()
        setattr(obj, field, v)
        return getattr(obj, field)
    return site


# One site of each kind: call(V) gives what the site made of V.
SITES = [
    ("argument id", lambda v: tv.dijkstra_pair(GRID, v, 8)),
    ("argument count", lambda v: repr(tv.make_grid_graph(v, 3))),
    ("argument seed", lambda v: tv.make_random_graph(6, 9, seed=v).to_coo()[1].tolist()),
    ("argument signed", lambda v: repr(tv.graph_from_endpoints(
        np.array([[0.0, 0.0], [0.0, 0.04]]), np.array([[0.0, 0.04], [0.0, 0.06]]), np.array([1.0, 1.0]), v, True))),
    ("argument rank", lambda v: tv.make_category_filter(LABELS, v)(0)),
    ("property count", read_back(tv.BetweennessConfig, "sample_sources")),
    ("property seed", read_back(tv.BetweennessConfig, "seed")),
    ("property signed", read_back(tv.RegionPair, "region_a")),
    ("list item", lambda v: QUERY.distance_matrix([v], [8]).tolist()),
    ("pair list item", lambda v: read_back(tv.CascadeFragilityConfig, "trigger_edges")([(v, 0)])),
    ("dict value", lambda v: tv.EdgeCategoryLabels.from_strings(["a"], {"a": v}).categories),
    ("enumeration", tv.SelectionStrategy),
    ("edge list", lambda v: tv.Graph.from_edges(3, [(v, 2, 1.0)]).to_coo()[0].tolist()),
]


@pytest.mark.parametrize("site", [s for _, s in SITES], ids=[name for name, _ in SITES])
def test_a_python_bool_is_its_int(site):
    assert site(1) != site(0)  # the site tells the two apart
    assert site(True) == site(1)
    assert site(False) == site(0)


@pytest.mark.parametrize("site", [s for _, s in SITES], ids=[name for name, _ in SITES])
@pytest.mark.parametrize("value", [np.True_, np.array(True)], ids=["np.True_", "0-d array"])
def test_a_numpy_bool_is_refused_as_a_numpy_float_is(site, value):
    with pytest.raises(Exception) as as_float:
        site(np.float64(1.0))
    with pytest.raises(type(as_float.value), match=r", not an int from -?\d+ to \d+$") as as_bool:
        site(value)
    assert repr(value) in str(as_bool.value)


def test_boolean_id_arrays_read_as_zero_and_one():
    ids = np.array([True, False])
    assert QUERY.distance_matrix(ids, [8]).tolist() == QUERY.distance_matrix([1, 0], [8]).tolist()
    config = tv.CascadeFragilityConfig()
    config.trigger_edges = np.array([[True, False]])
    assert config.trigger_edges == [(1, 0)]
    g = tv.Graph.from_coo(2, ids, ~ids, [2.0, 3.0])
    assert [a.tolist() for a in g.to_coo()] == [[0, 1], [1, 0], [3.0, 2.0]]
