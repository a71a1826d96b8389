"""Lists of floats and of small integers given as NumPy arrays. An array is
read from its buffer, but takes and refuses exactly what the list of its own
items (NumPy scalars, read one at a time) does, with the same values and the
same refusal naming the call, the argument and the position, whatever the
dtype, byte order, stride or shape. Both reads run in one fresh interpreter,
since a reader that walked a buffer wrongly could crash."""

import json
import os
import re
import textwrap

import pytest

from conftest import run_isolated

# (name, code that makes the array `a`)
ARRAYS = [
    ("float64", "np.array([0.5, 1.0, 2.25])"),
    ("float64-specials", "np.array([-0.0, np.inf, -np.inf, np.nan, 1e308, 5e-324])"),
    ("float32", "np.array([0.1, 3.5, 255.0], dtype=np.float32)"),
    ("float16", "np.array([0.1, 3.5, 255.0, np.inf], dtype=np.float16)"),
    ("longdouble", "np.array([1, 2, 3], dtype=np.longdouble) / 3"),
    ("big-endian-float64", "np.array([0.5, 200.0, 7.0], dtype='>f8')"),
    ("int64", "np.array([0, 7, 255], dtype=np.int64)"),
    ("int64-out-of-range", "np.array([1, 300, -1], dtype=np.int64)"),
    ("int64-negative", "np.array([4, -9223372036854775808], dtype=np.int64)"),
    ("uint64-huge", "np.array([3, 2**64 - 1, 2**53 + 1], dtype=np.uint64)"),
    ("int32", "np.array([5, 255, 0], dtype=np.int32)"),
    ("uint8", "np.arange(256, dtype=np.uint8)"),
    ("int8-negative", "np.array([3, -2], dtype=np.int8)"),
    ("uint16", "np.array([65535, 2], dtype=np.uint16)"),
    ("big-endian-int16", "np.array([3, 256, 7], dtype='>i2')"),
    ("big-endian-uint32", "np.array([3, 250, 7], dtype='>u4')"),
    ("bool", "np.array([True, False, True])"),
    ("bool-view-of-other-bytes", "np.array([0, 1, 2, 255], dtype=np.uint8).view(np.bool_)"),
    ("strided", "np.arange(12, dtype=np.int64)[::3]"),
    ("reversed", "np.linspace(0.0, 1.0, 5)[::-1]"),
    ("strided-float32", "np.arange(10, dtype=np.float32)[1::4]"),
    ("unaligned", "np.frombuffer(b'x' + np.array([1.5, 2.5]).tobytes(), dtype=np.float64, offset=1)"),
    ("read-only", "np.frombuffer(np.array([1, 2, 3], dtype=np.int16).tobytes(), dtype=np.int16)"),
    ("empty", "np.zeros(0)"),
    ("empty-complex", "np.zeros(0, dtype=complex)"),
    ("complex", "np.array([1 + 0j, 2 + 0j])"),
    ("object", "np.array([1, 2.5, 3], dtype=object)"),
    ("timedelta", "np.array([1, 2], dtype='m8[s]')"),
    ("text", "np.array(['1', '2'])"),
    ("two-dimensional", "np.ones((2, 2))"),
    ("zero-dimensional", "np.array(2.0)"),
    ("masked", "np.ma.masked_array([0.5, 0.25, 3.0], mask=[False, True, False])"),
    ("masked-integers", "np.ma.masked_array([1, 2, 3], mask=[False, True, False])"),
    ("masked-nothing", "np.ma.masked_array([0.5, 0.25, 3.0])"),
    ("masked-integers-nothing", "np.ma.masked_array([1, 2, 300], mask=[False, False, False])"),
    ("masked-nothing-over-a-view", "np.ma.masked_array(np.arange(12, dtype=np.int16)[::3].view(Shifted))"),
    ("memmap", "memmap_of(np.array([3, 250, 7], dtype=np.int16))"),
]

# (reader, code that reads `x` and gives what it kept)
READERS = [
    ("confidence_from_array", "list(tv.confidence_from_array(x).scores)"),
    ("SamplerConfig.weights", "kept(tv.SamplerConfig(), 'weights', x)"),
    ("StochasticFragilityConfig.exceedance_thresholds",
     "kept(tv.StochasticFragilityConfig(), 'exceedance_thresholds', x)"),
    ("EdgeCategoryLabels.categories", "kept(tv.EdgeCategoryLabels(), 'categories', x)"),
]

