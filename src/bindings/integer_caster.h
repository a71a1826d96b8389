#pragma once
// The one conversion of a Python value to a C++ integer, for every integer
// argument, property, list item and dict value of the module.
//
// An integer is a Python int (True and False as 1 and 0) or a value whose
// __index__ gives one (NumPy integers, 0-d integer arrays) within the range of
// the C++ type. Any other number (floats of every kind, complex numbers, NumPy
// bools, Fraction, Decimal) and an int out of range raise TypeError naming the
// argument, the position inside it, the value and the range. What is no number
// at all (None, str) matches no signature. An exception raised by a value's
// own __index__ reaches the caller unchanged.

#include "bindings/binding_guard.h"

#include <pybind11/pybind11.h>

#include <limits>
#include <string>
#include <type_traits>

#include "bindings/argument_fault.h"

namespace tovrin::bindings {

enum class IntegerRead { value, refused, other };  // other: no number at all

// Reads `src` as an integer from `min` to `max`; on success `bits` holds it in
// two's complement. No Python error is left set, except that an exception
// raised by the value's own __index__ is thrown as it is.
IntegerRead read_integer_in_full(pybind11::handle src, long long min, unsigned long long max,
                                 unsigned long long& bits);

// Whether `o` (an object, never null) is an int stored in a single digit
// (ids, counts, long lists of them) within [min, max], read in place; such a
// read runs no Python code.
inline bool read_small_int(PyObject* o, long long min, unsigned long long max, unsigned long long& bits) {
    if (!PyLong_CheckExact(o)) return false;
    const auto* number = reinterpret_cast<const PyLongObject*>(o);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    const long long v = PyUnstable_Long_CompactValue(number);
    if (v < min || (v >= 0 && static_cast<unsigned long long>(v) > max)) return false;
    bits = static_cast<unsigned long long>(v);
    return true;
}

// read_integer_in_full with the common case read in place.
inline IntegerRead read_integer(pybind11::handle src, long long min, unsigned long long max,
                                unsigned long long& bits) {
    if (src && read_small_int(src.ptr(), min, max, bits)) return IntegerRead::value;
    return read_integer_in_full(src, min, max, bits);
}

// "an int from <min> to <max>"
std::string integer_range_text(long long min, unsigned long long max);

// A value that is a number but no integer of the field's range; on its own a
// TypeError "<value> is not <range>".
class RefusedInteger : public pybind11::type_error, public ArgumentFault {
public:
    RefusedInteger(const pybind11::handle& loaded, std::string shown, std::string expected);
    [[noreturn]] void raise(const std::string& who, const std::string& what) const override;

private:
    std::string shown_;
    std::string expected_;
};

[[noreturn]] void refuse_integer(const pybind11::handle& src, long long min, unsigned long long max);

// The range of an integer type.
template <typename T>
inline constexpr long long lowest = static_cast<long long>(std::numeric_limits<T>::min());
template <typename T>
inline constexpr unsigned long long highest = static_cast<unsigned long long>(std::numeric_limits<T>::max());

// Whether T converts by this rule (char and bool keep pybind11's meanings,
// text and truth).
template <typename T>
struct is_checked_integer : std::false_type {};

}  // namespace tovrin::bindings

namespace pybind11::detail {

// Every load takes its handle by reference: at the top level that is the
// argument loader's own slot of the call, which names the argument.
template <typename T>
class checked_integer_caster {
    static constexpr long long min = tovrin::bindings::lowest<T>;
    static constexpr unsigned long long max = tovrin::bindings::highest<T>;

public:
    bool load(const handle& src, bool convert) {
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

}  // namespace pybind11::detail

// The C++ integer types converted by the rule above.
#define TOVRIN_CHECKED_INTEGERS(X) \
    X(signed char)                 \
    X(unsigned char)               \
    X(short)                       \
    X(unsigned short)              \
    X(int)                         \
    X(unsigned int)                \
    X(long)                        \
    X(unsigned long)               \
    X(long long)                   \
    X(unsigned long long)

namespace tovrin::bindings {
#define TOVRIN_CHECKED_INTEGER_TRAIT(T) \
    template <>                         \
    struct is_checked_integer<T> : std::true_type {};
TOVRIN_CHECKED_INTEGERS(TOVRIN_CHECKED_INTEGER_TRAIT)
#undef TOVRIN_CHECKED_INTEGER_TRAIT
}  // namespace tovrin::bindings

namespace pybind11::detail {
#define TOVRIN_CHECKED_INTEGER_CASTER(T) \
    template <>                          \
    class type_caster<T> : public checked_integer_caster<T> {};
TOVRIN_CHECKED_INTEGERS(TOVRIN_CHECKED_INTEGER_CASTER)
#undef TOVRIN_CHECKED_INTEGER_CASTER
}  // namespace pybind11::detail
