"""Arrays of node ids, arc indices, offsets and node pairs handed in from NumPy:
every entry point reads them in their own dtype and layout, and refuses a value
that is not a whole number from 0 to 4294967295 with a TypeError naming the call
and the argument, where NumPy's cast to uint32 would wrap or truncate it."""

import json
import math
import warnings

import numpy as np
import pytest

import _tovrin as tv
from conftest import outcome, run_isolated

W4 = [1.0, 2.0, 3.0, 4.0]
# Two-way ring 0 - 1 - 2 - 3 - 0 with coordinates.
RING = [(0, 1, 1.0), (1, 2, 2.0), (2, 3, 3.0), (3, 0, 4.0), (1, 0, 1.0), (2, 1, 2.0), (3, 2, 3.0), (0, 3, 4.0)]
COORDS = [(49.60, 6.10), (49.61, 6.12), (49.62, 6.11), (49.63, 6.13)]


@pytest.fixture(scope="module")
def net():
    g = tv.Graph.from_coo(4, [e[0] for e in RING], [e[1] for e in RING], [e[2] for e in RING], coords=COORDS)
    ch = tv.build_ch(g)
    return g, ch, tv.ShortcutIndex(ch)


def coo(g):
    return [a.tolist() for a in g.to_coo()]


def jsonl(net, pairs, tmp_path):
    g, ch, idx = net
    results = [tv.route_fragility(ch, idx, g, 0, 2), tv.route_fragility(ch, idx, g, 3, 1)]
    out = tmp_path / "out.jsonl"
    tv.write_fragility_jsonl(results, pairs, str(out))
    return out.read_text()


def assigned(cls, field):
    def call(net, ids, tmp_path):
        cfg = getattr(tv, cls)()
        setattr(cfg, field, ids)
        return getattr(cfg, field)
    return call


# Configuration properties of node ids or pairs: (class, property, valid ids).
SETTERS = [
    ("ScenarioConfig", "blocked_edges", [[0, 1], [2, 3]]),
    ("StochasticFragilityConfig", "od_pairs", [[0, 1], [2, 3]]),
    ("CascadeFragilityConfig", "trigger_edges", [[0, 1], [2, 3]]),
    ("ReducedGraphConfig", "precomputed_centrals", [0, 3, 4294967295]),
]

# (call, argument, valid ids, what the call gives back); pairs are n x 2.
ENTRIES = {
    "Graph offsets": ("Graph", "offsets", [0, 1, 2, 4, 4],
                      lambda net, a, tmp: coo(tv.Graph(a, [1, 2, 3, 0], W4))),
    "Graph targets": ("Graph", "targets", [1, 2, 3, 0],
                      lambda net, a, tmp: coo(tv.Graph([0, 1, 2, 4, 4], a, W4))),
    "from_coo sources": ("Graph.from_coo", "sources", [2, 0, 3, 1],
                         lambda net, a, tmp: coo(tv.Graph.from_coo(4, a, [1, 2, 3, 0], W4))),
    "from_coo targets": ("Graph.from_coo", "targets", [1, 2, 3, 0],
                         lambda net, a, tmp: coo(tv.Graph.from_coo(4, [2, 0, 3, 1], a, W4))),
    "distance_matrix origins": ("CHQuery.distance_matrix", "origins", [0, 2, 3, 1],
                                lambda net, a, tmp: tv.CHQuery(net[1]).distance_matrix(a, [0, 1]).tolist()),
    "distance_matrix destinations": ("CHQuery.distance_matrix", "destinations", [0, 2, 3, 1],
                                     lambda net, a, tmp: tv.CHQuery(net[1]).distance_matrix([0, 1], a).tolist()),
    "route_to_geojson": ("route_to_geojson", "path", [0, 1, 2, 3],
                         lambda net, a, tmp: tv.route_to_geojson(net[0], a)),
    "batch_fragility": ("batch_fragility", "pairs", [[0, 2], [3, 1]],
                        lambda net, a, tmp: [(r.primary_distance, r.primary_path)
                                             for r in tv.batch_fragility(net[1], net[2], net[0], a)]),
    "write_fragility_jsonl": ("write_fragility_jsonl", "od_pairs", [[0, 2], [3, 1]],
                              lambda net, a, tmp: jsonl(net, a, tmp)),
    "edge_failure_round": ("edge_failure_round", "removal_sequence", [[0, 1], [2, 3]],
                           lambda net, a, tmp: str(tv.edge_failure_round(net[0], a).tolist())),
    "distance_blocking": ("BlockedCHQuery.distance_blocking", "blocked_edges", [[0, 1], [1, 0]],
                          lambda net, a, tmp: tv.BlockedCHQuery(*net[1:], net[0]).distance_blocking(0, 2, a)),
    **{f"{cls}.{field}": (cls, field, ids, assigned(cls, field)) for cls, field, ids in SETTERS},
}
BUILDERS = {"Graph", "Graph.from_coo"}


