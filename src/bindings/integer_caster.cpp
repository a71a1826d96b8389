// The integer conversion and the naming of faults declared in
// integer_caster.h.

#include "bindings/integer_caster.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// The name of argument i as the signature shows it.
std::string argument_name(const py::detail::function_record& rec, std::size_t i) {
    if (i < rec.args.size() && rec.args[i].name != nullptr) return rec.args[i].name;
    if (i == 0 && rec.is_method) return "self";
    return "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
}

}  // namespace

IntegerRead read_integer_in_full(py::handle src, long long min, unsigned long long max, unsigned long long& bits) {
    PyObject* o = src.ptr();
    if (o == nullptr) return IntegerRead::other;
    if (PyLong_Check(o)) return int_in_range(o, min, max, bits);
    if (PyFloat_Check(o) || PyComplex_Check(o)) return IntegerRead::refused;
    if (!PyIndex_Check(o)) return PyNumber_Check(o) ? IntegerRead::refused : IntegerRead::other;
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

std::string shown_value(py::handle value) {
    // A repr that raises, or whose text has no UTF-8 form (lone surrogates),
    // leaves the type to show.
    const py::object text = py::reinterpret_steal<py::object>(PyObject_Repr(value.ptr()));
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::string("a ") + Py_TYPE(value.ptr())->tp_name;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

std::string integer_range_text(long long min, unsigned long long max) {
    return "an int from " + std::to_string(min) + " to " + std::to_string(max);
}

void refuse_value(const std::string& who, const std::string& what, const std::string& position,
                  const std::string& value, const std::string& expected) {
    throw py::type_error(who + ": " + what + position + " is " + value + ", not " + expected);
}

void refuse_changed_size(const std::string& who, const std::string& what) {
    throw std::runtime_error(who + ": " + what + " changed size while it was read");
}

void ArgumentFault::inside(const py::handle& loaded, const std::string& step) {
    loaded_ = &loaded;
    position_ = step + position_;
}

std::ptrdiff_t ArgumentFault::argument_index(const std::vector<py::handle>& args) const {
    const auto at = reinterpret_cast<std::uintptr_t>(loaded_);
    const auto first = reinterpret_cast<std::uintptr_t>(args.data());
    const auto end = reinterpret_cast<std::uintptr_t>(args.data() + args.size());
    if (at < first || at >= end || (at - first) % sizeof(py::handle) != 0) return -1;
    return static_cast<std::ptrdiff_t>((at - first) / sizeof(py::handle));
}

RefusedInteger::RefusedInteger(const py::handle& loaded, std::string shown, std::string expected)
    : py::type_error(shown + " is not " + expected),
      ArgumentFault(loaded),
      shown_(std::move(shown)),
      expected_(std::move(expected)) {}

void RefusedInteger::raise(const std::string& who, const std::string& what) const {
    refuse_value(who, what, position(), shown_, expected_);
}

ChangedWhileRead::ChangedWhileRead(const py::handle& loaded)
    : std::runtime_error("changed size while it was read"), ArgumentFault(loaded) {}

void ChangedWhileRead::raise(const std::string& who, const std::string& what) const {
    refuse_changed_size(who, what + position());
}

void refuse_integer(const py::handle& src, long long min, unsigned long long max) {
    throw RefusedInteger(src, shown_value(src), integer_range_text(min, max));
}

void refuse_argument(const ArgumentFault& fault, const py::detail::function_call& call, const std::string& who,
                     const std::string& property) {
    if (!property.empty()) fault.raise(who, property);
    const std::ptrdiff_t i = fault.argument_index(call.args);
    // The bodies convert nothing themselves, so every fault comes from an
    // argument slot; one that does not is the module's own error, not to be
    // reported under another argument's name.
    if (i < 0) throw std::logic_error(who + ": a conversion fault outside the call's arguments");
    fault.raise(who, argument_name(call.func, static_cast<std::size_t>(i)));
}

}  // namespace tovrin::bindings