SCRIPT = """
import json, tempfile, warnings
import numpy as np
import _tovrin as tv

class Shifted(np.ndarray):
    # items one above the values in its buffer
    def __getitem__(self, index):
        item = super().__getitem__(index)
        return item if isinstance(item, np.ndarray) else item + 1

def memmap_of(a):
    m = np.memmap(tempfile.TemporaryFile(), dtype=a.dtype, mode="w+", shape=a.shape)
    m[...] = a
    return m

def kept(obj, name, value):
    setattr(obj, name, value)
    return list(getattr(obj, name))

def outcome(read, x):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ["value", [repr(v) for v in read(x)]]  # repr: NaN and -0.0 compare
        except Exception as e:
            # pybind11's refusal shows the value given, an array or a list
            result = ["error", type(e).__name__, str(e).split("Invoked with")[0]]
    return result + [sorted({w.category.__name__ for w in caught})]

out = {}
for name, make in ARRAYS:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        a = eval(make)
    for reader, code in READERS:
        read = eval("lambda x: " + code)
        items = list(a) if a.ndim else a  # a 0-d array has no items: it is its own oracle
        out[name + " " + reader] = [outcome(read, a), outcome(read, items)]
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def outcomes():
    code = f"ARRAYS = {ARRAYS!r}\nREADERS = {READERS!r}\n" + textwrap.dedent(SCRIPT)
    proc = run_isolated(code, timeout=300)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("reader", [r[0] for r in READERS])
@pytest.mark.parametrize("array", [a[0] for a in ARRAYS])
def test_an_array_reads_as_the_list_of_its_items(outcomes, array, reader):
    from_array, from_items = outcomes[array + " " + reader]
    assert from_array == from_items


@pytest.mark.parametrize("reader, array, expected", [
    ("EdgeCategoryLabels.categories", "int64-out-of-range",
     ["error", "TypeError", "EdgeCategoryLabels: categories[1] is np.int64(300), not an int from 0 to 255", []]),
    ("EdgeCategoryLabels.categories", "big-endian-int16",
     ["error", "TypeError", "EdgeCategoryLabels: categories[1] is np.int16(256), not an int from 0 to 255", []]),
    ("EdgeCategoryLabels.categories", "float64",
     ["error", "TypeError", "EdgeCategoryLabels: categories[0] is np.float64(0.5), not an int from 0 to 255", []]),
    ("EdgeCategoryLabels.categories", "strided", ["value", ["0", "3", "6", "9"], []]),
    ("SamplerConfig.weights", "uint64-huge",
     ["value", ["3.0", "1.8446744073709552e+19", "9007199254740992.0"], []]),
    ("SamplerConfig.weights", "bool-view-of-other-bytes", ["value", ["0.0", "1.0", "1.0", "1.0"], []]),
    ("SamplerConfig.weights", "float16", ["value", ["0.0999755859375", "3.5", "255.0", "inf"], []]),
    ("confidence_from_array", "unaligned", ["value", ["1.5", "2.5"], []]),
])
def test_array_values_and_refusals(outcomes, reader, array, expected):
    # The values and refusals themselves, worked out by hand.
    assert outcomes[array + " " + reader][0] == expected


# (reader, code that reads `x`, the dtypes it takes): every kind of reader of
# an array, each given arrays that it casts (a byte order not the machine's,
# half floats) or copies.
CAST_READERS = [
    ("SamplerConfig.weights", "kept(tv.SamplerConfig(), 'weights', x)", ["<f2", ">f8", ">i8", "<i8"]),
    ("EdgeCategoryLabels.categories", "kept(tv.EdgeCategoryLabels(), 'categories', x)", [">i8", "<i8"]),
    ("ReducedGraphConfig.precomputed_centrals", "kept(tv.ReducedGraphConfig(), 'precomputed_centrals', x)",
     ["<f2", ">f8", ">i8", "<i8"]),
    ("ScenarioConfig.blocked_edges", "kept(tv.ScenarioConfig(), 'blocked_edges', x.reshape(-1, 2))",
     ["<f2", ">f8", ">i8", "<i8"]),
    ("Graph.from_coo", "tv.Graph.from_coo(4, x, x, x)", ["<f2", ">f8", ">i8", "<i8"]),
    ("Graph weights", "tv.Graph([0, 1], [0], x)", ["<f2", ">f8", ">i8"]),
    ("network_disruption", "tv.network_disruption(tv.make_grid_graph(2, 2), x)", ["<f2", ">f8", ">i8"]),
]

CAST_SCRIPT = """
import json, os, resource
import numpy as np
import _tovrin as tv

