#pragma once
// Python callables that the library calls back, such as the edge filter of
// classify_bridges. Their answers are read by the module's rule for a bool
// argument, a value of another kind is refused naming the call, and whatever
// the callable or its answer's truth test raises reaches the caller as it is
// (pybind11's own wrapper reports a bad answer with its cast text and drops an
// exception raised by __bool__).

#include <cstdint>
#include <functional>
#include <string>

#include "bindings/common.h"

namespace tovrin::bindings {

// A Python callable of the given signature, kept as the Python object. None
// arrives as an empty one, for the call to refuse in its own words.
template <typename Signature>
struct PyCallback {
    py::object callable;
    explicit operator bool() const { return static_cast<bool>(callable); }
};

// `answer` as a bool: True and False, None as false, and an object whose type
// has a truth slot (numbers, NumPy booleans and numbers, a class with
// __bool__) by that slot. TypeError "<who>: <what> returned <repr>, not a
// bool" for anything else (a str, a list).
inline bool truth_value(py::handle answer, const char* who, const char* what) {
    PyObject* o = answer.ptr();
    if (o == Py_True) return true;
    if (o == Py_False || o == Py_None) return false;
    const PyNumberMethods* number = Py_TYPE(o)->tp_as_number;
    if (number != nullptr && number->nb_bool != nullptr) {
        const int truth = number->nb_bool(o);
        if (truth < 0) throw py::error_already_set();
        return truth != 0;
    }
    throw py::type_error(std::string(who) + ": " + what + " returned " + shown_value(answer) +
                         ", not a bool");
}

// A predicate of an edge index that calls `filter` with the index as a Python
// int; it must run with the interpreter lock held.
inline std::function<bool(uint32_t)> edge_predicate(const PyCallback<bool(uint32_t)>& filter, const char* who,
                                                    const char* what) {
    return [callable = filter.callable, who, what](uint32_t edge) {
        return truth_value(callable(edge), who, what);
    };
}

}  // namespace tovrin::bindings

namespace pybind11::detail {

// Accepts what pybind11 accepts for a std::function (any callable, and None
// when converting) and shows the same signature text.
template <typename Return, typename... Args>
struct type_caster<tovrin::bindings::PyCallback<Return(Args...)>> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::PyCallback<Return(Args...)>,
                         const_name("Callable[[") + concat(make_caster<Args>::name...) + const_name("], ") +
                             make_caster<Return>::name + const_name("]"));

    bool load(handle src, bool convert) {
        if (src.is_none()) return convert;
        if (!PyCallable_Check(src.ptr())) return false;
        value.callable = reinterpret_borrow<object>(src);
        return true;
    }

    static handle cast(const tovrin::bindings::PyCallback<Return(Args...)>& src, return_value_policy, handle) {
        return src.callable ? src.callable.inc_ref() : none().release();
    }
};

}  // namespace pybind11::detail
