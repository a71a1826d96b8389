"""The ranges that the README's paragraph on integers gives are the module's.

The test reads the sentence of that paragraph that gives the ranges, splits
it into what it names (node ids, counts, seeds, ranks, enumerations, settings
in backticks) and the range it gives each, and compares every range with the
one that the module states when it refuses a value out of range ("..., not an
int from A to B"). The module's ranges are probed in a fresh interpreter: every
enumeration, every writable int property of the classes that can be made with
no arguments, and the arguments in ARGUMENTS.
"""

import json
import pathlib
import re

import pytest

from conftest import run_isolated

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"

# A range as the README writes it: "0 to 255", "0 to 2**64 - 1", or "the
# signed 32-bit range", optionally followed by its bounds.
RANGE = re.compile(r"signed 32-bit range(?:, (-?\d+) to (-?\d+))?"
                   r"|(-?\d+(?:\*\*\d+)?(?: - 1)?) to (-?\d+(?:\*\*\d+)?(?: - 1)?)")
SIGNED_32 = (-2**31, 2**31 - 1)


def number(text):
    base, _, rest = text.partition("**")
    if not rest:
        return int(base)
    exponent, _, minus = rest.partition(" - ")
    return int(base) ** int(exponent) - int(minus or 0)


def range_sentence():
    text = " ".join(README.read_text().split())
    found = re.search(r"A node id .*?\.(?= [A-Z])", text)
    assert found, "the README has no sentence on the ranges of ids"
    return found.group(0)


def stated_ranges():
    """(text, (low, high)) for each range of the sentence, the text being what
    names the fields that take it: the clause up to that range, and after the
    clause's last range the rest of the clause."""
    out = []
    for clause in range_sentence().split(";"):
        matches = list(RANGE.finditer(clause))
        start = 0
        for i, m in enumerate(matches):
            end = len(clause) if i == len(matches) - 1 else m.end()
            if m.group(3):
                bounds = (number(m.group(3)), number(m.group(4)))
            elif m.group(1):
                bounds = (int(m.group(1)), int(m.group(2)))
                assert bounds == SIGNED_32, clause
            else:
                bounds = SIGNED_32
            out.append((clause[start:end], bounds))
            start = end
    return out


def named(text):
    return set(re.findall(r"`([\w.]+)`", text))


def names_site(text, words):
    """Whether the README's text names a site that these words describe: a
    word in backticks must be one of the text's names in backticks, any other
    must occur in the text."""
    return all(w[1:-1] in named(text) if w.startswith("`") else w in text for w in words)


# Arguments, each with the words of the README that name it and a call that
# passes V to it (names bound by SETUP).
ARGUMENTS = [
    ("dijkstra_pair source", ("node id",), "tv.dijkstra_pair(g, V, 0)"),
    ("CHQuery.distance_matrix origins", ("node id",), "q.distance_matrix([V], [0])"),
    ("EdgeConfidence.weight_multiplier edge_index", ("arc index",), "confidence.weight_multiplier(V)"),
    ("make_grid_graph rows", ("counts",), "tv.make_grid_graph(V, 2)"),
    ("natural_connectivity num_probes", ("counts",), "tv.natural_connectivity(g, num_probes=V)"),
    ("validate pairs", ("counts",), "tv.validate(g, q, 'sampled', V)"),
    ("make_random_graph seed", ("seeds",), "tv.make_random_graph(4, 4, seed=V)"),
    ("precompute_landmarks seed", ("seeds",), "tv.precompute_landmarks(g, 2, seed=V)"),
    ("failure_sequence_from_probabilities seed", ("seeds",),
     "tv.failure_sequence_from_probabilities(np.array([0.5]), 1, 1, V, False)"),
    ("EdgeCategoryLabels.from_strings rank_map", ("road-class ranks",),
     "tv.EdgeCategoryLabels.from_strings(['a'], {'a': V})"),
    ("EdgeCategoryLabels.from_strings default_rank", ("road-class ranks",),
     "tv.EdgeCategoryLabels.from_strings(['a'], {'a': 1}, V)"),
    ("make_category_filter max_category", ("categories",), "tv.make_category_filter(labels, V)"),
    ("set_max_threads n", ("`set_max_threads`",), "tv.set_max_threads(V)"),
    ("graph_from_endpoints precision", ("`precision`", "`graph_from_endpoints`"),
     "tv.graph_from_endpoints(np.array([[0.0, 0.0]]), np.array([[1.0, 1.0]]), np.array([1.0]), V, True)"),
    ("failure_sequence_from_probabilities limit", ("`limit`", "`failure_sequence_from_probabilities`"),
     "tv.failure_sequence_from_probabilities(np.array([0.5]), V, 1, 1, False)"),
    ("failure_sequence_from_probabilities stages", ("`stages`", "`failure_sequence_from_probabilities`"),
     "tv.failure_sequence_from_probabilities(np.array([0.5]), 1, V, 1, False)"),
]