def strided(a):
    """The same values as a view with a step of 2 over a larger array."""
    wide = np.zeros((2 * len(a),) + a.shape[1:], a.dtype)
    wide[::2] = a
    return wide[::2]


GOOD = {
    **{np.dtype(d).str: (lambda a, d=d: a.astype(d))
       for d in (np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.uint64, np.int64, np.float16,
                 np.float32, np.float64, ">i8", ">u4", ">f8")},
    "strided": lambda a: strided(a.astype(np.uint32)),
    "strided_int64": lambda a: strided(a.astype(np.int64)),
    "reversed_twice": lambda a: a.astype(np.int64)[::-1][::-1],
    "fortran": lambda a: np.asfortranarray(a.astype(np.uint64)),
    "object": lambda a: a.astype(object),
}


@pytest.mark.parametrize("variant", GOOD)
@pytest.mark.parametrize("entry", ENTRIES)
def test_whole_numbers_in_any_dtype_and_layout_work(net, tmp_path, entry, variant):
    who, what, ids, call = ENTRIES[entry]
    with np.errstate(all="ignore"):
        a = GOOD[variant](np.array(ids))
    if not np.array_equal(a.astype(np.float64), np.array(ids, dtype=np.float64)):
        pytest.skip("ids beyond what the dtype holds")
    assert call(net, a, tmp_path) == call(net, ids, tmp_path)


BAD = [
    (-1, np.int64), (-1, np.int8), (2**32, np.int64), (2**32, np.uint64), (2**32, np.float64), (2**40, np.int64),
    (0.7, np.float64), (0.7, np.float32), (1.5, np.float16), (math.nan, np.float64), (math.nan, np.float32),
    (math.inf, np.float64),
]


def value_ids(cases):
    return [f"{v}-{np.dtype(d).name}" for v, d in cases]


def placed(ids, value, dtype):
    """The ids with `value` third, as an array of `dtype` and as a list."""
    items = np.array(ids, dtype=object)
    items.flat[2] = value
    return items.astype(dtype), items.tolist()


@pytest.mark.parametrize("value, dtype", BAD, ids=value_ids(BAD))
@pytest.mark.parametrize("entry", ENTRIES)
def test_values_that_are_no_id_are_refused_naming_the_argument(net, tmp_path, entry, value, dtype):
    who, what, ids, call = ENTRIES[entry]
    a, bad = placed(ids, value, dtype)
    where = "[2]" if a.ndim == 1 else "[1, 0]"
    message = f"{who}: {what}{where} is {str(a.flat[2])}, not a whole number from 0 to 4294967295"
    with pytest.raises(TypeError) as e:
        call(net, a, tmp_path)
    assert str(e.value) == message
    # a Python list with the value fails alike
    with pytest.raises(TypeError) as e:
        call(net, bad, tmp_path)
    if who in BUILDERS:
        assert str(e.value).startswith(f"{who}: {what}{where} is ")


# (value, dtype): values that a cast to float64 would change
EXACT = [(np.longdouble(2) + np.longdouble(2) ** -60, np.longdouble), (2**53 + 1, np.int64),
         (2**64 - 1, np.uint64), (2**40 + 1, np.int64), (3, np.longdouble), (3, np.uint32)]


