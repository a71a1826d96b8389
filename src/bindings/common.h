#pragma once
// Small helpers shared by the binding files.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tovrin::bindings {

namespace py = pybind11;

// "%f": six digits after the point, "inf" for infinity, as every text form uses.
inline std::string fmt_f(double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

// Required objects are taken by pointer so that None reaches the body and
// fails as RuntimeError naming the argument; a reference parameter would make
// pybind11 report a signature mismatch instead.

// "<what> must not be None"
template <typename T>
T& not_none(T* p, const char* what) {
    if (p == nullptr) throw std::runtime_error(std::string(what) + " must not be None");
    return *p;
}

// "<who>: <what> must not be None"
template <typename T>
T& not_none(T* p, const char* who, const char* what) {
    if (p == nullptr) throw std::runtime_error(std::string(who) + ": " + what + " must not be None");
    return *p;
}

// "<who>: <what> must be a <cls>, not None"
template <typename T>
T& not_none(T* p, const char* who, const char* what, const char* cls) {
    if (p == nullptr) throw std::runtime_error(std::string(who) + ": " + what + " must be a " + cls + ", not None");
    return *p;
}

// A configuration copied while the lock is held, so that a call releasing it
// works on its own copy whatever other Python threads do; empty for None.
template <typename T>
std::optional<T> copy_of(const T* p) {
    if (p == nullptr) return std::nullopt;
    return *p;
}

template <typename T>
T& not_none(std::optional<T>& copy, const char* who, const char* what) {
    return not_none(copy ? &*copy : static_cast<T*>(nullptr), who, what);
}

// A new list whose items are the owner's own records (not copies), each
// keeping the owner alive.
template <typename Owner, typename Item>
py::list record_views(py::object self, std::vector<Item> Owner::*member) {
    Owner& owner = self.cast<Owner&>();
    py::list out;
    for (Item& item : owner.*member) out.append(py::cast(&item, py::return_value_policy::reference_internal, self));
    return out;
}

// Text read from outside files as a Python str; bytes that are not valid
// UTF-8 become U+FFFD, as bytes.decode(errors="replace") gives, so one bad
// byte in a real extract does not fail the whole call.
inline py::str decoded_text(std::string_view text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

inline py::list decoded_text_list(const std::vector<std::string>& texts) {
    py::list out(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = decoded_text(texts[i]);
    return out;
}

// A fresh NumPy array holding a copy of the vector.
template <typename T>
py::array_t<T> numpy_copy(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

// The graph a record owns alone (its `graph` member, a unique pointer), as a
// Graph that refers into the record: the shared pointer owns nothing of the
// graph, only a reference to the record's Python object, so the record lives
// as long as any Graph taken from it. None when the record has no graph.
template <typename Record>
py::object owned_graph_of(py::object self) {
    const Record& record = self.cast<const Record&>();
    if (!record.graph) return py::none();
    std::shared_ptr<py::object> keeper(new py::object(std::move(self)), [](py::object* owner) {
        py::gil_scoped_acquire gil;
        delete owner;
    });
    return py::cast(std::shared_ptr<std::remove_pointer_t<decltype(record.graph.get())>>(keeper, record.graph.get()));
}

}  // namespace tovrin::bindings
