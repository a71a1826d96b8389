#pragma once
// Text in and out of the module: text read from outside files handed to
// Python, lists of texts taken from Python, and text that a record keeps.

#include "bindings/binding_guard.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrin::bindings {

namespace py = pybind11;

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

// A list argument of texts, one per arc (road-class labels and the like), shown
// as list[str]. A country has millions of arcs and pybind11's generic list
// conversion would cost most of the call, so str items are copied straight
// from their UTF-8 buffers. Takes any sequence but str and bytes, read as
// pybind11's list conversion reads it, whose items are str, bytes or
// bytearray.
struct TextList {
    std::vector<std::string> items;
};

// Fills `out` from such a sequence; false, with no Python error left set,
// when it does not convert; ChangedWhileRead when it changes size while it is
// read (only another sequence than a list or tuple can: reading text runs no
// Python code).
bool load_text_list(const py::handle& src, bool convert, std::vector<std::string>& out);

// ---- Text that a record keeps and hands back as str ----

// A str always arrives as UTF-8, but bytes and bytearray are taken as they
// are. Text that a record stores and later returns as str must be UTF-8, or
// it would be kept only to fail on every read and in every file written from
// it: ValueError "<who>: <what> is not UTF-8 text".
void check_stored_text(std::string_view text, const char* who, const char* what);

// The keys of a dict property: "<who>: <what> has a key that is not UTF-8 text".
template <typename Value>
void check_stored_text(const std::unordered_map<std::string, Value>& map, const char* who, const char* what) {
    const std::string key_label = std::string(what) + " has a key that";
    for (const auto& entry : map) check_stored_text(entry.first, who, key_label.c_str());
}

// A read-write property holding text (or a dict keyed by text) whose
// assignments are checked as above, so a refused value leaves the property
// unchanged. `extra` takes a docstring.
template <typename Class, typename Text, typename... Options, typename... Extra>
void def_text(py::class_<Class, Options...>& cls, const char* name, Text Class::*member, const Extra&... extra) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(
        name, py::cpp_function([member](const Class& c) -> const Text& { return c.*member; }, py::is_method(cls)),
        py::cpp_function(
            [member, who, name](Class& c, Text value) {
                check_stored_text(value, who.c_str(), name);
                c.*member = std::move(value);
            },
            py::is_method(cls)),
        extra...);
}

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <>
struct type_caster<tovrin::bindings::TextList> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::TextList, const_name("list[str]"));

    bool load(const handle& src, bool convert) { return tovrin::bindings::load_text_list(src, convert, value.items); }

    static handle cast(const tovrin::bindings::TextList& src, return_value_policy policy, handle parent) {
        return make_caster<std::vector<std::string>>::cast(src.items, policy, parent);
    }
};

}  // namespace pybind11::detail