@pytest.mark.parametrize("value, dtype", EXACT, ids=value_ids(EXACT))
@pytest.mark.parametrize("entry", ENTRIES)
def test_the_other_byte_order_reads_as_the_machines(net, tmp_path, entry, value, dtype):
    # An array from another machine's file is read in its own dtype, as the
    # machine's order is: a long double's fraction too small for a double is
    # seen, a large integer is shown as it is.
    call = ENTRIES[entry][3]
    native, _ = placed(ENTRIES[entry][2], value, dtype)
    swapped = native.astype(native.dtype.newbyteorder("S"))
    assert not swapped.dtype.isnative
    assert outcome(lambda: call(net, swapped, tmp_path)) == outcome(lambda: call(net, native, tmp_path))


@pytest.mark.parametrize("cls, field, ids", SETTERS)
def test_a_refused_assignment_keeps_the_value(cls, field, ids):
    cfg = getattr(tv, cls)()
    setattr(cfg, field, ids)
    before = getattr(cfg, field)
    assert before == [tuple(p) for p in ids] if isinstance(ids[0], list) else ids
    with pytest.raises(TypeError):
        setattr(cfg, field, np.array(ids, dtype=np.float64) + 0.5)
    assert getattr(cfg, field) == before


@pytest.mark.parametrize("call, error", [
    # a bad value is a conversion error: reported before lengths and shapes
    (lambda: tv.Graph.from_coo(2, np.array([0, -1]), [1], [1.0, 1.0]), TypeError),
    (lambda: tv.Graph([[0, 1]], np.array([-1]), [1.0]), TypeError),
    (lambda: tv.Graph.from_coo(2, [[0]], np.array([0.5]), [1.0]), TypeError),
    # a negative source is refused as a value, not wrapped into an id beyond num_nodes
    (lambda: tv.Graph.from_coo(2, np.array([-1]), [0], [1.0]), TypeError),
    # shapes other than a list's still match no signature
    (lambda: tv.CHQuery(tv.build_ch(tv.make_grid_graph(2, 2))).distance_matrix(np.zeros((1, 1)), [0]), TypeError),
    (lambda: tv.ScenarioConfig().__setattr__("blocked_edges", np.zeros((2, 3))), TypeError),
    # text and objects NumPy cannot read as numbers match no signature either
    (lambda: tv.Graph.from_coo(2, np.array(["0", "x"]), [1, 1], [1.0, 1.0]), TypeError),
], ids=["from_coo_before_lengths", "Graph_before_dimensions", "from_coo_targets_before_dimensions",
        "negative_source", "two_dimensional_origins", "three_column_pairs", "text"])
