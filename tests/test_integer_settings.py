"""Every integer argument and property of the module (counts, seeds, ranks,
limits and ids alike), found from the signatures: a value is an integer when
it is a Python int, a NumPy integer or a 0-d integer array within the field's
range. Floats of every kind (even whole ones, so np.float32(3.7) makes no 3 by
3 grid), Fraction and Decimal and ints out of range are refused with a
TypeError naming the call, the argument it came in, the position inside it and
the value; a refused property keeps its value. The table's calls run in a
subprocess."""

import json
import re
import subprocess
import sys

import numpy as np
import pytest

import _tovrin as tv
from conftest import run_isolated
from specimens import module_classes

# Numbers that are no integer of any field: whole ones among them, since a
# float is refused by its type whatever its value, and masked values, whatever
# the mask hides.
BAD = ["np.float32(3.7)", "np.array(2.0)", "np.array(-0.5)", "fractions.Fraction(7, 2)", "decimal.Decimal(2)",
       "2**64", "np.ma.masked", "np.ma.masked_array(2, mask=True)"]
# The same integer written in ways that are one.
GOOD = ["np.int64(2)", "np.uint8(2)", "np.array(2)", "np.ma.masked_array(2, mask=False)"]

INTEGER_TYPES = {
    "int": lambda v: (v, ""),
    "list[int]": lambda v: ("[0, %s]" % v, "[1]"),
    "list[tuple[int, int]]": lambda v: ("[(0, 1), (%s, 1)]" % v, "[1, 0]"),
    "dict[str, int]": lambda v: ("{'a': %s}" % v, "['a']"),
}


def split_params(text):
    """The parameters of a signature line, split at commas outside brackets."""
    params, depth, current = [], 0, ""
    for ch in text:
        if ch in "[(<{":
            depth += 1
        elif ch in "])>}":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        params.append(current.strip())
    return params


SIGNATURE = re.compile(r"^(?:\d+\. )?(\w*)\((.*)\) -> (.*)$")


def signatures(function):
    """(parameters, result) of each signature in a pybind11 docstring; a
    parameter is (name, type, has_default)."""
    found = []
    for line in (function.__doc__ or "").splitlines():
        m = SIGNATURE.match(line.strip())
        if m:
            params = []
            for p in split_params(m.group(2)):
                name, _, rest = p.partition(": ")
                kind, eq, _ = rest.partition(" = ")
                params.append((name, kind, bool(eq)))
            found.append((params, m.group(3)))
    return found


def filler(kind):
    """Source of a valid value of a parameter type, from the specimens."""
    if kind.startswith("_tovrin."):
        return "objects[%r]" % kind[len("_tovrin."):]
    return {"int": "1", "float": "1.0", "bool": "False", "str": "'x'", "object": "None"}.get(
        kind, "None" if kind.startswith(("Callable", "Optional")) else "[]" if kind.startswith("list") else
        "{}" if kind.startswith("dict") else "np.zeros(0, dtype=np.uint32)" if "uint32" in kind else
        "np.zeros(0)" if kind.startswith("numpy") else "None")


