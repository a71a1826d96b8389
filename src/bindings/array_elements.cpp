// The NumPy array helpers declared in array_elements.h.

#include "bindings/binding_guard.h"

#include "bindings/array_elements.h"

#include <new>
#include <utility>

namespace tovrin::bindings {

namespace py = pybind11;

namespace {

// NumPy's PyArray_FromAny, which takes (steals) the dtype's reference; always
// an ndarray, never a subclass.
PyObject* from_any(py::handle src, py::dtype dtype, int flags) {
    return py::detail::npy_api::get().PyArray_FromAny_(src.ptr(), dtype ? dtype.release().ptr() : nullptr, 0, 0,
                                                       flags | py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr);
}

// After a conversion that failed: clears the error when it says the value
// does not convert; throws it when it says nothing of the value (memory ran
// out, an interrupt), MemoryError when none is set.
void clear_refusal() {
    if (!PyErr_Occurred()) throw std::bad_alloc();
    if (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception))
        throw py::error_already_set();
    PyErr_Clear();
}

}  // namespace

py::array array_from(py::handle src, py::dtype dtype, int flags) {
    PyObject* made = from_any(src, std::move(dtype), flags);
    if (made == nullptr) clear_refusal();
    return py::reinterpret_steal<py::array>(made);
}

py::array cast_array(const py::array& a, py::dtype dtype) {
    PyObject* made = from_any(a, std::move(dtype), py::array::forcecast);
    if (made != nullptr) return py::reinterpret_steal<py::array>(made);
    if (PyErr_Occurred()) throw py::error_already_set();
    throw std::bad_alloc();
}

}  // namespace tovrin::bindings
