// The container reading declared in container_reading.h.

#include "bindings/binding_guard.h"

#include "bindings/container_reading.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::bindings {

namespace py = pybind11;

// Lists and tuples give their size without running Python code; any other sequence is asked
// through __len__, which may fail. str and bytes are refused though they are sequences, so "abc"
// never reads as three items.
Py_ssize_t sequence_size(py::handle src) {
    PyObject* o = src.ptr();
    if (o == nullptr || !PySequence_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) return -1;
    if (PyList_Check(o) || PyTuple_Check(o)) return Py_SIZE(o);
    const Py_ssize_t n = PySequence_Size(o);
    // Clearing keeps the rule that -1 leaves no Python error set.
    if (n < 0) PyErr_Clear();
    return n;
}

void refuse_changed_size(const std::string& who, const std::string& what) {
    throw std::runtime_error(who + ": " + what + " changed size while it was read");
}

// The handle is the container that was loaded, which ArgumentFault keeps for the position it
// reports.
ChangedWhileRead::ChangedWhileRead(const py::handle& loaded)
    : std::runtime_error("changed size while it was read"), ArgumentFault(loaded) {}

void ChangedWhileRead::raise(const std::string& who, const std::string& what) const {
    // The position held by ArgumentFault is appended to the argument name before the shared
    // message is raised.
    refuse_changed_size(who, what + position());
}

std::vector<std::pair<py::object, py::object>> dict_entries(const py::handle& dict) {
    std::vector<std::pair<py::object, py::object>> entries;
    // The room made is the dict's size now; PyDict_Next runs no Python code, so it cannot change
    // during this walk.
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value))
        entries.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
    return entries;
}

bool end_read(ItemsRead read, const py::handle& src) {
    if (read == ItemsRead::changed) throw ChangedWhileRead(src);
    // Stopped gives false, so pybind11 treats the argument as not converting rather than raising.
    return read == ItemsRead::all;
}

bool pair_ends(const py::handle& item, PyObject* (&ends)[2], py::object (&held)[2]) {
    PyObject* o = item.ptr();
    if (PyTuple_Check(o)) {
        // A tuple must have exactly two items.
        if (PyTuple_GET_SIZE(o) != 2) return false;
        ends[0] = PyTuple_GET_ITEM(o, 0);
        ends[1] = PyTuple_GET_ITEM(o, 1);
        return true;
    }
    if (sequence_size(item) != 2) return false;
    for (Py_ssize_t j = 0; j < 2; ++j) {
        // PySequence_GetItem returns a new reference, which the held object takes over.
        held[j] = py::reinterpret_steal<py::object>(PySequence_GetItem(o, j));
        if (!held[j]) {
            PyErr_Clear();
            return false;
        }
        ends[j] = held[j].ptr();
    }
    return true;
}

}  // namespace tovrin::bindings
