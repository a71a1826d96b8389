#pragma once
// Small helpers shared by the binding files.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <string>

namespace tovrin::bindings {

namespace py = pybind11;

// "%f": six digits after the point, "inf" for infinity, as every text form uses.
inline std::string fmt_f(double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

}  // namespace tovrin::bindings