# Address space short of the terabytes asked for, so that they are refused
# even where the kernel would promise any amount (vm.overcommit_memory = 1).
# The sanitizers' shadow memory needs more, and their allocator refuses the
# terabytes itself.
if not os.environ.get("TOVRIN_SANITIZED"):
    resource.setrlimit(resource.RLIMIT_AS, (2**40, 2**40))

def kept(obj, name, value):
    setattr(obj, name, value)
    return list(getattr(obj, name))

out = {}
for reader, code, dtypes in READERS:
    for dtype in dtypes:
        # 2**40 values read from one: a view that costs nothing, whose cast or
        # copy cannot be allocated
        x = np.broadcast_to(np.array(1, dtype), (2**40,))
        try:
            eval(code)
            out[dtype] = ["value"]
        except BaseException as e:
            out[dtype] = ["error", type(e).__name__, str(e)]
print(json.dumps(out))
"""


# AddressSanitizer's operator new cannot throw std::bad_alloc: it reports an
# allocation it cannot make and aborts. Under the sanitizers that report, and
# no other end, stands for the MemoryError.
SANITIZED = bool(os.environ.get("TOVRIN_SANITIZED"))
NEW_FAILED = re.compile(r"SUMMARY: AddressSanitizer: out-of-memory \S+ in operator new")


@pytest.mark.parametrize("reader", CAST_READERS, ids=[r[0] for r in CAST_READERS])
def test_an_array_too_large_to_cast_or_copy_raises_memory_error(reader):
    # One interpreter per reader, since a reader that used a failed cast
    # would crash; one per dtype under the sanitizers, which end it at the
    # first allocation that fails in operator new.
    name, code, dtypes = reader
    for some in [[d] for d in dtypes] if SANITIZED else [dtypes]:
        proc = run_isolated(f"READERS = {[(name, code, some)]!r}\n" + textwrap.dedent(CAST_SCRIPT), timeout=300)
        if SANITIZED and proc.returncode != 0 and NEW_FAILED.search(proc.stderr):
            continue
        assert proc.returncode == 0, proc.stderr[-3000:]
        for dtype, result in json.loads(proc.stdout.strip().splitlines()[-1]).items():
            assert result[:2] == ["error", "MemoryError"], (dtype, result)


# (argument, call of the array `x`, 4 or 4 x 2 floats, with the last entry masked)
MASKED_FLOAT_ARGUMENTS = [
    ("Graph weights", "tv.Graph([0, 1, 2, 3, 4], [1, 2, 3, 0], x)", (4,)),
    ("Graph.from_coo weights", "tv.Graph.from_coo(4, [0, 1, 2, 3], [1, 2, 3, 0], x)", (4,)),
    ("Graph.from_coo coords", "tv.Graph.from_coo(4, [0, 1], [1, 2], [1.0, 1.0], x).node_coordinates()", (4, 2)),
    ("graph_from_endpoints src_coords", "graph(tv.graph_from_endpoints(x, POINTS + 1, np.ones(4), 6, True))", (4, 2)),
    ("graph_from_endpoints tgt_coords", "graph(tv.graph_from_endpoints(POINTS + 1, x, np.ones(4), 6, True))", (4, 2)),
    ("graph_from_endpoints weights", "graph(tv.graph_from_endpoints(POINTS, POINTS + 1, x, 6, True))", (4,)),
    ("network_disruption", "vars_of(tv.network_disruption(tv.Graph.from_coo(4, [0, 1, 2, 3], [1, 2, 3, 0],"
                           " [1.0] * 4), x))", (4,)),
    ("failure_sequence_from_probabilities", "tv.failure_sequence_from_probabilities(x, 4, 2, 1, False)", (4,)),
]

# What the calls of the array arguments use.
ARGUMENT_HELPERS = """
import json, warnings
import numpy as np
import _tovrin as tv

POINTS = np.array([[49.6, 6.1], [49.7, 6.2], [49.8, 6.3], [49.9, 6.4]])

def graph(g):
    return [repr(np.asarray(a).tolist()) for a in g.to_coo()]

def vars_of(record):
    return {k: repr(getattr(record, k)) for k in dir(record) if not k.startswith("_")}

def outcome(x):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # NumPy's: a masked entry it makes a number of becomes NaN
            return ["value", repr(eval(CODE))]
    except Exception as e:
        return ["error", type(e).__name__, str(e)]