def test_order_and_shapes(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("pairs", [np.zeros((0, 2)), np.array([]), np.zeros((0, 2), np.int64)])
def test_empty_pair_arrays_are_empty_lists(net, pairs):
    g, ch, idx = net
    assert tv.batch_fragility(ch, idx, g, pairs) == []


def items(a):
    """The list of an array's items, a row's items listed too."""
    return [list(row) if np.ndim(row) else row for row in a]


@pytest.mark.parametrize("dtype", [np.int64, np.uint32, np.float64, np.float32, np.longdouble, ">f8", bool])
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_masked_entry_is_refused_naming_its_position(net, tmp_path, entry, dtype):
    who, what, ids, call = ENTRIES[entry]
    mask = np.zeros(np.shape(ids), bool)
    mask.flat[2] = True
    a = np.ma.masked_array(np.array(ids).astype(dtype), mask=mask)  # the value under the mask is an id
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's: a masked entry it makes a number of becomes NaN
        from_array, from_items = outcome(lambda: call(net, a, tmp_path)), outcome(lambda: call(net, items(a), tmp_path))
    where = "[2]" if a.ndim == 1 else "[1, 0]"
    # Lists of ids name the masked entry; the builders' arrays take what NumPy makes of their items.
    shown = "nan, not a whole number from 0" if who in BUILDERS else "masked, not an int from 0"
    assert from_array == ["error", "TypeError", f"{who}: {what}{where} is {shown} to 4294967295"]
    # The entries before it are values of an array of ids, whole floats and
    # bools among them, where a list of ids takes ints alone: the list of the
    # items fails alike where they are ints.
    if who in BUILDERS or a.dtype.kind in "iu":
        assert from_items == from_array


@pytest.mark.parametrize("value, dtype", [(0.7, np.float64), (math.nan, np.float32), (2**32, np.float64)],
                         ids=value_ids([(0.7, np.float64), (math.nan, np.float32), (2**32, np.float64)]))
@pytest.mark.parametrize("entry", [e for e, (who, _, ids, _) in ENTRIES.items()
                                   if who not in BUILDERS and np.size(ids) > 3])
def test_a_masked_array_refuses_a_value_before_its_masked_entry_as_the_array_does(net, tmp_path, entry, value,
                                                                                  dtype):
    who, what, ids, call = ENTRIES[entry]
    a, _ = placed(ids, value, dtype)
    mask = np.zeros(a.shape, bool)
    mask.flat[3] = True
    plain = outcome(lambda: call(net, a, tmp_path))
    assert plain[:2] == ["error", "TypeError"] and "not a whole number" in plain[2]
    assert outcome(lambda: call(net, np.ma.masked_array(a, mask=mask), tmp_path)) == plain


class Plain(np.ndarray):
    """A subclass that changes nothing."""


class Shifted(np.ndarray):
    """A subclass whose items are one above the values in its buffer."""

    def __getitem__(self, index):
        item = super().__getitem__(index)
        return item if isinstance(item, np.ndarray) else item + 1


class ShiftedMasked(np.ma.MaskedArray):
    """A masked array whose items are one above the values in its data."""

    def __getitem__(self, index):
        item = super().__getitem__(index)
        return item if isinstance(item, np.ndarray) else item + 1


def memmap(a, tmp_path):
    m = np.memmap(tmp_path / "ids.bin", dtype=a.dtype, mode="w+", shape=a.shape)
    m[...] = a
    return m


# (name, the array made of the ids as int64)
SUBCLASSES = [
    ("masked-none", lambda a, tmp: np.ma.masked_array(a)),
    ("masked-all-false", lambda a, tmp: np.ma.masked_array(a, mask=np.zeros(a.shape, bool))),
    # nothing masked, but items other than the data: read as the items all the same
    ("masked-over-shifted", lambda a, tmp: np.ma.masked_array(a.view(Shifted))),
    ("masked-subclass-shifted", lambda a, tmp: np.ma.masked_array(a).view(ShiftedMasked)),
    ("plain-subclass", lambda a, tmp: a.view(Plain)),
    ("memmap", memmap),
    ("shifted-items", lambda a, tmp: a.view(Shifted)),
]


@pytest.mark.parametrize("make", [s[1] for s in SUBCLASSES], ids=[s[0] for s in SUBCLASSES])
@pytest.mark.parametrize("entry", [e for e, (_, _, ids, _) in ENTRIES.items() if not isinstance(ids[0], list)])
def test_a_subclass_reads_as_its_items(net, tmp_path, entry, make):
    # A memmap's items are its buffer's values, which it is read from.
    who, what, ids, call = ENTRIES[entry]
    a = make(np.array(ids, dtype=np.int64), tmp_path)
    assert outcome(lambda: call(net, a, tmp_path)) == outcome(lambda: call(net, list(a), tmp_path))
    if list(a) == ids:
        assert outcome(lambda: call(net, a, tmp_path)) == outcome(lambda: call(net, ids, tmp_path))


@pytest.mark.parametrize("cls, field, ids, view", [
    *[(*s, lambda a: a.view(Plain)) for s in SETTERS],
    # a matrix's items are 1 x 2 matrices, but its values are its buffer's, which it is read from
    *[(*s, np.asmatrix) for s in SETTERS if isinstance(s[2][0], list)],
])
@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")  # NumPy's, on making a matrix
def test_a_subclass_of_pairs_reads_as_its_items(cls, field, ids, view):
    cfg = getattr(tv, cls)()
    setattr(cfg, field, view(np.array(ids, dtype=np.int64)))
    assert getattr(cfg, field) == ([tuple(p) for p in ids] if isinstance(ids[0], list) else ids)


class Sneaky:
    """An id whose `dtype`, which NumPy looks up to tell whether it is
    complex, puts a complex number first in the array holding it."""

    def __init__(self, holder, value):
        self.holder, self.value = holder, value

    @property
    def dtype(self):
        self.holder[0] = 1 + 5j
        raise AttributeError("dtype")

    def __float__(self):
        return float(self.value)


@pytest.mark.parametrize("entry", [e for e, (who, _, _, _) in ENTRIES.items() if who in BUILDERS])
def test_an_object_array_changed_while_read_gives_what_it_held(net, tmp_path, entry):
    # The builders' arrays of Python objects are looked at for complex numbers
    # and then cast: both look at the array as it was when the read began.
    who, what, ids, call = ENTRIES[entry]
    a = np.array(ids, dtype=object)
    a[-1] = Sneaky(a, ids[-1])
    assert call(net, a, tmp_path) == call(net, ids, tmp_path)
    assert a[0] == 1 + 5j


RACE = """
import json, re, threading, time
import numpy as np
import _tovrin as tv

def kept(obj, name, value):
    setattr(obj, name, value)
    return np.array(getattr(obj, name)).ravel().tolist()

READERS = {
    "ids": lambda a: kept(tv.ReducedGraphConfig(), "precomputed_centrals", a),
    "pairs": lambda a: kept(tv.ScenarioConfig(), "blocked_edges", a.reshape(-1, 2)),
    "Graph.from_coo": lambda a: tv.Graph.from_coo(8, a, a, np.ones(len(a))).to_coo()[0].tolist(),
    "numbers": lambda a: kept(tv.EdgeCategoryLabels(), "categories", a),
}

def race(read, good, bad):
    a = good.copy()
    stop = []
    # A ufunc writes each value whole; a copy (np.copyto) may go byte by byte
    # (the sanitizers' memmove does), and the array would then hold torn values.
    def write():
        while not stop:
            np.add(bad, 0, out=a)
            np.add(good, 0, out=a)
    writer = threading.Thread(target=write)
    writer.start()
    accepted, strays, shown = 0, set(), set()
    end = time.monotonic() + SECONDS
    try:
        while time.monotonic() < end:
            try:
                held = read(a)
            except TypeError as e:
                shown.add(re.search(r"\\] is (.*), not ", str(e)).group(1))
            else:
                accepted += 1
                strays |= set(held) - {7}
    finally:
        stop.append(True)
        writer.join()
    return [accepted, sorted(map(str, strays)), sorted(shown)]

out = {}
for reader, dtype, bad in CASES:
    good = np.full(100_000, 7, dtype)
    out[f"{reader} {np.dtype(dtype).name} {bad}"] = race(READERS[reader], good, np.full(good.shape, bad, dtype))
print(json.dumps(out))
"""

# (reader, dtype, the value that is no id or out of range, how the refusal shows it)
RACE_CASES = [
    ("ids", "int64", 2**40, "1099511627776"),
    ("ids", "float64", 0.5, "0.5"),
    ("ids", "uint32", 2**32 - 1, None),  # every value an id: all reads accepted
    ("pairs", "int64", -1, "-1"),
    ("Graph.from_coo", "int64", 2**40, "1099511627776"),
    ("numbers", "int64", 300, "np.int64(300)"),
]


@pytest.fixture(scope="module")
def races():
    cases = [c[:3] for c in RACE_CASES]
    proc = run_isolated(f"SECONDS = 0.3\nCASES = {cases!r}\n" + RACE, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("reader, dtype, bad, shown", RACE_CASES, ids=[f"{c[0]}-{c[1]}" for c in RACE_CASES])
def test_a_read_while_another_thread_writes_holds_only_values_the_array_held(races, reader, dtype, bad, shown):
    # Another thread writes all-7 and all-`bad` arrays into the one read, value
    # by value, with NumPy letting go of the interpreter lock: an accepted read
    # holds only 7s (and `bad` where it is a value), a refusal names `bad`.
    accepted, strays, refusals = races[f"{reader} {dtype} {bad}"]
    assert strays == ([] if shown else [str(bad)] * bool(strays))
    assert refusals in ([], [shown])


MASK_RACE = """
import json, math, sys, threading, time
import numpy as np
import _tovrin as tv

sys.setswitchinterval(1e-6)  # the threads take turns as often as they can

def kept(obj, name, value):
    setattr(obj, name, value)
    return np.array(getattr(obj, name)).ravel().tolist()

def coo(g, i):
    return g.to_coo()[i].tolist()

READERS = {
    "ids": lambda x: kept(tv.ReducedGraphConfig(), "precomputed_centrals", x),
    "pairs": lambda x: kept(tv.ScenarioConfig(), "blocked_edges", x),
    "numbers": lambda x: kept(tv.EdgeCategoryLabels(), "categories", x),
    "floats": lambda x: kept(tv.SamplerConfig(), "weights", x),
    "Graph.from_coo sources": lambda x: coo(tv.Graph.from_coo(8, x, np.zeros(len(x), int), np.ones(len(x))), 0),
    "Graph.from_coo weights": lambda x: coo(tv.Graph.from_coo(8, np.zeros(len(x), int), np.zeros(len(x), int), x), 2),
}

def race(read, shape, dtype):
    good, bad = np.full(shape, 7, dtype), np.full(shape, 5, dtype)
    x = np.ma.masked_array(good.copy())  # no mask yet: the writer's first one grows it
    data = x.data
    stop = []
    # The writer masks every entry, writes 5s under the mask and 7s back, and
    # clears the mask: unmasked, the array holds 7s. A ufunc writes each value
    # whole (NumPy lets go of the interpreter lock while it does).
    def write():
        while not stop:
            x[...] = np.ma.masked
            np.add(bad, 0, out=data)
            np.add(good, 0, out=data)
            x.mask = False
    writer = threading.Thread(target=write)
    writer.start()
    accepted, strays, refusals = 0, set(), set()
    end = time.monotonic() + SECONDS
    try:
        while time.monotonic() < end:
            try:
                held = read(x)
            except (TypeError, ValueError) as e:
                refusals.add(type(e).__name__ + ": " + str(e).split("[")[0].split("(got")[0])
            else:
                accepted += 1
                strays |= {v for v in held if v != 7 and not math.isnan(v)}
    finally:
        stop.append(True)
        writer.join()
    return [accepted, sorted(strays), sorted(refusals)]

out = {}
for reader, shape, dtype in CASES:
    out[reader] = race(READERS[reader], tuple(shape), dtype)
print(json.dumps(out))
"""

SIZE = 1000
# (reader, shape, dtype, the refusals a read of masked entries may give)
MASK_RACE_CASES = [
    ("ids", [SIZE], "int64", ["TypeError: ReducedGraphConfig: precomputed_centrals"]),
    ("pairs", [SIZE // 2, 2], "int64", ["TypeError: ScenarioConfig: blocked_edges"]),
    ("numbers", [SIZE], "int64", ["TypeError: EdgeCategoryLabels: categories"]),
    ("floats", [SIZE], "float64", []),  # a masked entry is a NaN
    ("Graph.from_coo sources", [SIZE], "int64", ["TypeError: Graph.from_coo: sources"]),
    ("Graph.from_coo weights", [SIZE], "float64",
     ["ValueError: Graph.from_coo: edge weights must be non-negative and not NaN "]),
]


@pytest.fixture(scope="module")
def mask_races():
    cases = [c[:3] for c in MASK_RACE_CASES]
    proc = run_isolated(f"SECONDS = 1.0\nCASES = {cases!r}\n" + MASK_RACE, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("reader, shape, dtype, refusals", MASK_RACE_CASES, ids=[c[0] for c in MASK_RACE_CASES])
def test_a_read_while_another_thread_masks_entries_never_takes_a_masked_value(mask_races, reader, shape, dtype,
                                                                               refusals):
    # Another thread masks a masked array read from its data, writes under the
    # mask and clears it again: a read takes only the 7s it holds unmasked (or
    # NaN for a masked float), or refuses a masked entry, never the 5s beneath.
    accepted, strays, refused = mask_races[reader]
    assert strays == []
    assert set(refused) <= set(refusals)