def integer_cases():
    """(case id, who, argument, call source with @V@ for the value, how the value
    is placed) for every integer parameter and property."""
    cases = []
    scopes = [("", tv)] + [(name + ".", cls) for name, cls in sorted(module_classes().items())]
    for prefix, scope in scopes:
        cls_name = prefix[:-1]
        for attr, member in sorted(vars(scope).items()):
            if isinstance(member, type):
                continue
            if isinstance(member, property):
                if member.fset is None or type(member) is not property:
                    continue
                for params, result in signatures(member.fget):
                    if result in INTEGER_TYPES:
                        cases.append((f"{cls_name}.{attr}", cls_name, attr, result,
                                      f"assigned(objects[{cls_name!r}], {attr!r}, @V@)", "property"))
                continue
            function = member.__func__ if isinstance(member, staticmethod) else member
            if not callable(function) or attr in ("__setstate__", "__new__"):
                continue
            is_method = prefix and not isinstance(member, staticmethod)
            for params, _ in signatures(function):
                if attr == "__init__":
                    who, head = cls_name, f"tv.{cls_name}("
                    params = params[1:]
                elif is_method:
                    who, head = f"{cls_name}.{attr}", f"objects[{cls_name!r}].{attr}("
                    params = params[1:]
                else:
                    who, head = prefix + attr, f"tv.{prefix}{attr}("
                for i, (name, kind, _) in enumerate(params):
                    if kind not in INTEGER_TYPES:
                        continue
                    args = [filler(k) for _, k, has_default in params[:i]]
                    args.append("@V@")
                    args += [filler(k) for _, k, has_default in params[i + 1:] if not has_default]
                    cases.append((f"{who}({name})", who, name, kind, head + ", ".join(args) + ")", "argument"))
    return cases


CASES = integer_cases()

SETUP = """
import decimal, fractions, json, sys
import numpy as np, _tovrin as tv
sys.path.insert(0, {tests!r})
from specimens import specimens

objects = specimens()


def assigned(obj, name, value):
    before = getattr(obj, name)
    try:
        setattr(obj, name, value)
    except Exception:
        if getattr(obj, name) != before:
            raise AssertionError("a refused value changed " + name)
        raise
    return getattr(obj, name)


def outcome(call):
    try:
        return ["ok", repr(call())]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""


@pytest.fixture(scope="module")
def outcomes():
    import os
    tests = os.path.dirname(os.path.abspath(__file__))
    calls = {}
    for case, _, _, kind, call, _ in CASES:
        for value in BAD + GOOD:
            placed, _ = INTEGER_TYPES[kind](value)
            calls[case + " | " + value] = call.replace("@V@", placed)
    # The calls come on standard input: the program would be too long for a
    # command line.
    program = SETUP.format(tests=tests) + """
out = {}
for key, source in json.load(sys.stdin).items():
    out[key] = outcome(eval("lambda: " + source))
