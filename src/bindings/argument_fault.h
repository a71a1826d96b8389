#pragma once
// Naming the argument whose value a conversion refuses. A conversion deep
// inside a list or dict knows neither the call nor the argument; it throws an
// ArgumentFault that records the argument slot it was loaded from and its
// position inside it, and the call's entry point, which alone knows the
// call's name, raises it naming both.

#include "bindings/binding_guard.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tovrin::bindings {

// How a refused value is shown: its repr, or "a <type>" when the repr raises or
// its text has no UTF-8 form.
std::string shown_value(pybind11::handle value);

// Raises TypeError "<who>: <what><position> is <value>, not <expected>", the
// text of every refused value.
[[noreturn]] void refuse_value(const std::string& who, const std::string& what, const std::string& position,
                               const std::string& value, const std::string& expected);

// A fault found while converting an argument: the argument it was loaded from
// and the position inside it.
class ArgumentFault {
public:
    // Called by a container caster as the fault passes through it: `step`
    // ("[2]", "['key']") goes in front of the position, and `loaded` is what
    // the container itself was loaded from.
    void inside(const pybind11::handle& loaded, const std::string& step);

    // The argument of `args` the fault came in, or -1. The argument loader
    // hands each caster a reference to the argument itself, so this is where
    // it came from, not a search for an equal or identical value.
    std::ptrdiff_t argument_index(const std::vector<pybind11::handle>& args) const;

    const std::string& position() const { return position_; }

    // Raises the fault as the call's own error, naming `who` and `what`.
    [[noreturn]] virtual void raise(const std::string& who, const std::string& what) const = 0;

protected:
    explicit ArgumentFault(const pybind11::handle& loaded) : loaded_(&loaded) {}
    ArgumentFault(const ArgumentFault&) = default;
    ArgumentFault& operator=(const ArgumentFault&) = default;
    virtual ~ArgumentFault() = default;

private:
    const pybind11::handle* loaded_;  // compared by address only, never read
    std::string position_;
};

// Raises `fault` naming the argument of `call` it came in (`property`, when
// set, names a property setter's value) and `who`, the call.
[[noreturn]] void refuse_argument(const ArgumentFault& fault, const pybind11::detail::function_call& call,
                                  const std::string& who, const std::string& property);

}  // namespace tovrin::bindings
