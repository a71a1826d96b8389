#pragma once
// Arguments that are NumPy arrays of doubles (pybind11::array_t<double, ...>):
// pybind11's conversion, but memory running out while NumPy makes the array
// raises MemoryError instead of matching no signature, and the array is
// aligned, since its values are read through references to double. Part of
// the module's conversions (conversions.h), so that no binding source sees
// pybind11's.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>

#include "bindings/array_elements.h"

namespace pybind11::detail {

template <int Flags>
struct pyobject_caster<array_t<double, Flags>> {
    using type = array_t<double, Flags>;

    // By reference: the argument loader's own slot, which a fault names.
    bool load(const handle& src, bool convert) {
        if (!convert && !type::check_(src)) return false;
        // A subclass (a masked array, a masked row of a list) as its items,
        // as the id and number lists read it: never a value it hides.
        tovrin::bindings::ArraySource source(src);
        value = reinterpret_steal<type>(source.array(dtype::of<double>(), tovrin::bindings::aligned(Flags)).release());
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy, handle) { return src.inc_ref(); }

    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

}  // namespace pybind11::detail