print(json.dumps(out))
"""
    proc = subprocess.run([sys.executable, "-c", program], input=json.dumps(calls), capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return json.loads(proc.stdout)


def test_the_table_reaches_the_settings_the_fault_was_seen_on():
    found = {case for case, *_ in CASES}
    for case in ["make_grid_graph(rows)", "Graph.from_edges(num_nodes)", "BetweennessConfig.sample_sources",
                 "KirchhoffConfig.num_probes", "natural_connectivity(lanczos_steps)", "precompute_landmarks(num_landmarks)",
                 "ProgressiveFragilityConfig.k_max", "set_max_threads(n)", "make_category_filter(max_category)",
                 "EdgeCategoryLabels.from_strings(rank_map)", "EnsembleConfig.base_seed", "Feature(value)"]:
        assert case in found


@pytest.mark.parametrize("case, who, what, kind, place", [(c, w, a, k, p) for c, w, a, k, _, p in CASES],
                         ids=[c for c, *_ in CASES])
@pytest.mark.parametrize("value", BAD)
def test_a_number_that_is_no_integer_is_refused_naming_the_call_and_argument(outcomes, case, who, what, kind,
                                                                            place, value):
    import decimal  # noqa: F401 (for the value sources)
    import fractions  # noqa: F401

    import numpy as np  # noqa: F401

    _, position = INTEGER_TYPES[kind](value)
    kind_seen, message = outcomes[case + " | " + value]
    # a masked value is shown as the entry it stands for, np.ma.masked
    shown = "masked" if "masked" in value else repr(eval(value))
    named = f"{who}: {what}{position} is {shown}, not an int from "
    assert kind_seen == "TypeError", (kind_seen, message)
    assert message.startswith(named), message
    low, high = re.fullmatch(r"(-?\d+) to (\d+)", message[len(named):]).groups()
    assert (int(low), int(high)) in [(0, 2**8 - 1), (0, 2**32 - 1), (-2**31, 2**31 - 1), (0, 2**64 - 1)]


@pytest.mark.parametrize("case", [c for c, *_, p in CASES if p == "property"])
@pytest.mark.parametrize("value", GOOD)
def test_numpy_integers_set_an_integer_property(outcomes, case, value):
    kind, shown = outcomes[case + " | " + value]
    assert kind == "ok", shown
    assert "2" in shown


@pytest.mark.parametrize(
    "code, expected",
    [
        ("tv.make_grid_graph(np.int32(3), np.array(3)).node_count", "9"),
        ("tv.Graph.from_edges(np.uint8(3), [(0, 1, 1.0)]).node_count", "3"),
        ("c = tv.BetweennessConfig(); c.sample_sources = np.array(7); c.sample_sources", "7"),
        ("c = tv.BetweennessConfig(); c.seed = 2**64 - 1; c.seed", str(2**64 - 1)),
        ("tv.set_max_threads(np.int64(-3)); tv.max_threads() >= 1", "True"),
        ("int(tv.Feature(np.int16(4)))", "4"),
    ],
)
def test_integers_of_every_kind_are_taken(code, expected):
    *body, last = code.split("; ")
    program = "import numpy as np, _tovrin as tv\n" + "\n".join(body) + f"\nprint({last})\n"
    result = run_isolated(program)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == expected


class Unprintable(float):
    def __repr__(self):
        raise RuntimeError("no repr")


class EmptyRepr(float):
    def __repr__(self):
        return ""


class SurrogateRepr(float):
    """A repr whose text has no UTF-8 form."""

    def __repr__(self):
        return "\ud800"


class OwnIndex:
    """A value whose own __index__ fails: the caller must see why."""

    def __index__(self):
        raise LookupError("own index")


ids = "tv.ReducedGraphConfig().precomputed_centrals"
SEED = "seed is {}, not an int from 0 to 18446744073709551615"


def set_attribute(obj, name, value):
    setattr(obj, name, value)


@pytest.mark.parametrize(
    "call, message",
    [
        # The same object was taken by an earlier argument: a signed limit,
        # a float, a keyword argument, one NumPy float given twice.
        (lambda: tv.failure_sequence_from_probabilities(np.full(48, .3), -1, 3, -1, False),
         "failure_sequence_from_probabilities: " + SEED.format("-1")),
        (lambda: tv.make_random_graph(10, 20, 1.0, 100.0, 1.0), "make_random_graph: " + SEED.format("1.0")),
        (lambda: tv.make_random_graph(min_w=-1, max_w=100.0, n=10, m=20, seed=-1),
         "make_random_graph: " + SEED.format("-1")),
        (lambda x=np.float64(1.5): tv.make_random_graph(10, 20, x, 100.0, x),
         "make_random_graph: " + SEED.format("np.float64(1.5)")),
        (lambda: tv.EdgeCategoryLabels.from_strings(["a"], {"a": 3}, 300),
         "EdgeCategoryLabels.from_strings: default_rank is 300, not an int from 0 to 255"),
        # Items of a list or dict that is not one of ids, given as a NumPy array too.
        (lambda: set_attribute(tv.EdgeCategoryLabels(), "categories", np.array([1, 300])),
         "EdgeCategoryLabels: categories[1] is np.int64(300), not an int from 0 to 255"),
        (lambda: set_attribute(tv.EdgeCategoryLabels(), "categories", (7, 7, 2.5)),
         "EdgeCategoryLabels: categories[2] is 2.5, not an int from 0 to 255"),
        (lambda: tv.EdgeCategoryLabels.from_strings(["a"], {"a": 1, "b": 300}, 1),
         "EdgeCategoryLabels.from_strings: rank_map['b'] is 300, not an int from 0 to 255"),
        # A value whose repr fails or is empty, at an id and at other integers.
        (lambda: tv.dijkstra_pair(tv.make_grid_graph(2, 2), Unprintable(2.5), 1),
         "dijkstra_pair: source is a Unprintable, not an int from 0 to 4294967295"),
        (lambda: tv.make_grid_graph(Unprintable(2.5), 3),
         "make_grid_graph: rows is a Unprintable, not an int from 0 to 4294967295"),
        (lambda: set_attribute(tv.ReducedGraphConfig(), "precomputed_centrals", [0, Unprintable(1.0)]),
         "ReducedGraphConfig: precomputed_centrals[1] is a Unprintable, not an int from 0 to 4294967295"),
        (lambda: set_attribute(tv.EdgeCategoryLabels(), "categories", [Unprintable(1.0)]),
         "EdgeCategoryLabels: categories[0] is a Unprintable, not an int from 0 to 255"),
        (lambda: tv.make_grid_graph(SurrogateRepr(2.5), 3),
         "make_grid_graph: rows is a SurrogateRepr, not an int from 0 to 4294967295"),
        (lambda: tv.dijkstra_pair(tv.make_grid_graph(2, 2), EmptyRepr(2.0), 1),
         "dijkstra_pair: source is , not an int from 0 to 4294967295"),
        (lambda: set_attribute(tv.ScenarioConfig(), "blocked_edges", [(0, 1), (EmptyRepr(1.0), 2)]),
         "ScenarioConfig: blocked_edges[1, 0] is , not an int from 0 to 4294967295"),
    ],
    ids=["signed-limit-before", "float-before", "keywords", "numpy-twice", "earlier-in-dict",
         "numpy-array-list", "tuple-list", "dict-value", "unprintable-id", "unprintable-int",
         "unprintable-id-list", "unprintable-int-list", "surrogate-repr", "empty-repr-id", "empty-repr-pair"],
)
def test_a_refusal_names_the_argument_it_came_in(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda: tv.make_grid_graph(OwnIndex(), 3),
        lambda: tv.make_random_graph(10, 20, 1.0, 2.0, OwnIndex()),
        lambda: tv.dijkstra_pair(tv.make_grid_graph(2, 2), OwnIndex(), 1),
        lambda: set_attribute(tv.BetweennessConfig(), "sample_sources", OwnIndex()),
        lambda: set_attribute(tv.ReducedGraphConfig(), "precomputed_centrals", [0, OwnIndex()]),
        lambda: set_attribute(tv.ScenarioConfig(), "blocked_edges", [(0, 1), [OwnIndex(), 2]]),
        lambda: set_attribute(tv.EdgeCategoryLabels(), "categories", [0, OwnIndex()]),
        lambda: tv.EdgeCategoryLabels.from_strings(["a"], {"a": OwnIndex()}),
        lambda: tv.Feature(OwnIndex()),
    ],
    ids=["int", "seed", "id", "property", "id-list", "id-pairs", "int-list", "dict", "enumeration"],
)
def test_an_exception_of_the_values_own_index_reaches_the_caller(call):
    with pytest.raises(LookupError, match="own index"):
        call()


class UnprintableClass(type):
    def __repr__(cls):
        raise RuntimeError("no repr")


class Unprintable2(metaclass=UnprintableClass):
    def __repr__(self):
        raise RuntimeError("no repr")


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: tv.Graph.from_edges(3, [(0, 1, 1.0), (Unprintable(1.5), 2, 1.0)]), RuntimeError,
         "Graph.from_edges: edges[1] has source a Unprintable, not an int from 0 to 4294967295"),
        (lambda: tv.classify_bridges(tv.make_grid_graph(2, 2), lambda edge: Unprintable2()), TypeError,
         "classify_bridges: edge_filter returned a Unprintable2, not a bool"),
        (lambda: vars(tv.Access)["__doc__"].fget(Unprintable2), TypeError,
         "Access.__doc__: needs the class Access, not a UnprintableClass"),
    ],
    ids=["edge-list-id", "filter-answer", "class-level-accessor"],
)
def test_every_refusal_shows_an_unprintable_value_by_its_type(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == message