def valid_data(argument):
    # values the call of `argument` takes
    return {"offsets": np.array([0, 1, 2, 3, 3]), "probabilities": np.array([0.5, 0.25, 0.75, 0.125]),
            "coords": POINTS, "edges": np.array([[0, 1], [2, 3]])}.get(argument.split()[-1].split("_")[-1],
                                                                        np.array([0, 1, 2, 3]))
"""

MASKED_FLOAT_SCRIPT = ARGUMENT_HELPERS + """
data = POINTS.copy() if len(SHAPE) == 2 else np.array([0.5, 0.25, 0.75, 0.125])
mask = np.zeros(SHAPE, bool)
mask[-1] = True
hidden = data.copy()
hidden[-1] = np.nan
print(json.dumps([outcome(np.ma.masked_array(data, mask=mask)), outcome(hidden), outcome(data)]))
"""


@pytest.mark.parametrize("argument, code, shape", MASKED_FLOAT_ARGUMENTS, ids=[a[0] for a in MASKED_FLOAT_ARGUMENTS])
def test_a_masked_float_is_never_read_from_under_the_mask(argument, code, shape):
    # An array of floats given as a masked array is read as its items, and
    # NumPy makes a masked item a NaN: the call gives what it gives for a NaN
    # there, not what it gives for the value the mask hides.
    proc = run_isolated(f"CODE = {code!r}\nSHAPE = {shape!r}\n" + textwrap.dedent(MASKED_FLOAT_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    masked, with_nan, unmasked = json.loads(proc.stdout.strip().splitlines()[-1])
    assert masked == with_nan
    assert masked != unmasked


# (argument, call of the array `x`): every array argument of numbers
ARRAY_ARGUMENTS = [
    *[(name, code) for name, code, _ in MASKED_FLOAT_ARGUMENTS],
    ("Graph offsets", "tv.Graph(x, [1, 2, 3], [1.0, 1.0, 1.0])"),
    ("Graph targets", "tv.Graph([0, 1, 2, 3, 4], x, [1.0] * 4)"),
    ("Graph.from_coo sources", "tv.Graph.from_coo(4, x, [1, 2, 3, 0], [1.0] * 4)"),
    ("Graph.from_coo targets", "tv.Graph.from_coo(4, [1, 2, 3, 0], x, [1.0] * 4)"),
]

UNREADABLE_SCRIPT = ARGUMENT_HELPERS + """
class NoIteration(np.ma.MaskedArray):
    def __iter__(self):
        raise LookupError("no items")

class NoItem(np.ma.MaskedArray):
    def __getitem__(self, index):
        raise LookupError("no item")

class StopsMidway(np.ma.MaskedArray):
    def __iter__(self):
        yield np.ma.MaskedArray.__getitem__(self, 0)
        raise LookupError("no more items")

class ResizedMidway(np.ma.MaskedArray):
    def __iter__(self):
        yield np.ma.MaskedArray.__getitem__(self, 0)
        self.resize(8)  # a masked array refuses

data = valid_data(ARGUMENT)  # read from the buffer, they give a value
mask = np.zeros(data.shape, bool)
mask[1] = True
out = {"buffer": outcome(data)[0]}
try:
    np.ma.masked_array(data).resize(8)
except ValueError as e:
    out["resize"] = ["error", "ValueError", str(e)]  # NumPy's words
for cls in (NoIteration, NoItem, StopsMidway, ResizedMidway):
    out[cls.__name__] = outcome(np.ma.masked_array(data, mask=mask).view(cls))
