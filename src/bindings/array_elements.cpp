// The NumPy array helpers declared in array_elements.h.

#include "bindings/binding_guard.h"

#include "bindings/array_elements.h"

#include <cstring>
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

bool is_subclass_array(py::handle o) {
    // Asked of every NumPy integer read as an int, so NumPy's array type is
    // kept once NumPy is loaded (the interpreter lock is held).
    static PyTypeObject* ndarray = nullptr;
    if (ndarray == nullptr) {
        const auto numpy = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str("numpy").ptr()));
        if (!numpy) {
            PyErr_Clear();
            return false;
        }
        ndarray = reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    }
    return PyObject_TypeCheck(o.ptr(), ndarray) && !is_buffer_array(o.ptr());
}

py::object zero_d_item(py::handle o) {
    if (!is_subclass_array(o) || py::reinterpret_borrow<py::array>(o).ndim() != 0) return py::object();
    PyObject* item = PyObject_GetItem(o.ptr(), py::tuple().ptr());
    if (item == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

bool is_buffer_array(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    if (std::strcmp(name, "numpy.ndarray") == 0)
        return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    // A class defined in Python is named without its module. NumPy is loaded
    // when one of its arrays exists; it is looked up, not imported, so that
    // no import hook runs.
    if (std::strcmp(name, "memmap") != 0 && std::strcmp(name, "matrix") != 0) return false;
    const auto numpy = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str("numpy").ptr()));
    PyObject* cls = numpy ? PyObject_GetAttrString(numpy.ptr(), name) : nullptr;
    if (cls == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool is = reinterpret_cast<PyObject*>(Py_TYPE(o)) == cls;
    Py_DECREF(cls);
    return is;
}

py::array array_from(py::handle src, py::dtype dtype, int flags) {
    PyObject* made = from_any(src, std::move(dtype), flags);
    if (made == nullptr) clear_refusal();
    return py::reinterpret_steal<py::array>(made);
}

py::object array_items(py::handle subclass) {
    // Items that cannot be had leave nothing to read: the buffer would give
    // what the subclass may hide.
    auto items = py::reinterpret_steal<py::list>(PySequence_List(subclass.ptr()));
    if (!items) throw py::error_already_set();
    // Only items of fewer dimensions are taken apart in turn, so that a
    // subclass whose items are like itself cannot recurse without end.
    const py::ssize_t ndim = py::reinterpret_borrow<py::array>(subclass).ndim();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::object item = items[i];
        if (!is_subclass_array(item)) continue;
        const py::ssize_t item_ndim = py::reinterpret_borrow<py::array>(item).ndim();
        if (item_ndim == 0 || item_ndim >= ndim) continue;  // a 0-d one (np.ma.masked) is NumPy's to read
        items[i] = array_items(item);
    }
    return std::move(items);
}

py::object array_source(py::handle src) {
    if (is_subclass_array(src) && py::reinterpret_borrow<py::array>(src).ndim() > 0) return array_items(src);
    return py::reinterpret_borrow<py::object>(src);
}

py::array cast_array(const py::array& a, py::dtype dtype) {
    PyObject* made = from_any(a, std::move(dtype), py::array::forcecast);
    if (made != nullptr) return py::reinterpret_steal<py::array>(made);
    if (PyErr_Occurred()) throw py::error_already_set();
    throw std::bad_alloc();
}

}  // namespace tovrin::bindings
