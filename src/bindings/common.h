#pragma once
// Helpers shared by the binding files: required objects, configurations
// copied for calls without the interpreter lock, views of records kept in
// their owner, NumPy copies. Every binding file also uses the module's
// conversions of Python values (force-included already, named here) and the
// conversions of ids and of text, included here.

#include "bindings/binding_guard.h"

#include "bindings/conversions.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/id_conversion.h"
#include "bindings/text_conversion.h"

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

// The object arguments of a call that runs without the interpreter lock.
// Built structures (graphs, hierarchies, indexes) are read where they are:
// nothing changes them once built. A configuration is copied while the lock
// is held, since another Python thread may change the Python object while
// the call runs.
template <typename T>
struct InPlace {
    const T* object;
    const char* name;
    const char* cls;  // names the class in the None message when set

    const T& get(const char* who) const {
        return cls == nullptr ? not_none(object, who, name) : not_none(object, who, name, cls);
    }
};

template <typename T>
struct Copied {
    std::optional<T> copy;
    const char* name;

    T& get(const char* who) { return not_none(copy, who, name); }
};

template <typename T>
InPlace<T> in_place(const T* object, const char* name, const char* cls = nullptr) {
    return {object, name, cls};
}

template <typename T>
Copied<T> copied(const T* config, const char* name) {
    return {copy_of(config), name};
}

// Runs body(objects...) with the lock released. Arguments are converted (and
// configurations copied) before this is called; None is found only once the
// lock is released, the first in argument order, and reported as
// RuntimeError naming `who` once the lock is taken back. The lock is held
// again before a result or an error leaves, so pybind11 converts either with
// it held. The copies reach the body as its own to read or move from.
template <typename Body, typename... Args>
auto without_lock(const char* who, Body&& body, Args&&... args) {
    py::gil_scoped_release release;
    // A braced list evaluates its items in order.
    std::tuple<decltype(args.get(who))...> objects{args.get(who)...};
    return std::apply(std::forward<Body>(body), objects);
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

// "array has incorrect number of dimensions: <found>; expected <expected>",
// pybind11's own text for a fixed-rank array.
inline void check_ndim(const py::array& a, py::ssize_t expected) {
    if (a.ndim() != expected)
        throw std::invalid_argument("array has incorrect number of dimensions: " + std::to_string(a.ndim()) +
                                    "; expected " + std::to_string(expected));
}

// A read-write property holding a bound record: reads give a view tied to the
// owner, assignments copy every field of the given record (those Python cannot
// reach included). Taken by pointer, so that None fails as RuntimeError naming
// the property instead of matching no signature.
template <typename Class, typename Record, typename... Options>
void def_record(py::class_<Class, Options...>& cls, const char* name, Record Class::*member) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(name,
                     py::cpp_function([member](Class& c) -> Record& { return c.*member; }, py::is_method(cls),
                                      py::return_value_policy::reference_internal),
                     py::cpp_function([member, who, name](Class& c, const Record* value) {
                         c.*member = not_none(value, who.c_str(), name);
                     }, py::is_method(cls)));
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