print(json.dumps(out))
"""


@pytest.mark.parametrize("argument, code", ARRAY_ARGUMENTS, ids=[a[0] for a in ARRAY_ARGUMENTS])
def test_an_array_whose_items_cannot_be_had_fails_the_call(argument, code):
    # A subclass is read as its items; when they cannot be had, the call
    # raises the error that said so instead of reading the buffer, which
    # holds what the mask hides.
    proc = run_isolated(f"CODE = {code!r}\nARGUMENT = {argument!r}\n" + textwrap.dedent(UNREADABLE_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    resize_error = out.pop("resize")
    assert resize_error[:2] == ["error", "ValueError"]
    assert out == {
        "buffer": "value",
        "NoIteration": ["error", "LookupError", "no items"],
        "NoItem": ["error", "LookupError", "no item"],
        "StopsMidway": ["error", "LookupError", "no more items"],
        "ResizedMidway": resize_error,
    }


# Where a masked value sits in an argument given as a plain list or on its own:
# (placement, arguments it is tried at). A masked row beside plain rows, a 0-d
# masked entry of a list, a masked array as the one row of a list, and a 0-d
# masked array as the whole argument, where the argument takes that shape.
TAKE_ANY_SHAPE = ["network_disruption", "failure_sequence_from_probabilities", "Graph offsets", "Graph targets",
                  "Graph.from_coo sources", "Graph.from_coo targets"]
PLACEMENTS = [
    ("masked row in a list", [a for a, _ in ARRAY_ARGUMENTS if a.endswith("coords")]),
    ("0-d masked entry in a list", [a for a, _ in ARRAY_ARGUMENTS if not a.endswith("coords")]),
    ("masked array as a list's row", TAKE_ANY_SHAPE),
    ("0-d masked array", [a for a in TAKE_ANY_SHAPE if a != "network_disruption"] + ["network_disruption of one arc"]),
]
CALLS = {**dict(ARRAY_ARGUMENTS), "network_disruption of one arc":
         "vars_of(tv.network_disruption(tv.Graph.from_coo(2, [0], [1], [1.0]), x))"}

PLACED_SCRIPT = ARGUMENT_HELPERS + """
def placed(data, entry):
    # the argument with `entry` standing for data[1]
    if PLACEMENT == "masked row in a list":
        rows = [list(row) for row in data]
        rows[1] = entry(data[1], [False, True])
        return rows
    if PLACEMENT == "0-d masked entry in a list":
        items = list(data)
        items[1] = entry(data[1], True)
        return items
    if PLACEMENT == "masked array as a list's row":
        return [entry(data, [i == 1 for i in range(len(data))])]
    return entry(data[1], True)

def masked(value, mask):
    return np.ma.masked_array(value, mask=mask)

def hidden(value, mask):
    # what a masked value reads as: NaN where it is masked
    return np.where(mask, np.nan, value) if np.ndim(value) else np.float64(np.nan)

def plain(value, mask):
    return value

data = valid_data(ARGUMENT)
print(json.dumps([outcome(placed(data, entry)) for entry in (masked, hidden, plain)]))
"""


@pytest.mark.parametrize("placement, argument",
                         [(p, a) for p, arguments in PLACEMENTS for a in arguments],
                         ids=[f"{p}-{a}" for p, arguments in PLACEMENTS for a in arguments])
def test_a_masked_value_at_any_depth_is_never_read_from_under_the_mask(placement, argument):
    # NumPy reads an array inside a list, and a 0-d array, from its buffer: a
    # masked one is read as its items instead, its masked entry as the NaN
    # NumPy makes of np.ma.masked, as in a masked array given on its own.
    proc = run_isolated(f"CODE = {CALLS[argument]!r}\nARGUMENT = {argument!r}\nPLACEMENT = {placement!r}\n" +
                        textwrap.dedent(PLACED_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    masked, with_nan, unmasked = json.loads(proc.stdout.strip().splitlines()[-1])
    assert masked == with_nan
    assert masked != unmasked


# The call and argument each array argument's refusals name.
NAMED = {
    "Graph weights": "Graph: weights", "Graph.from_coo weights": "Graph.from_coo: weights",
    "Graph.from_coo coords": "Graph.from_coo: coords", "graph_from_endpoints src_coords":
    "graph_from_endpoints: src_coords", "graph_from_endpoints tgt_coords": "graph_from_endpoints: tgt_coords",
    "graph_from_endpoints weights": "graph_from_endpoints: weights", "network_disruption":
    "network_disruption: failure_round", "failure_sequence_from_probabilities":
    "failure_sequence_from_probabilities: edge_probabilities", "Graph offsets": "Graph: offsets",
    "Graph targets": "Graph: targets", "Graph.from_coo sources": "Graph.from_coo: sources",
    "Graph.from_coo targets": "Graph.from_coo: targets",
}

WALK_SCRIPT = ARGUMENT_HELPERS + """
class Emptying(np.ma.MaskedArray):
    # reading an item of it empties the list that holds it
    def __getitem__(self, index):
        held.clear()
        return super().__getitem__(index)

class Number:
    # a number whose __float__ first runs `act`
    def __init__(self, value, act):
        self.value, self.act = float(value), act
    def __float__(self):
        self.act()
        return self.value

# What changes the list: code run by reading a subclass in it, or by NumPy's
# read of an entry (its __float__), which empties or fills the list or
# empties the row holding the entry.
CHANGES = {
    "emptied by a subclass": lambda entry, row: np.ma.masked_array(entry).view(Emptying),
    "emptied by __float__": lambda entry, row: Number(entry, held.clear),
    "filled by __float__": lambda entry, row: Number(entry, lambda: held.append(held[0])),
    "its row emptied by __float__": lambda entry, row: Number(entry, row.clear),
}

