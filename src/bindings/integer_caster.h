#pragma once
// The one conversion of a Python value to a C++ integer, for every integer
// argument, property, list item and dict value of the module.
//
// pybind11's own conversion truncates whatever converts to int in its second
// pass (np.float32(3.7) to 3, np.array(-0.5) to 0, Fraction and Decimal), so a
// count or seed given as a float silently changed. Here an integer is a Python
// int or a value whose __index__ gives one (NumPy integers, 0-d integer
// arrays) within the range of the C++ type. Any other number (floats of every
// kind, complex numbers, Fraction, Decimal) and an int out of range raise
// TypeError naming the value and the range; the caller's entry point adds its
// own name and the argument's (see object_lifecycle.cpp). What is no number at
// all (None, str) matches no signature, as before.
//
// This header is force-included ahead of every binding source (CMakeLists.txt):
// a source that saw pybind11's conversion instead would define the same
// functions differently, and the linker would keep either.

#include <pybind11/cast.h>

#include <limits>
#include <string>
#include <type_traits>

namespace tovrin::bindings {

enum class IntegerRead { value, refused, other };  // other: no number at all

// Reads `src` as an integer from `min` to `max`; on success `bits` holds it in
// two's complement. No Python error is left set.
IntegerRead read_integer(pybind11::handle src, long long min, unsigned long long max, unsigned long long& bits);

// Thrown while converting an argument that is a number but no integer of the
// field's range. A TypeError on its own; the entry point that catches it names
// itself and the argument.
class RefusedInteger : public pybind11::type_error {
public:
    RefusedInteger(PyObject* value, std::string shown, std::string expected);

    PyObject* value() const { return value_; }  // borrowed: compared by identity only
    const std::string& shown() const { return shown_; }
    const std::string& expected() const { return expected_; }

private:
    PyObject* value_;
    std::string shown_;
    std::string expected_;
};

// "an int from <min> to <max>"
std::string integer_range_text(long long min, unsigned long long max);

[[noreturn]] void refuse_integer(pybind11::handle src, long long min, unsigned long long max);

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <typename T>
class checked_integer_caster {
    static constexpr long long min = static_cast<long long>(std::numeric_limits<T>::min());
    static constexpr unsigned long long max = static_cast<unsigned long long>(std::numeric_limits<T>::max());

public:
    bool load(handle src, bool convert) {
        unsigned long long bits = 0;
        switch (tovrin::bindings::read_integer(src, min, max, bits)) {
            case tovrin::bindings::IntegerRead::value:
                value = static_cast<T>(bits);
                return true;
            case tovrin::bindings::IntegerRead::refused:
                // The first pass only matches; refusing there would hide
                // another overload that takes the value as it is.
                if (convert) tovrin::bindings::refuse_integer(src, min, max);
                return false;
            default:
                return false;
        }
    }

    static handle cast(T src, return_value_policy, handle) {
        if constexpr (std::is_signed_v<T>) {
            return PyLong_FromLongLong(static_cast<long long>(src));
        } else {
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(src));
        }
    }

    PYBIND11_TYPE_CASTER(T, const_name("int"));
};

template <>
class type_caster<signed char> : public checked_integer_caster<signed char> {};
template <>
class type_caster<unsigned char> : public checked_integer_caster<unsigned char> {};
template <>
class type_caster<short> : public checked_integer_caster<short> {};
template <>
class type_caster<unsigned short> : public checked_integer_caster<unsigned short> {};
template <>
class type_caster<int> : public checked_integer_caster<int> {};
template <>
class type_caster<unsigned int> : public checked_integer_caster<unsigned int> {};
template <>
class type_caster<long> : public checked_integer_caster<long> {};
template <>
class type_caster<unsigned long> : public checked_integer_caster<unsigned long> {};
template <>
class type_caster<long long> : public checked_integer_caster<long long> {};
template <>
class type_caster<unsigned long long> : public checked_integer_caster<unsigned long long> {};

}  // namespace pybind11::detail
