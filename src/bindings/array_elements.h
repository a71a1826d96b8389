#pragma once
// NumPy arrays as the readers of id arrays and of arrays of numbers take
// them: which arrays are read from their buffer, NumPy's conversion of an
// object to an array, and the elements read in C++ in the array's own dtype.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>

#include <cstring>

namespace tovrin::bindings {

// Whether `o` is read from its buffer: a NumPy array, a NumPy memmap (an
// array whose buffer is a file's) or a NumPy matrix, whose items are the
// values its buffer holds. Any other subclass may give other items than its
// buffer holds or hide some (a masked array hides its masked entries), so it
// is read as the sequence of its items. Only an object whose type is NumPy's can be one, so
// a list never makes NumPy's API load (an import).
bool is_buffer_array(PyObject* o);

// Whether `o` is a NumPy array that is not read from its buffer (a subclass:
// a masked array among them). NumPy's API is not loaded for it when NumPy is
// not, since no array can exist then.
bool is_subclass_array(pybind11::handle o);

// The item of `o` when it is a 0-d array subclass: the value it stands for,
// which for a masked one is np.ma.masked (whose own item is itself), never the
// value its buffer holds under the mask. Null when `o` is anything else. An
// error raised in getting the item is thrown as it is.
pybind11::object zero_d_item(pybind11::handle o);

// NumPy's array of `src` (PyArray_FromAny with `flags`, in `dtype`, or its own
// when `dtype` is empty), or an empty array when `src` does not convert, with
// no Python error left set. Running out of memory, and an error that is no
// Exception (an interrupt), are no verdict on the value and are thrown as
// they are (MemoryError when NumPy set none).
pybind11::array array_from(pybind11::handle src, pybind11::dtype dtype, int flags);

// The items of an array of at least one dimension that is not read from its
// buffer (a subclass) as a list, an item that is such an array of fewer
// dimensions itself as the list of its items: what NumPy makes of the list is
// what it makes of the items, a masked entry (np.ma.masked) a NaN. The error
// raised when the items cannot be had is thrown as it is.
pybind11::object array_items(pybind11::handle subclass);

// What an argument that may be an array is read from: a subclass as the list
// of its items (a masked entry becomes NaN as NumPy makes one of it), anything
// else, a subclass without items (0-d) too, as it is.
pybind11::object array_source(pybind11::handle src);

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