data = valid_data(ARGUMENT)
out = {}
for name, change in CHANGES.items():
    if data.ndim == 1 and name.startswith("its row"):
        continue
    held = [list(row) for row in data] if data.ndim == 2 else list(data)
    if data.ndim == 2 and not name.endswith("subclass"):
        held[1][1] = change(data[1][1], held[1])  # an entry of a row
    else:
        held[1] = change(data[1], None)
    out[name] = outcome(held)
itself = list(data[:1])
itself.append(itself)
itself.append(np.ma.masked_array(data[1], mask=True))
out["holding itself"] = outcome(itself)[:2]
print(json.dumps(out))
"""


@pytest.mark.parametrize("argument, code", ARRAY_ARGUMENTS, ids=[a[0] for a in ARRAY_ARGUMENTS])
def test_a_list_that_changes_size_while_it_is_read_is_refused(argument, code):
    # Reading a subclass inside a list runs its code, and NumPy's read of a
    # list runs its entries' __float__: either may change the list, or a row of
    # it, which raises the RuntimeError naming the call and the argument. A
    # list holding itself is taken apart once, and NumPy refuses it. Under
    # Python's debug allocator, so that a read of freed memory shows.
    allocator = "malloc_debug" if SANITIZED else "debug"
    proc = run_isolated(f"CODE = {code!r}\nARGUMENT = {argument!r}\n" + textwrap.dedent(WALK_SCRIPT), timeout=60,
                        env={"PYTHONMALLOC": allocator})
    assert proc.returncode == 0, proc.stderr[-3000:]
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    assert out.pop("holding itself")[0] == "error"
    changed = ["error", "RuntimeError", f"{NAMED[argument]} changed size while it was read"]
    assert out == {name: changed for name in out}
    assert len(out) == (4 if argument.endswith("coords") else 3)


NOTHING_MASKED_SCRIPT = ARGUMENT_HELPERS + """
class Shifted(np.ndarray):
    # items one above the values in its buffer
    def __getitem__(self, index):
        item = super().__getitem__(index)
        return item if isinstance(item, np.ndarray) else item + 1

def items_of(a):
    return [items_of(row) if np.ndim(row) else row for row in a]

data = valid_data(ARGUMENT)
out = []
for x in (np.ma.masked_array(data), np.ma.masked_array(data, mask=np.zeros(data.shape, bool)),
          np.ma.masked_array(data.view(Shifted))):
    out.append([outcome(x), outcome(items_of(x))])
print(json.dumps(out))
"""


@pytest.mark.parametrize("argument, code", ARRAY_ARGUMENTS, ids=[a[0] for a in ARRAY_ARGUMENTS])
def test_a_masked_array_with_nothing_masked_gives_its_items(argument, code):
    # Read from its data, which holds its items, unless that data is a
    # subclass of its own (here one whose items are one above its buffer).
    proc = run_isolated(f"CODE = {code!r}\nARGUMENT = {argument!r}\n" + textwrap.dedent(NOTHING_MASKED_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    for from_array, from_items in json.loads(proc.stdout.strip().splitlines()[-1]):
        assert from_array == from_items


# Every argument read from an array's buffer: the array arguments above and the
# lists of ids, pairs and numbers, (argument, call of `x`).
BUFFER_ARGUMENTS = ARRAY_ARGUMENTS + [
    ("ReducedGraphConfig.precomputed_centrals", "kept(tv.ReducedGraphConfig(), 'precomputed_centrals', x)"),
    ("ScenarioConfig.blocked_edges", "kept(tv.ScenarioConfig(), 'blocked_edges', x)"),
    ("CHQuery.distance_matrix", "tv.CHQuery(tv.build_ch(tv.make_grid_graph(2, 2))).distance_matrix(x, [0])"),
    ("SamplerConfig.weights", "kept(tv.SamplerConfig(), 'weights', x)"),
    ("EdgeCategoryLabels.categories", "kept(tv.EdgeCategoryLabels(), 'categories', x)"),
    ("confidence_from_array", "list(tv.confidence_from_array(x).scores)"),
]

UNALIGNED_SCRIPT = ARGUMENT_HELPERS + """
def kept(obj, name, value):
    setattr(obj, name, value)
    return list(getattr(obj, name))

def unaligned(a):
    # the same values one byte into a buffer: no element at an address its size divides
    b = np.frombuffer(b"x" + a.tobytes(), a.dtype, offset=1).reshape(a.shape)
    assert not b.flags.aligned
    return b

