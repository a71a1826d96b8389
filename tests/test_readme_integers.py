"""Sentences of the README on what the module takes as an integer or an id,
each beside what the module does: the README states the behaviour, and the
module shows it."""

import pathlib
import warnings

import numpy as np
import pytest

import _tovrin as tv
from conftest import outcome

README = " ".join((pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text().split())


class Three:
    def __index__(self):
        return 3


def ids(value):
    cfg = tv.ReducedGraphConfig()
    cfg.precomputed_centrals = value
    return cfg.precomputed_centrals


def pairs(value):
    cfg = tv.ScenarioConfig()
    cfg.blocked_edges = value
    return cfg.blocked_edges


def emptied_list():
    class Clears:
        def __index__(self):
            items.clear()
            return 1

    items = [Clears(), 2]
    return ids(items)


def emptied_weights():
    class Clears:
        def __float__(self):
            weights.clear()
            return 2.0

    weights = [1.0, Clears()]
    return tv.Graph([0, 1, 2], [1, 0], weights)


def progressive(strategy, boundary):
    g = tv.Graph.from_coo(3, [0, 1], [1, 2], [1.0, 1.0], np.array([[0.0, 0.0], [0.0, 0.01], [0.0, 0.02]]))
    cfg = tv.ProgressiveFragilityConfig()
    cfg.base_config.boundary.vertices = [tv.Coord(*p) for p in boundary]
    cfg.selection_strategy = strategy
    ch = tv.build_ch(g)
    r = tv.progressive_fragility(g, ch, tv.ShortcutIndex(ch), cfg)
    return [r.curve, r.k_max_used]


def shown_emptying(read, first):
    """`read` of a list whose first item (`first` wraps it) is refused, and
    whose repr empties the list."""
    class Shown(float):
        def __repr__(self):
            items.clear()
            return "Shown"

    items = [first(Shown(2.5)), first(1)]
    return read(items)


def vertices_of_a_shrinking_sequence():
    class Shrinking:
        def __init__(self):
            self.items = [tv.Coord(0, 0), tv.Coord(0, 1), tv.Coord(1, 1)]

        def __len__(self):
            return len(self.items)

        def __getitem__(self, i):
            if i == 0:
                self.items.pop()
            return self.items[i]

    p = tv.Polygon()
    p.vertices = Shrinking()


def churned_dict():
    """A dict whose first value's conversion takes its key out and puts
    another in, after making the table grow and shrink (rebuilt)."""
    class Churn:
        def __float__(self):
            del given["k0"]
            for j in range(40):
                given["t%d" % j] = 0.0
            for j in range(40):
                del given["t%d" % j]
            given["z"] = 9.0
            return 100.0

    given = {"k0": Churn(), "k1": 200.0, "k2": 300.0}
    cfg = tv.CapacityConfig()
    cfg.per_lane_capacity = given
    return sorted(cfg.per_lane_capacity.items())


def categories(value):
    cfg = tv.EdgeCategoryLabels()
    cfg.categories = value
    return cfg.categories


def masked_entries():
    """A masked array, its second entry masked over an id, given to each kind of reader."""
    def masked(values):
        mask = np.zeros(np.shape(values), bool)
        mask.flat[1] = True
        return np.ma.masked_array(values, mask=mask)

    weights = tv.SamplerConfig()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's: a masked entry made a number becomes NaN
        weights.weights = masked([0.5, 0.25, 3.0])
        return [outcome(lambda: ids(masked([1, 2, 3]))), outcome(lambda: pairs(masked([[1, 2], [3, 4]]))),
                outcome(lambda: categories(masked([1, 2, 3]))),
                outcome(lambda: tv.Graph.from_coo(4, masked([1, 2, 3]), [1, 2, 3], [1.0, 1.0, 1.0])),
                repr(weights.weights),
                outcome(lambda: tv.Graph.from_coo(4, [1, 2, 3], [1, 2, 3], masked([1.0, 2.0, 1.0]))),
                outcome(lambda: repr(tv.failure_sequence_from_probabilities(masked([0.5, 0.25, 0.75]), 3, 2, 1,
                                                                            False)))]


def masked_inside():
    """A masked row of a list of coordinates, a 0-d masked entry of a list of
    ids and a 0-d masked array of probabilities."""
    row = np.ma.masked_array([49.7, 6.2], mask=[False, True])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's: a masked entry made a number becomes NaN
        return [repr(tv.Graph.from_coo(2, [0], [1], [1.0], [[49.6, 6.1], row]).node_coordinates().tolist()),
                outcome(lambda: tv.Graph.from_coo(3, [0, np.ma.masked_array(1, mask=True)], [1, 2], [1.0, 1.0])),
                repr(tv.failure_sequence_from_probabilities(np.ma.masked_array(0.5, mask=True), 1, 1, 1, False))]


def unreadable_items():
    """A masked array whose items cannot be had, given to an array of ids, an
    array of floats, a list of ids and a list of numbers; then one that only
    cannot be iterated, given to the same and to a list of floats."""
    class NoItems(np.ma.MaskedArray):
        def __getitem__(self, index):
            raise LookupError("no items")

    def x(values):
        return np.ma.masked_array(values, mask=[False, True, False]).view(NoItems)

    class NoIteration(np.ma.MaskedArray):
        def __iter__(self):
            raise LookupError("no iteration")

    def y(values):
        return np.ma.masked_array(values).view(NoIteration)

    weights = tv.SamplerConfig()
    weights.weights = y([1.0, 2.0, 3.0])
    return [outcome(lambda: tv.Graph.from_coo(4, x([1, 2, 3]), [1, 2, 3], [1.0] * 3)),
            outcome(lambda: tv.Graph.from_coo(4, [1, 2, 3], [1, 2, 3], x([1.0, 2.0, 1.0]))),
            outcome(lambda: ids(x([1, 2, 3])))[:2], outcome(lambda: categories(x([1, 2, 3])))[:2],
            outcome(lambda: tv.Graph.from_coo(4, y([1, 2, 3]), [1, 2, 3], [1.0] * 3)),
            outcome(lambda: tv.Graph.from_coo(4, [1, 2, 3], [1, 2, 3], y([1.0, 2.0, 1.0]))),
            outcome(lambda: ids(y([1, 2, 3]))), outcome(lambda: categories(y([1, 2, 3]))),
            ["value", weights.weights]]


AROUND = [(-1, -1), (-1, 1), (1, 1), (1, -1)]
FAR = [(40, 40), (40, 41), (41, 41), (41, 40)]

# (README words, a call showing them, its outcome)
CLAIMS = [
    ("a Python int, or any value whose `__index__` gives one",
     lambda: tv.make_grid_graph(Three(), 3).node_count, ["value", 9]),
    ("a NumPy value whose `__index__` refuses (a `np.timedelta64`)",
     lambda: tv.make_grid_graph(np.timedelta64(3, "D"), 3),
     ["error", "TypeError", "make_grid_graph: rows is np.timedelta64(3,'D'), not an int from 0 to 4294967295"]),
    ("a masked value (`np.ma.masked`, or a 0-d masked array whose mask is set, whatever the value under the mask: "
     "`CHQuery.distance: source is masked, not an int from 0 to 4294967295`)",
     lambda: [outcome(lambda: tv.CHQuery(tv.build_ch(tv.make_grid_graph(2, 2))).distance(m, 0))
              for m in (np.ma.masked, np.ma.masked_array(1, mask=True))],
     ["value", [["error", "TypeError", "CHQuery.distance: source is masked, not an int from 0 to 4294967295"]] * 2]),
    ("`Graph.from_edges: edges[0] has source None, not an int from 0 to 4294967295`",
     lambda: tv.Graph.from_edges(3, [(None, 1, 1.0)]),
     ["error", "RuntimeError", "Graph.from_edges: edges[0] has source None, not an int from 0 to 4294967295"]),
    ("What is no number at all (None, a str) matches no signature, also a `TypeError`",
     lambda: outcome(lambda: tv.make_grid_graph(None, 3))[1], ["value", "TypeError"]),
    ("A complex array holds no ids, whatever its values",
     lambda: ids(np.array([1 + 0j])),
     ["error", "TypeError",
      "ReducedGraphConfig: precomputed_centrals[0] is np.complex128(1+0j), not an int from 0 to 4294967295"]),
    ("an empty one is an empty list (of ids or of pairs, and in `Graph.from_coo` no arcs)",
     lambda: [ids(np.zeros(0, complex)), pairs(np.zeros((0, 2), complex)),
              tv.Graph.from_coo(2, np.zeros(0, complex), np.zeros(0, complex), []).edge_count],
     ["value", [[], [], 0]]),
    ("raise `RuntimeError` naming the call and the argument (`ReducedGraphConfig: precomputed_centrals "
     "changed size while it was read`)",
     emptied_list, ["error", "RuntimeError", "ReducedGraphConfig: precomputed_centrals changed size while it was read"]),
    ("lists of its own records (`Polygon.vertices`) among them", vertices_of_a_shrinking_sequence,
     ["error", "RuntimeError", "Polygon: vertices changed size while it was read"]),
    ("so a masked array's masked entry is never read from under its mask: it is refused in a list of ids, of id "
     "pairs or of other integers (`ReducedGraphConfig: precomputed_centrals[1] is masked, not an int from 0 to "
     "4294967295`), in the id arrays of `Graph` and `Graph.from_coo` refused as a NaN, and in a list or array of "
     "floats (weights, coordinates, probabilities) read as a NaN, which the call then takes or refuses as it does a "
     "NaN, whatever the dtype (NumPy itself makes a masked long double a 0)", masked_entries,
     ["value", [["error", "TypeError", "ReducedGraphConfig: precomputed_centrals[1] is masked, not an int from 0 to "
                 "4294967295"],
                ["error", "TypeError", "ScenarioConfig: blocked_edges[0, 1] is masked, not an int from 0 to 4294967295"],
                ["error", "TypeError", "EdgeCategoryLabels: categories[1] is masked, not an int from 0 to 255"],
                ["error", "TypeError", "Graph.from_coo: sources[1] is nan, not a whole number from 0 to 4294967295"],
                "[0.5, nan, 3.0]",
                ["error", "ValueError", "Graph.from_coo: edge weights must be non-negative and not NaN (got nan)"],
                ["value", "array([ 2., nan,  1.])"]]]),
    ("or inside one (a row or an entry of a plain list), is read as the list of its items, never from its buffer "
     "(but a `np.memmap` or a `np.matrix`, whose items are its buffer's values, and a masked array with no entry "
     "masked, whose items are its data's, which is read as fast as the plain array), and a 0-d one as its item",
     masked_inside,
     ["value", ["[[49.6, 6.1], [49.7, nan]]",
                ["error", "TypeError", "Graph.from_coo: sources[1] is nan, not a whole number from 0 to 4294967295"],
                "array([nan])"]]),
    ("A subclass whose items cannot be had is not read from its buffer instead: the call fails, with the error "
     "raised for the id arrays of `Graph` and `Graph.from_coo` and the arrays of floats, which take its items through "
     "its `__iter__` (NumPy's calls `__getitem__`), and with a `TypeError` (no signature matches) for a list of ids "
     "or of other numbers, which takes them one at a time through `__len__` and `__getitem__`, never calling "
     "`__iter__`", unreadable_items,
     ["value", [["error", "LookupError", "no items"]] * 2 + [["error", "TypeError"]] * 2 +
      [["error", "LookupError", "no iteration"]] * 2 + [["value", [1, 2, 3]]] * 3]),
    ("and for the lists that NumPy reads for an array argument, each row of one too (`Graph: weights changed size "
     "while it was read`), whatever NumPy made of them", emptied_weights,
     ["error", "RuntimeError", "Graph: weights changed size while it was read"]),
    ("A dict is read as it was when the call began", churned_dict,
     ["value", [("k0", 100.0), ("k1", 200.0), ("k2", 300.0)]]),
    ("a list of ids or id pairs is then refused with the `RuntimeError` above",
     lambda: [outcome(lambda: shown_emptying(ids, lambda v: v)),
              outcome(lambda: shown_emptying(pairs, lambda v: (v, 1)))],
     ["value", [["error", "RuntimeError", "ReducedGraphConfig: precomputed_centrals changed size while it was read"],
                ["error", "RuntimeError", "ScenarioConfig: blocked_edges changed size while it was read"]]]),
    ("a list or dict of other integers with the `TypeError` of the item",
     lambda: shown_emptying(categories, lambda v: v),
     ["error", "TypeError", "EdgeCategoryLabels: categories[0] is Shown, not an int from 0 to 255"]),
    ("the edge list of `Graph.from_edges` with its own `RuntimeError` naming the edge",
     lambda: shown_emptying(lambda edges: tv.Graph.from_edges(3, edges), lambda v: (v, 1, 1.0)),
     ["error", "RuntimeError", "Graph.from_edges: edges[0] has source Shown, not an int from 0 to 4294967295"]),
    ("weight that is no number, given pybind11's words (`Unable to cast Python instance of type <class 'str'> to "
     "C++ type '?' ...`)",
     lambda: outcome(lambda: tv.Graph.from_edges(3, [(0, 1, "x")]))[:2] + [
         outcome(lambda: tv.Graph.from_edges(3, [(0, 1, "x")]))[2].startswith(
             "Unable to cast Python instance of type <class 'str'> to C++ type '?'")],
     ["value", ["error", "RuntimeError", True]]),
    ("and then says `progressive_fragility: unknown selection strategy`",
     lambda: progressive(tv.SelectionStrategy(7), AROUND),
     ["error", "ValueError", "progressive_fragility: unknown selection strategy"]),
    ("an area with fewer roads returns its empty result",
     lambda: progressive(tv.SelectionStrategy(7), FAR), ["value", [[], 0]]),
]


@pytest.mark.parametrize("words, call, expected", CLAIMS, ids=[c[0][:40] for c in CLAIMS])
def test_readme_says_what_the_module_does(words, call, expected):
    assert words in README
    assert outcome(call) == expected
