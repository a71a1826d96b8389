"""Importing tovrin leaves other extension modules built with the same binding
library exactly as they are: their base type, metaclass, Python subclasses and
pickling behave the same without tovrin and with it imported before or after
them. tovrin's own guards against unbuilt objects belong to its own types."""

import json
import os
import subprocess
import sys
import sysconfig
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def probe_dir(tmp_path_factory):
    pybind11 = pytest.importorskip("pybind11")
    out = tmp_path_factory.mktemp("foreign")
    target = out / ("foreign_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    command = [os.environ.get("CXX", "c++"), "-O1", "-std=c++17", "-shared", "-fPIC",
               "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"],
               os.path.join(HERE, "foreign", "foreign_probe.cpp"), "-o", str(target)]
    built = subprocess.run(command, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr[-3000:]
    return str(out)


ORDERS = {
    "without tovrin": "import foreign_probe",
    "tovrin first": "import tovrin\nimport foreign_probe",
    "tovrin after": "import foreign_probe\nimport tovrin",
}


def run(probe_dir, order, body, timeout=120):
    script = ORDERS[order] + "\n" + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([probe_dir, os.environ.get("PYTHONPATH", "")]))
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout, env=env)


# What can be observed of the foreign module's types in one interpreter that
# keeps running: flags, the creation slots its classes and subclasses get,
# what its base type's __new__ and metaclass's call are, and the outcome of
# everyday uses and of pickling with the protocols that do not abort.
OBSERVE = """
import ctypes, json, pickle
from foreign_probe import Box, value_of

Base, Meta = Box.__mro__[-2], type(Box)
slot = ctypes.pythonapi.PyType_GetSlot
slot.restype, slot.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_int]
TP_CALL, TP_NEW = 50, 65


class Sub(Box):
    def __init__(self, v):
        super().__init__(v)


def outcome(f):
    try:
        r = f()
        return ["ok", type(r).__name__]
    except Exception as e:
        return [type(e).__name__, str(e)]


made = Meta("Made", (Box,), {})
seen = {
    "flags": [Base.__flags__, Meta.__flags__, Box.__flags__, Sub.__flags__],
    "base __new__": [type(Base.__dict__["__new__"]).__name__, Base.__new__.__self__ is Base],
    "metaclass __call__": [type(Meta.__dict__["__call__"]).__name__, "__new__" in Meta.__dict__],
    "slots": [slot(Sub, TP_NEW) == slot(Box, TP_NEW) == slot(Base, TP_NEW),
              slot(Meta, TP_NEW) == slot(type, TP_NEW), slot(Meta, TP_CALL) != slot(type, TP_CALL)],
    "subclass": outcome(lambda: value_of(Sub(7))),
    "made by the metaclass": outcome(lambda: value_of(made(3))),
    "base __new__ of a subclass": outcome(lambda: type(Base.__new__(Sub))),
    "converting a str": outcome(lambda: value_of("x")),
    "pickle": [outcome(lambda p=p: pickle.dumps(Box(2), protocol=p)) for p in range(2, pickle.HIGHEST_PROTOCOL + 1)],
}
print(json.dumps(seen))
"""

# Calls the binding library itself aborts on: each in its own interpreter,
# compared by how it ends.
ABORTS = {
    "base call": "Box.__mro__[-2]()",
    "base __new__": "Box.__mro__[-2].__new__(Box.__mro__[-2])",
    "metaclass __call__ of the base": "type(Box).__call__(Box.__mro__[-2])",
    "class made by the metaclass": "type(Box)('X', (), {})()",
    "pickle protocol 0": "pickle.dumps(Box(1), protocol=0)",
    "pickle protocol 1": "pickle.dumps(Box(1), protocol=1)",
}


def test_foreign_types_are_the_same_with_and_without_tovrin(probe_dir):
    seen = {}
    for order in ORDERS:
        result = run(probe_dir, order, OBSERVE)
        assert result.returncode == 0, (order, result.stderr[-3000:])
        seen[order] = json.loads(result.stdout)
    assert seen["tovrin first"] == seen["without tovrin"]
    assert seen["tovrin after"] == seen["without tovrin"]


@pytest.mark.parametrize("code", sorted(ABORTS.values()), ids=sorted(ABORTS))
def test_foreign_failures_end_the_same_with_and_without_tovrin(probe_dir, code):
    body = f"""
        import pickle
        from foreign_probe import Box
        try:
            {code}
            print("ok")
        except Exception as e:
            print(type(e).__name__, e)
    """
    ends = {}
    for order in ORDERS:
        result = run(probe_dir, order, body)
        ends[order] = (result.returncode, result.stdout, result.stderr.strip().splitlines()[-1:])
    assert ends["tovrin first"] == ends["without tovrin"]
    assert ends["tovrin after"] == ends["without tovrin"]


def test_tovrin_types_are_its_own(probe_dir):
    result = run(probe_dir, "tovrin after", """
        from foreign_probe import Box
        print(type(tovrin.Graph) is type(Box), tovrin.Graph.__mro__[-2] is Box.__mro__[-2])
        try:
            tovrin.Graph.__mro__[-2]()
        except TypeError as e:
            print("TypeError")
    """)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["False", "False", "TypeError"]
