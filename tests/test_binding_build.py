"""Every binding source is built with the module's conversions
force-included ahead of it (CMakeLists.txt), which also set the binding
layer's internals kind. A source that saw pybind11's own conversion or
internals instead would define pybind11's functions differently from the other
binding sources, and the linker would keep either. So each real binding source,
and each header of the binding layer included first, fails to compile without
the force-include (which is how a build without the CMake line fails, and this
module could not have been built), as does one that sets the internals kind
anywhere else or includes pybind11 ahead of the conversions. Includes only
point down: no header under src/ includes one that includes it."""

import glob
import os
import re
import subprocess
import sysconfig

import pytest

SRC = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
CONVERSION = os.path.join(SRC, "bindings", "conversions.h")
# The binding sources, and the headers of the binding layer (but the
# force-included one), each as the first thing a source includes.
SOURCES = sorted(glob.glob(os.path.join(SRC, "bindings", "*.cpp"))) + sorted(
    p for p in glob.glob(os.path.join(SRC, "bindings", "*.h")) if p != CONVERSION)


def compile_source(path, *flags, step="-E"):
    """Preprocess (or, with step "-fsyntax-only", compile) a source with the
    include paths of the module's build; the first error ends the run."""
    pybind11 = pytest.importorskip("pybind11")
    command = [os.environ.get("CXX", "c++"), "-std=c++17", step, "-Wfatal-errors", "-o", os.devnull,
               "-I" + SRC, "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"],
               "-I/usr/include/eigen3", *flags, str(path)]
    return subprocess.run(command, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("path", SOURCES, ids=[os.path.basename(p) for p in SOURCES])
def test_a_binding_source_needs_the_force_included_conversion(path):
    alone = compile_source(path)
    assert alone.returncode != 0
    assert "the module's conversions (bindings/conversions.h) are not force-included" in alone.stderr
    built = compile_source(path, "-include", CONVERSION)
    assert built.returncode == 0, built.stderr[-3000:]


def test_the_internals_kind_set_outside_the_conversion_does_not_compile():
    before = compile_source(os.path.join(SRC, "bindings", "module.cpp"), "-DPYBIND11_INTERNALS_KIND=\"other\"",
                            "-include", CONVERSION)
    assert before.returncode != 0
    assert "PYBIND11_INTERNALS_KIND is set outside the module's conversions" in before.stderr


# (source, whether the conversion is force-included, the message)
UNDOING = [
    ('#undef PYBIND11_INTERNALS_KIND\n#define PYBIND11_INTERNALS_KIND "other"\n#include "bindings/registration.h"\n',
     True, "PYBIND11_INTERNALS_KIND is set again after the module's conversions"),
    ('#include <pybind11/pybind11.h>\n#include "bindings/conversions.h"\n',
     False, "pybind11 is included before the module's conversions"),
]


@pytest.mark.parametrize("source, forced, message", UNDOING, ids=["kind-set-again", "pybind11-first"])
def test_sources_that_undo_the_settings_do_not_compile(tmp_path, source, forced, message):
    path = tmp_path / "source.cpp"
    path.write_text(source + "int main() { return 0; }\n")
    built = compile_source(path, *(["-include", CONVERSION] if forced else []), step="-fsyntax-only")
    assert built.returncode != 0
    assert message in built.stderr


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_graph():
    """Each header under src/ and the headers of src/ it includes by name,
    looked up beside the header first, then under src/."""
    headers = {os.path.relpath(p, SRC): p for p in glob.glob(os.path.join(SRC, "**", "*.h"), recursive=True)}

    def resolve(header, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(header), name))
        return beside if beside in headers else name if name in headers else None

    graph = {}
    for header, path in headers.items():
        with open(path, encoding="utf-8") as f:
            found = (resolve(header, name) for name in INCLUDE.findall(f.read()))
        graph[header] = [h for h in found if h]
    return graph


def include_cycles(graph):
    """Every cycle that a depth-first walk of the include graph closes."""
    cycles, state = [], {}

    def walk(header, path):
        state[header] = "open"
        for included in graph[header]:
            if state.get(included) == "open":
                cycles.append(path[path.index(included):] + [included])
            elif included not in state:
                walk(included, path + [included])
        state[header] = "done"

    for header in sorted(graph):
        if header not in state:
            walk(header, [header])
    return cycles


def test_no_header_includes_one_that_includes_it():
    graph = include_graph()
    assert "bindings/conversions.h" in graph["bindings/common.h"]  # the walk sees the layer's includes
    assert include_cycles(graph) == []


@pytest.mark.parametrize("graph, cycle", [
    ({"a.h": ["b.h"], "b.h": ["c.h"], "c.h": ["a.h"]}, ["a.h", "b.h", "c.h", "a.h"]),
    ({"a.h": ["a.h"]}, ["a.h", "a.h"]),
    ({"a.h": ["b.h", "c.h"], "b.h": ["c.h"], "c.h": []}, None),
], ids=["three", "itself", "diamond"])
def test_the_cycle_check_finds_cycles_and_only_cycles(graph, cycle):
    assert include_cycles(graph) == ([cycle] if cycle else [])
