#pragma once
// NumPy arrays as the readers of id arrays and of arrays of numbers take
// them: NumPy's conversion of an object to an array, and the elements read
// in C++ in the array's own dtype.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>

#include <cstring>

namespace tovrin::bindings {

// NumPy's array of `src` (PyArray_FromAny with `flags`, in `dtype`, or its own
// when `dtype` is empty), or an empty array when `src` does not convert, with
// no Python error left set. Running out of memory, and an error that is no
// Exception (an interrupt), are no verdict on the value and are thrown as
// they are (MemoryError when NumPy set none).
pybind11::array array_from(pybind11::handle src, pybind11::dtype dtype, int flags);

// The array `a` cast to `dtype`, which NumPy can always do for the dtypes the
// caller gives: a failure is thrown, NumPy's error as it is (MemoryError
// when it set none). Never empty.
pybind11::array cast_array(const pybind11::array& a, pybind11::dtype dtype);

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
