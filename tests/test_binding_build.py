"""A binding source that sees pybind11 before the module's integer conversion
and internals kind would define pybind11's functions differently from the
other binding sources, and the linker would keep either: it must not compile."""

import os
import subprocess
import sysconfig

import pytest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")


@pytest.mark.parametrize(
    "source, compiles",
    [
        ('#include "bindings/integer_caster.h"\n#include <pybind11/pybind11.h>\n', True),
        ('#include <pybind11/pybind11.h>\n#include "bindings/integer_caster.h"\n', False),
        ('#include <pybind11/stl.h>\n#include "bindings/common.h"\n', False),
    ],
    ids=["conversion-first", "pybind11-first", "pybind11-before-common"],
)
def test_pybind11_ahead_of_the_integer_conversion_does_not_compile(tmp_path, source, compiles):
    pybind11 = pytest.importorskip("pybind11")
    path = tmp_path / "source.cpp"
    path.write_text(source + "int main() { return 0; }\n")
    command = [os.environ.get("CXX", "c++"), "-std=c++17", "-fsyntax-only", "-fvisibility=hidden",
               "-I" + SRC, "-I" + pybind11.get_include(), "-I" + sysconfig.get_paths()["include"], str(path)]
    built = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if compiles:
        assert built.returncode == 0, built.stderr[-3000:]
    else:
        assert built.returncode != 0
        assert "pybind11 is included before the module's integer conversion" in built.stderr
