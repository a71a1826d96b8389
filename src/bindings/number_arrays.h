#pragma once
// Lists of numbers given as NumPy arrays, read from the array's buffer instead
// of one NumPy scalar at a time (which costs several times a Python list).

#include "bindings/binding_guard.h"

#include <pybind11/pybind11.h>

#include <vector>

namespace tovrin::bindings {

enum class ArrayRead {
    read,      // every value taken
    by_items,  // not an array read here, or a value refused: read it item by item
};

// Reads `src` into `out` when it is a one-dimensional NumPy array read from
// its buffer (buffer_of: a masked array with an entry masked is not) of a
// dtype whose items convert without running Python code: for integers the
// integer dtypes, within T's range; for double those whose scalars a float
// list takes, only float64 when not converting. The values are those its
// items would give; anything else is left to the item reader, which gives
// what it gives today, the refusal's text included. Runs no Python code but
// NumPy's own and never imports NumPy.
template <typename T>
ArrayRead read_number_array(const pybind11::handle& src, bool convert, std::vector<T>& out);

}  // namespace tovrin::bindings
