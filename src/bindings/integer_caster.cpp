// The integer conversion declared in integer_caster.h.

#include "bindings/binding_guard.h"

#include "bindings/integer_caster.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bindings/array_elements.h"

namespace tovrin::bindings {

namespace py = pybind11;

namespace {

// A Python int within [min, max], in two's complement.
IntegerRead int_in_range(PyObject* o, long long min, unsigned long long max, unsigned long long& bits) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return IntegerRead::refused;
    }
    if (overflow < 0) return IntegerRead::refused;
    if (overflow > 0) {
        // Above long long: only an unsigned 64-bit field can hold it.
        const unsigned long long u = PyLong_AsUnsignedLongLong(o);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return IntegerRead::refused;
        }
        if (u > max) return IntegerRead::refused;
        bits = u;
        return IntegerRead::value;
    }
    if (v < min || (v >= 0 && static_cast<unsigned long long>(v) > max)) return IntegerRead::refused;
    bits = static_cast<unsigned long long>(v);
    return IntegerRead::value;
}

// NumPy arrays and scalars, whose __index__ refuses every dtype but the
// integer ones: a refusal of the value, not a fault of the caller's.
bool is_numpy_value(PyObject* o) {
    const py::module_ numpy = py::module_::import("numpy");
    for (const char* type : {"ndarray", "generic"}) {
        const int is = PyObject_IsInstance(o, numpy.attr(type).ptr());
        if (is == 1) return true;
        if (is < 0) PyErr_Clear();  // a __class__ that raises: no NumPy value
    }
    return false;
}

}  // namespace

IntegerRead read_integer_in_full(py::handle src, long long min, unsigned long long max, unsigned long long& bits) {
    PyObject* o = src.ptr();
    if (o == nullptr) return IntegerRead::other;
    if (PyLong_Check(o)) return int_in_range(o, min, max, bits);
    if (PyFloat_Check(o) || PyComplex_Check(o)) return IntegerRead::refused;
    if (!PyIndex_Check(o)) return PyNumber_Check(o) ? IntegerRead::refused : IntegerRead::other;
    // A 0-d array subclass is read as its item, as the entry of a list is: a
    // masked one as np.ma.masked, refused below, never as the value under the
    // mask. np.ma.masked is its own item.
    const py::object item = zero_d_item(src);
    if (item && !is_subclass_array(item)) return read_integer_in_full(item, min, max, bits);
    if (item) o = item.ptr();
    // NumPy integers and 0-d integer arrays, and any other value that says
    // through __index__ which integer it is.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!index) {
        py::error_already_set raised;
        if (!is_numpy_value(o)) throw raised;
        return IntegerRead::refused;
    }
    return int_in_range(index.ptr(), min, max, bits);
}

std::string integer_range_text(long long min, unsigned long long max) {
    return "an int from " + std::to_string(min) + " to " + std::to_string(max);
}

RefusedInteger::RefusedInteger(const py::handle& loaded, std::string shown, std::string expected)
    : py::type_error(shown + " is not " + expected),
      ArgumentFault(loaded),
      shown_(std::move(shown)),
      expected_(std::move(expected)) {}

void RefusedInteger::raise(const std::string& who, const std::string& what) const {
    refuse_value(who, what, position(), shown_, expected_);
}

void refuse_integer(const py::handle& src, long long min, unsigned long long max) {
    throw RefusedInteger(src, shown_value(src), integer_range_text(min, max));
}

}  // namespace tovrin::bindings
