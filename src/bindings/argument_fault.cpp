// The naming of refused arguments declared in argument_fault.h.

#include "bindings/binding_guard.h"

#include "bindings/argument_fault.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/array_elements.h"

namespace tovrin::bindings {

namespace py = pybind11;

namespace {

// The name of argument i as the signature shows it.
std::string argument_name(const py::detail::function_record& rec, std::size_t i) {
    if (i < rec.args.size() && rec.args[i].name != nullptr) return rec.args[i].name;
    if (i == 0 && rec.is_method) return "self";
    return "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
}

}  // namespace

std::string shown_value(py::handle value) {
    // A 0-d array subclass is shown as the item it is read as: a masked one
    // as np.ma.masked, `masked`.
    py::object item;
    try {
        item = zero_d_item(value);
    } catch (const py::error_already_set&) {
    }
    if (item) value = item;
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

void refuse_value(const std::string& who, const std::string& what, const std::string& position,
                  const std::string& value, const std::string& expected) {
    throw py::type_error(who + ": " + what + position + " is " + value + ", not " + expected);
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