out = {}
for dtype in ("float64", "int64", "uint32", "int16"):
    a = valid_data(ARGUMENT).astype(dtype)
    out[dtype] = [outcome(unaligned(a)), outcome(a)]
print(json.dumps(out))
"""


@pytest.mark.parametrize("argument, code", BUFFER_ARGUMENTS, ids=[a[0] for a in BUFFER_ARGUMENTS])
def test_an_unaligned_array_reads_as_an_aligned_one(argument, code):
    # NumPy arrays need not be aligned; under the sanitizers a value read
    # from a misaligned address through a typed reference aborts the run.
    proc = run_isolated(f"CODE = {code!r}\nARGUMENT = {argument!r}\n" + textwrap.dedent(UNALIGNED_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    for dtype, (from_unaligned, from_aligned) in json.loads(proc.stdout.strip().splitlines()[-1]).items():
        assert from_unaligned == from_aligned, dtype


# A masked array with nothing masked, read from its data, whose entry the
# caller's own code masks while the call reads it, writing another value
# under the mask: (placement, arguments it is tried at). An entry's __float__
# masks a 0-d masked entry of the same list, or an entry of a masked row of
# the same list, further on.
MASKED_MEANWHILE_PLACEMENTS = [
    ("0-d masked entry in a list", [a for a, _ in ARRAY_ARGUMENTS if not a.endswith("coords")]),
    ("masked row in a list", [a for a, _ in ARRAY_ARGUMENTS if a.endswith("coords")]),
]

MASKED_MEANWHILE_SCRIPT = ARGUMENT_HELPERS + """
class Masking:
    # a number whose __float__ first masks entry `at` of `target` and writes
    # `under` beneath the mask
    def __init__(self, value, target, at, under):
        self.value, self.target, self.at, self.under = float(value), target, at, under
    def __float__(self):
        self.target[self.at] = np.ma.masked
        self.target.data[self.at] = self.under
        return self.value

data = valid_data(ARGUMENT).astype(float)
if data.ndim == 1:
    at, under = (1,), data[0]
    x = np.ma.masked_array(data[1], mask=False)
    held = [Masking(data[0], x, (), under), x, *data[2:]]
else:
    at, under = (1, 1), data[0][1]
    x = np.ma.masked_array(data[1], mask=[False, False])
    held = [[Masking(data[0][0], x, 1, under), data[0][1]], x, *[list(row) for row in data[2:]]]
hidden, planted = data.copy(), data.copy()
hidden[at], planted[at] = np.nan, under
print(json.dumps([outcome(held), outcome(hidden), outcome(planted)]))
"""


@pytest.mark.parametrize("placement, argument",
                         [(p, a) for p, arguments in MASKED_MEANWHILE_PLACEMENTS for a in arguments],
                         ids=[f"{p}-{a}" for p, arguments in MASKED_MEANWHILE_PLACEMENTS for a in arguments])
def test_an_entry_masked_by_an_earlier_entry_is_read_as_masked(placement, argument):
    # NumPy reads the list in order: the entry is masked when its turn comes,
    # so it reads as the NaN a masked entry reads as, never as the value
    # written under the mask.
    proc = run_isolated(f"CODE = {CALLS[argument]!r}\nARGUMENT = {argument!r}\n" +
                        textwrap.dedent(MASKED_MEANWHILE_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    masked, with_nan, planted = json.loads(proc.stdout.strip().splitlines()[-1])
    assert masked == with_nan
    assert with_nan != planted


# (argument, its valid values, a call of the masked array `x` with a later
# argument holding `later(v)`, which gives v once it has masked x[1] and
# written `UNDER` beneath the mask)
MASKED_LATER = [
    ("Graph offsets", [0, 1, 2, 3, 3], "coo(tv.Graph(x, [1, 2, 3], [later(1.0), 1.0, 1.0]))"),
    ("Graph targets", [1, 2, 3, 0], "coo(tv.Graph([0, 1, 2, 3, 4], x, [later(1.0), 1.0, 1.0, 1.0]))"),
    ("Graph.from_coo sources", [0, 1, 2, 3], "coo(tv.Graph.from_coo(4, x, [1, 2, 3, 0], [later(1.0)] + [1.0] * 3))"),
    ("Graph.from_coo targets", [1, 2, 3, 0], "coo(tv.Graph.from_coo(4, [0, 1, 2, 3], x, [later(1.0)] + [1.0] * 3))"),
    ("Graph.from_coo weights", [0.5, 0.25, 0.75, 0.125],
     "coo(tv.Graph.from_coo(4, [0, 1, 2, 3], [1, 2, 3, 0], x, [[later(49.6), 6.1]] + POINTS[1:].tolist()))"),
    ("graph_from_endpoints src_coords", "POINTS",
     "graph(tv.graph_from_endpoints(x, POINTS + 1, [later(1.0)] + [1.0] * 3, 6, True))"),
    ("failure_sequence_from_probabilities", [0.25, 0.75, 0.5, 0.125],
     "tv.failure_sequence_from_probabilities(x, later(4), 4, 1, False).tolist()"),
    ("CHQuery.distance_matrix", [3, 1], "tv.CHQuery(tv.build_ch(tv.make_grid_graph(2, 2))).distance_matrix(x, [later(0)])"),
]

MASKED_LATER_SCRIPT = ARGUMENT_HELPERS + """
def coo(g):
    return [a.tolist() for a in g.to_coo()] + [g.node_coordinates().tolist()]

