#pragma once
// The elements of a NumPy array read in C++ in the array's own dtype, which
// the readers of id arrays and of arrays of numbers share.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>

#include <cstring>

namespace tovrin::bindings {

// Calls f with a null S* for the first of the element types S that `a` holds
// in the machine's byte order; false when it holds none of them.
template <typename... S, typename F>
bool with_element(const pybind11::array& a, F&& f) {
    return ((pybind11::array_t<S>::check_(a) ? (f(static_cast<S*>(nullptr)), true) : false) || ...);
}

// Element i of elements `step` bytes apart from `data`, read by memcpy since
// NumPy arrays need not be aligned.
template <typename S, typename Step>
S element(const char* data, Step step, pybind11::ssize_t i) {
    S v;
    std::memcpy(&v, data + i * step, sizeof v);
    return v;
}

}  // namespace tovrin::bindings