PROBE = """
import json, re, sys
import numpy as np, _tovrin as tv
sys.path.insert(0, TESTS)
from specimens import writable_properties

g = tv.make_grid_graph(3, 3)
q = tv.CHQuery(tv.build_ch(g))
confidence = tv.confidence_from_array([0.5] * g.edge_count)
labels = tv.EdgeCategoryLabels.from_strings(['a'], {'a': 1})

def refused_range(call):
    # The range in the refusal of a value far above it and of one far below.
    seen = set()
    for value in (2**70, -2**70):
        try:
            call(value)
            return None
        except (TypeError, RuntimeError) as e:
            m = re.search(r"not an int from (-?\\d+) to (-?\\d+)$", str(e))
            if not m:
                return str(e)
            seen.add((int(m.group(1)), int(m.group(2))))
    return list(seen.pop()) if len(seen) == 1 else sorted(seen)

ranges = {"arguments": {}, "properties": {}, "enumerations": {}}
for name, call in ARGUMENTS.items():
    ranges["arguments"][name] = refused_range(eval("lambda V: " + call))
for name in dir(tv):
    cls = getattr(tv, name)
    if isinstance(cls, type) and hasattr(cls, "__members__"):
        ranges["enumerations"][name] = refused_range(cls)
for name, attr, obj in writable_properties():
    if type(getattr(obj, attr)) is int:
        ranges["properties"][name + "." + attr] = refused_range(lambda v: setattr(obj, attr, v))
print(json.dumps(ranges))
"""


@pytest.fixture(scope="module")
def module_ranges():
    calls = {name: call for name, _, call in ARGUMENTS}
    r = run_isolated(f"ARGUMENTS = {calls!r}\nTESTS = {str(README.parent / 'tests')!r}\n" + PROBE, timeout=300)
    assert r.returncode == 0, r.stderr
    ranges = json.loads(r.stdout.strip().splitlines()[-1])
    for kind in ranges.values():
        for key in kind:
            kind[key] = tuple(kind[key]) if isinstance(kind[key], list) and len(kind[key]) == 2 else kind[key]
    return ranges


def the_range_for(site, claims):
    """The one range the README gives `site`, whose claims are the texts that
    name it."""
    assert len(claims) == 1, f"the README gives {site} {len(claims)} ranges: {claims}"
    return claims[0][1]


@pytest.mark.parametrize("site, words, call", ARGUMENTS, ids=[a[0] for a in ARGUMENTS])
def test_argument_ranges_are_the_readmes(module_ranges, site, words, call):
    claims = [(text, bounds) for text, bounds in stated_ranges() if names_site(text, words)]
    assert module_ranges["arguments"][site] == the_range_for(site, claims)


def test_enumeration_ranges_are_the_readmes(module_ranges):
    # An enumeration takes the range of the text that names it in backticks;
    # every other one that of the text on enumerations that names none.
    ranges = stated_ranges()
    listed = set().union(*(named(text) for text, _ in ranges))
    wrong = {}
    for name, actual in module_ranges["enumerations"].items():
        if name in listed:
            claims = [(t, b) for t, b in ranges if name in named(t)]
        else:
            claims = [(t, b) for t, b in ranges
                      if "enumeration" in t and not named(t) & set(module_ranges["enumerations"])]
        if actual != the_range_for(name, claims):
            wrong[name] = (actual, the_range_for(name, claims))
    assert not wrong, f"module's range, README's range: {wrong}"


def test_property_ranges_are_the_readmes(module_ranges):
    # A property takes the range of the text that names it in backticks
    # (`Class.field`); else a seed that of seeds, any other that of counts.
    ranges = stated_ranges()
    wrong = {}
    for site, actual in module_ranges["properties"].items():
        claims = [(t, b) for t, b in ranges if site in named(t)]
        if not claims:
            words = "seeds" if "seed" in site.rsplit(".", 1)[1] else "counts"
            claims = [(t, b) for t, b in ranges if words in t]
        if actual != the_range_for(site, claims):
            wrong[site] = (actual, the_range_for(site, claims))
    assert not wrong, f"module's range, README's range: {wrong}"


def test_every_stated_range_is_checked(module_ranges):
    # Each range of the sentence names something this file probes, so a range
    # added to the README is compared too (or fails here until it is).
    for text, _ in stated_ranges():
        by_words = any(names_site(text, words) for _, words, _ in ARGUMENTS)
        by_name = named(text) & (set(module_ranges["enumerations"]) | set(module_ranges["properties"]))
        assert by_words or by_name or "enumeration" in text, text