class Later:
    # a number whose __float__ or __index__ first masks x[1] and writes UNDER beneath it
    def __init__(self, value, target):
        self.value, self.target = value, target
    def mask(self):
        if self.target is not None:
            self.target[1] = np.ma.masked
            self.target.data[1] = UNDER
    def __float__(self):
        self.mask()
        return float(self.value)
    def __index__(self):
        self.mask()
        return int(self.value)

data = np.array(eval(VALUES) if isinstance(VALUES, str) else VALUES)
UNDER = data[0]
planted = data.copy()
planted[1] = UNDER
out = []
for x in (np.ma.masked_array(data.copy()), np.ma.masked_array(data.copy(), mask=np.zeros(data.shape, bool)),
          data.copy(), planted):
    later = lambda v: Later(v, x if np.ma.isMaskedArray(x) else None)
    out.append(outcome(x))
print(json.dumps(out))
"""


@pytest.mark.parametrize("argument, values, code", MASKED_LATER, ids=[a[0] for a in MASKED_LATER])
def test_an_argument_masked_by_a_later_arguments_code_gives_what_it_held(argument, values, code):
    # The masked array is read when its turn comes, before the call's later
    # arguments run the caller's code: what it held then, never the value
    # later written under a mask.
    proc = run_isolated(f"CODE = {code!r}\nVALUES = {values!r}\n" + textwrap.dedent(MASKED_LATER_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    no_mask, mask_of_false, unmasked, planted = json.loads(proc.stdout.strip().splitlines()[-1])
    assert no_mask == mask_of_false == unmasked
    assert unmasked != planted


MASKED_DTYPE_SCRIPT = ARGUMENT_HELPERS + """
out = {}
for dtype in DTYPES:
    data = valid_data(ARGUMENT).astype(dtype)
    at = (1,) * data.ndim
    mask = np.zeros(data.shape, bool)
    mask[at] = True
    whole = np.ma.masked_array(data, mask=mask)
    items = [list(row) for row in whole] if data.ndim == 2 else list(whole)
    entry = list(data)
    entry[1] = np.ma.masked_array(data[1], mask=mask[1])  # a 0-d masked entry, or a masked row
    hidden = data.astype(float)
    hidden[at] = np.nan
    out[dtype] = [outcome(x) for x in (whole, items, entry, hidden)]
print(json.dumps(out))
"""

# Dtypes whose masked entry NumPy makes a NaN in a list of them, and those
# whose entry it makes a 0 (long doubles) or "0.0" (text).
MASKED_DTYPES = ["float64", "float32", "float16", "int64", "uint8", "object", "longdouble", "U8"]


@pytest.mark.parametrize("argument, code", ARRAY_ARGUMENTS, ids=[a[0] for a in ARRAY_ARGUMENTS])
def test_a_masked_entry_of_any_dtype_reads_as_nan(argument, code):
    # A masked array, the list of its items (np.ma.masked among them) and a
    # list with a masked entry or row all read as the array of floats with a
    # NaN where the entry is masked, whatever the value under the mask and
    # whatever NumPy would make of np.ma.masked beside values of that dtype.
    proc = run_isolated(f"CODE = {code!r}\nARGUMENT = {argument!r}\nDTYPES = {MASKED_DTYPES!r}\n" +
                        textwrap.dedent(MASKED_DTYPE_SCRIPT))
    assert proc.returncode == 0, proc.stderr[-3000:]
    for dtype, (whole, items, entry, with_nan) in json.loads(proc.stdout.strip().splitlines()[-1]).items():
        assert whole == items == entry == with_nan, dtype
