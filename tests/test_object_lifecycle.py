"""Every object is what its class says. Objects of every class are built
whole or not at all: a bare __new__, a second __init__ and the unpickler's
NEWOBJ raise TypeError instead of handing out an object whose C++ value was
never constructed (whose use would crash or read stray memory). No route turns
an object into another class or reaches the binding library's base type:
pickling (every protocol, copy), __class__ assignment, Python subclasses and
classes made from the base type or the metaclass raise TypeError."""

import copy
import json
import os
import pickle

import numpy as np
import pytest

import tovrin
from conftest import run_isolated
from specimens import module_classes

CLASSES = module_classes()
ENUMERATIONS = {name: cls for name, cls in CLASSES.items() if hasattr(cls, "__members__")}


def lookup(dotted):
    obj = tovrin
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


@pytest.fixture(scope="module")
def bare_new_outcomes():
    # One interpreter tries every way to get an unbuilt object of every class
    # and uses what it gets; a crash shows as a missing report.
    script = f"""
        import json, sys, tovrin
        def lookup(dotted):
            obj = tovrin
            for part in dotted.split("."):
                obj = getattr(obj, part)
            return obj
        routes = {{
            "own": lambda C: C.__new__(C),
            "object": lambda C: object.__new__(C),
            "pybind11 base": lambda C: C.__mro__[-2].__new__(C),
        }}
        for name in {sorted(CLASSES)!r}:
            C = lookup(name)
            for route, make in routes.items():
                try:
                    obj = make(C)
                    # Reaching here is the fault; use the object as a caller would.
                    repr(obj); [getattr(obj, a, None) for a in dir(obj)]
                    outcome = ["built", ""]
                except Exception as e:
                    outcome = [type(e).__name__, str(e)]
                print(json.dumps([name, route] + outcome), flush=True)
    """
    result = run_isolated(script, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    outcomes = {}
    for line in result.stdout.splitlines():
        name, route, kind, message = json.loads(line)
        outcomes[name, route] = (kind, message)
    return outcomes


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_bare_new_refuses_for_every_class(bare_new_outcomes, name):
    short = name.rsplit(".", 1)[-1]
    for route in ("own", "object", "pybind11 base"):
        kind, message = bare_new_outcomes[name, route]
        assert kind == "TypeError", (route, kind, message)
        assert short in message, (route, message)


@pytest.mark.parametrize(
    "code",
    [
        "tovrin.Graph.__new__(tovrin.Graph).node_count",
        "tovrin.dijkstra_pair(tovrin.Graph.__new__(tovrin.Graph), 0, 1)",
        "p = tovrin.Polygon.__new__(tovrin.Polygon); p.vertices = [tovrin.Coord(1, 2)]",
        "tovrin.Coord.__new__(tovrin.Coord).lat",
    ],
)
def test_uses_of_unbuilt_objects_are_type_errors(code):
    result = run_isolated(
        f"""
        import tovrin
        try:
            {code}
        except TypeError as e:
            print("TypeError:", e)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.startswith("TypeError:") and "__new__" in result.stdout


def default_built():
    """Classes whose constructor takes no argument, with one object each."""
    objects = {}
    for name, cls in CLASSES.items():
        try:
            objects[name] = cls()
        except TypeError:
            pass
    return objects


@pytest.mark.parametrize("name", sorted(default_built()))
def test_second_init_refuses_and_keeps_the_object(name):
    def state(obj):
        # Values with a text form; records without one show only an address.
        shown = {a: repr(getattr(obj, a)) for a in dir(obj) if not a.startswith("_")}
        return {a: text for a, text in shown.items() if " object at 0x" not in text}

    obj = lookup(name)()
    before = state(obj)
    with pytest.raises(TypeError, match=r"already initialised") as info:
        obj.__init__()
    assert name.rsplit(".", 1)[-1] in str(info.value)
    assert state(obj) == before


def test_second_init_of_a_query_keeps_its_hierarchy():
    line = tovrin.Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 1.0)])
    shortcut = tovrin.Graph.from_edges(3, [(0, 1, 5.0), (1, 2, 5.0), (0, 2, 1.0)])
    ch, other = tovrin.build_ch(line), tovrin.build_ch(shortcut)
    q = tovrin.CHQuery(ch)
    with pytest.raises(TypeError, match="CHQuery"):
        q.__init__(other)
    assert q.distance(0, 2) == 2.0
    empty4 = (np.zeros(5, np.uint32), np.zeros(0, np.uint32), np.zeros(0))
    assert tovrin.Graph(*empty4).node_count == 4
    with pytest.raises(TypeError, match="Graph"):
        line.__init__(*empty4)
    assert line.node_count == 3


def test_constructors_keep_their_docstrings_and_argument_errors():
    assert tovrin.Graph.__init__.__name__ == "__init__"
    assert tovrin.Graph.__init__.__doc__.startswith("__init__(self: _tovrin.Graph, offsets:")
    assert tovrin.Coord(49.6, 6.1).lat == 49.6
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        tovrin.Coord("north", 6.1)


@pytest.mark.parametrize("name", sorted(ENUMERATIONS))
def test_enumerations_pickle_and_copy_by_value(name):
    enum = ENUMERATIONS[name]
    for value in list(enum.__members__.values()) + [enum(99)]:
        twins = [pickle.loads(pickle.dumps(value, protocol=p)) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
        for twin in twins + [copy.copy(value), copy.deepcopy(value)]:
            assert type(twin) is enum and int(twin) == int(value)
    member = next(iter(enum.__members__.values()))
    value = int(member)
    for constructor in ("__init__", "__setstate__"):
        with pytest.raises(TypeError, match="already initialised"):
            getattr(member, constructor)(value + 1)
    assert int(next(iter(enum.__members__.values()))) == int(member) == value


# Each route runs in one interpreter over an object of every class (or over
# the class alone where the route needs no object), records what every
# attempt raised, and then uses the object as a caller would; a crash shows
# as a missing report.
ROUTE_SCRIPT = """
import copy, json, pickle, sys
sys.path.insert(0, {tests!r})
import tovrin
from specimens import module_classes, specimens

classes = module_classes()
objects = specimens()


class Plain:
    pass


def named(dotted):
    # Protocol 4: the class (or what a dotted path from the module reaches).
    module, name = b"_tovrin", dotted.encode()
    return b"\\x80\\x04\\x8c" + bytes([len(module)]) + module + b"\\x8c" + bytes([len(name)]) + name + b"\\x93"


def newobj(dotted, extended=False):
    # Creates an object by the creation slot alone (NEWOBJ, or NEWOBJ_EX with
    # keyword arguments), as the unpickler does without calling the class.
    return named(dotted) + (b")}}\\x92." if extended else b")\\x81.")


def reduce(dotted):
    # Calls what the path reaches with no arguments (REDUCE).
    return named(dotted) + b")R."


# Has the attribute an enumeration's class-level properties read (made by
# type(), since a class statement would mangle the name).
LookAlike = type("LookAlike", (), {{"__entries": {{"A": (1, "doc")}}}})


def call_as(accessor, self, extra):
    # With `extra` None, the number of further arguments is found by trying.
    counts = range(8) if extra is None else [extra]
    for n in counts:
        try:
            accessor(self, *[None] * n)
        except TypeError as e:
            if "incompatible function arguments" in str(e) and n != counts[-1]:
                continue
            raise
        return


def use(obj):
    repr(obj)
    for a in dir(obj):
        getattr(obj, a, None)
    return type(obj).__qualname__

{route}

for name in sorted(classes):
    cls = classes[name]
    obj = objects.get(name)
    outcomes = {{}}
    for label, attempt in attempts(cls, obj):
        try:
            attempt()
            outcomes[label] = ["done", ""]
        except Exception as e:
            outcomes[label] = [type(e).__name__, str(e)]
    print(json.dumps([name, outcomes, None if obj is None else use(obj)]), flush=True)
"""

ROUTES = {
    "pickle": """
def attempts(cls, obj):
    if obj is None:
        return
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        yield "protocol %d" % protocol, lambda p=protocol: pickle.loads(pickle.dumps(obj, protocol=p))
        yield "__reduce_ex__(%d)" % protocol, lambda p=protocol: obj.__reduce_ex__(p)
    yield "__reduce__", lambda: obj.__reduce__()
    yield "copy", lambda: copy.copy(obj)
    yield "deepcopy", lambda: copy.deepcopy(obj)
""",
    "__class__": """
def attempts(cls, obj):
    for target in list(classes.values()) + [Plain]:
        if obj is not None and target is not cls:
            yield "to " + target.__qualname__, lambda t=target: setattr(obj, "__class__", t)
            yield ("to %s by object's setter" % target.__qualname__,
                   lambda t=target: object.__dict__["__class__"].__set__(obj, t))
    yield "from Plain", lambda: setattr(Plain(), "__class__", cls)
""",
    "subclass": """
def attempts(cls, obj):
    def statement():
        class Derived(cls):
            def __init__(self, *args):
                for a in dir(cls):
                    getattr(self, a, None)
                super().__init__(*args)
        Derived()

    class Mixin:
        def __init_subclass__(cls, **kwargs):
            pass

    yield "class statement", statement
    yield "metaclass", lambda: type(cls)("Derived", (cls,), {})
    yield "type", lambda: type("Derived", (cls,), {})
    yield "beside a mixin", lambda: type("Derived", (Mixin, cls), {})
""",
    "base type": """
def attempts(cls, obj):
    base = cls.__mro__[-2]
    meta = type(cls)
    yield "call", lambda: base()
    yield "call through the MRO", lambda: cls.__mro__[-2](obj)
    yield "type.__call__ of the base", lambda: type.__call__(base)
    yield "metaclass __call__ of the base", lambda: meta.__call__(base)
    yield "__new__", lambda: base.__new__(base)
    yield "__new__ of the class", lambda: base.__new__(cls)
    yield "derived", lambda: type("Derived", (base,), {})()
    yield "made by the metaclass", lambda: meta("Made", (), {})()
    yield "made by the metaclass's __new__", lambda: type.__new__(meta, "Made", (), {})()
    yield "metaclass subclass", lambda: type("Meta", (meta,), {})("Made", (), {})()
    yield "NEWOBJ", lambda: pickle.loads(newobj(cls.__qualname__))
    yield "NEWOBJ of the base", lambda: pickle.loads(newobj(cls.__qualname__ + ".__base__"))
    yield "NEWOBJ_EX of the base", lambda: pickle.loads(newobj(cls.__qualname__ + ".__base__", extended=True))
    yield "REDUCE of the base", lambda: pickle.loads(reduce(cls.__qualname__ + ".__base__"))
    yield "type.__call__", lambda: type.__call__(cls)
""",
    # Edits that would take a guard away, each followed by the routes it
    # would open; every one is refused, so the classes stay as built.
    "edits": """
def attempts(cls, obj):
    base = cls.__mro__[-2]
    meta = type(cls)
    yield "del base __new__", lambda: delattr(base, "__new__")
    yield "set base __new__", lambda: setattr(base, "__new__", staticmethod(lambda c: object.__new__(c)))
    yield "set metaclass __call__", lambda: setattr(meta, "__call__", type.__call__)
    yield "del metaclass __call__", lambda: delattr(meta, "__call__")
    yield "set metaclass __new__", lambda: setattr(meta, "__new__", type.__new__)
    yield "set class __new__", lambda: setattr(cls, "__new__", object.__new__)
    yield "del class __reduce__", lambda: delattr(cls, "__reduce__")
    yield "base call after the edits", lambda: base()
    yield "derived after the edits", lambda: type("Derived", (base,), {})()
    yield "class __new__ after the edits", lambda: cls.__new__(cls)
""",
    # None, a plain object, an int and an object of another class as `self`
    # (or as the class a class-level property's accessor reads)
    # of every method and property accessor of the class. Extra arguments are
    # None: the check comes before any argument is converted, so only their
    # number matters, and a call with the wrong number of them is tried again
    # with one more.
    "foreign self": """
def attempts(cls, obj):
    other = next(o for n, o in sorted(objects.items()) if type(o) is not cls)
    for attr, member in sorted(vars(cls).items()):
        if attr in ("__new__", "__doc__", "__module__", "__dict__", "__weakref__"):
            continue
        if isinstance(member, property):
            if type(member) is not property:
                # A class-level property's accessor is given the class: an
                # object with the attributes it reads stands in for one too.
                for label, bad in (("None", None), ("object", object()), ("object of the class", obj),
                                   ("other class", type(other)), ("look-alike", LookAlike())):
                    yield "%s fget with %s" % (attr, label), lambda f=member.fget, b=bad: f(b)
                continue
            accessors = [("fget", member.fget, 0), ("fset", member.fset, 1)]
        elif callable(member) and not isinstance(member, (staticmethod, classmethod, type)):
            accessors = [("call", getattr(cls, attr), None)]
        else:
            continue
        for kind, accessor, extra in accessors:
            if accessor is None:
                continue
            for label, bad in (("None", None), ("object", object()), ("int", 3), ("other", other)):
                yield "%s %s with %s" % (attr, kind, label), lambda f=accessor, b=bad, n=extra: call_as(f, b, n)
""",
}


@pytest.fixture(scope="module", params=sorted(ROUTES))
def route_outcomes(request):
    tests = os.path.dirname(os.path.abspath(__file__))
    result = run_isolated(ROUTE_SCRIPT.format(tests=tests, route=ROUTES[request.param]), timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    reports = {}
    for line in result.stdout.splitlines():
        name, outcomes, used = json.loads(line)
        reports[name] = (outcomes, used)
    assert set(reports) == set(CLASSES)
    return request.param, reports


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_every_route_refuses_and_leaves_the_object_as_it_was(route_outcomes, name):
    route, reports = route_outcomes
    outcomes, used = reports[name]
    short = name.rsplit(".", 1)[-1]
    assert used in (None, name)
    for label, (kind, message) in outcomes.items():
        if route == "pickle" and name in ENUMERATIONS:
            assert kind == "done", (label, kind, message)
        elif route == "pickle":
            assert (kind, message) == ("TypeError", "cannot pickle '_tovrin.%s' object" % short), label
        elif route == "foreign self":
            # pybind11 itself refuses None as the self of a method whose
            # arguments are named, and any object that is not an instance as
            # the self of a constructor (enumerations' __setstate__); every
            # other case reaches the module's check.
            refusals = ["self must be a ", "called with invalid or missing `self` argument", "needs the class "]
            if label.endswith("None"):
                refusals.append("incompatible function arguments")
            assert kind == "TypeError" and any(text in message for text in refusals), (label, kind, message)
        else:
            assert kind == "TypeError", (route, label, kind, message)


@pytest.mark.parametrize(
    "code",
    [
        "pickle.dumps(tovrin.Coord(1.0, 2.0), protocol=0)",
        "pickle.dumps(tovrin.Coord(1.0, 2.0), protocol=1)",
        "tovrin.BetweennessConfig().__reduce__()",
        "tovrin.BetweennessConfig().__reduce_ex__(0)",
        "tovrin.Graph.__base__()",
        "tovrin.Graph.__mro__[1]()",
        "c = tovrin.BetweennessConfig(); c.__class__ = tovrin.Graph; c.to_coo()",
        "class G(tovrin.Graph):\n"
        "    def __init__(self, *a):\n"
        "        self.node_count; super().__init__(*a)\n"
        "G()",
        "type(tovrin.Graph)('X', (), {})()",
        "pickle.loads(b'\\x80\\x02c_tovrin\\nGraph\\n)\\x81.').node_count",
    ],
)
def test_reported_routes_are_type_errors(code):
    body = "\n".join("    " + line for line in code.splitlines())
    result = run_isolated("import pickle, tovrin\ntry:\n" + body +
                          "\nexcept TypeError as e:\n    print('TypeError:', e)\n")
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.startswith("TypeError:"), result.stdout


def test_classes_are_fixed_and_keep_their_identity():
    graph = tovrin.Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 1.0)])
    with pytest.raises(TypeError, match="immutable"):
        tovrin.Graph.node_count = 0
    with pytest.raises(TypeError, match="immutable"):
        del tovrin.Graph.__init__
    assert graph.node_count == 3 and graph.__class__ is type(graph) is tovrin.Graph
    assert isinstance(graph, tovrin.Graph) and not isinstance(graph, tovrin.CH)
    assert isinstance(tovrin.FilteredFragilityResult, type) and issubclass(
        tovrin.FilteredFragilityResult, tovrin.FragilityResult)
    assert type(tovrin.Graph).__call__(tovrin.Coord, 1.0, 2.0).lon == 2.0
