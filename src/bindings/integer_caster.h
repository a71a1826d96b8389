#pragma once
// The one conversion of a Python value to a C++ integer, for every integer
// argument, property, list item and dict value of the module; the reading of
// the lists and dicts of numbers; and the naming of the argument whose value
// a conversion refuses or whose container changed while it was read.
//
// pybind11's own conversion truncates whatever converts to int in its second
// pass (np.float32(3.7) to 3, np.array(-0.5) to 0, Fraction and Decimal), so a
// count or seed given as a float would silently change. Here an integer is a
// Python int (True and False as 1 and 0) or a value whose __index__ gives one
// (NumPy integers, 0-d integer arrays) within the range of the C++ type. Any
// other number (floats of every kind, complex numbers, NumPy bools, Fraction,
// Decimal) and an int out of range raise TypeError naming the argument, the
// position inside it, the value and the range. What is no number at all (None,
// str) matches no signature. An exception raised by a value's own __index__
// reaches the caller unchanged.
//
// Lists and dicts of numbers are read through container_reading.h, since the
// caller's code that reading them may run (a value's __index__, __float__ or
// __repr__, the __del__ of one let go) may change the container; one that
// changes raises RuntimeError "<call>: <argument> changed size while it was
// read".
//
// This header is force-included ahead of every binding source (CMakeLists.txt)
// and sets the binding layer's internals kind: a source that saw pybind11's
// integer conversion or internals instead would define the same functions
// differently, and the linker would keep either. Including pybind11 first, or
// setting the internals kind anywhere else, therefore fails to compile, and
// the headers every binding source reaches fail without this one
// (binding_guard.h).

#ifdef PYBIND11_VERSION_MAJOR
#error "pybind11 is included before the module's integer conversion: build binding sources with the _tovrin target"
#endif
#ifdef PYBIND11_INTERNALS_KIND
#error "PYBIND11_INTERNALS_KIND is set outside the module's integer conversion, which sets the module's own"
#endif

// The module's own binding internals: the base type and metaclass that it
// fixes against unbuilt objects are then not those of other pybind11 modules
// loaded beside it.
#define TOVRIN_INTERNALS_KIND "_tovrin"
#define PYBIND11_INTERNALS_KIND TOVRIN_INTERNALS_KIND

#include <pybind11/stl.h>

#include "bindings/container_reading.h"

#include <cstddef>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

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

// How a refused value is shown: its repr, or "a <type>" when the repr raises or
// its text has no UTF-8 form.
std::string shown_value(pybind11::handle value);

// "an int from <min> to <max>"
std::string integer_range_text(long long min, unsigned long long max);

// Raises TypeError "<who>: <what><position> is <value>, not <expected>", the
// text of every refused integer.
[[noreturn]] void refuse_value(const std::string& who, const std::string& what, const std::string& position,
                               const std::string& value, const std::string& expected);

// Raises RuntimeError "<who>: <what> changed size while it was read".
[[noreturn]] void refuse_changed_size(const std::string& who, const std::string& what);

// A fault found while converting an argument. It records the argument it was
// loaded from and the position inside it, so that the entry point of the call,
// which alone knows the call's name, can raise it naming both.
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

// A list or dict whose size changed while it was read.
class ChangedWhileRead : public std::runtime_error, public ArgumentFault {
public:
    explicit ChangedWhileRead(const pybind11::handle& loaded);
    [[noreturn]] void raise(const std::string& who, const std::string& what) const override;
};

[[noreturn]] void refuse_integer(const pybind11::handle& src, long long min, unsigned long long max);

// Raises `fault` naming the argument of `call` it came in (`property`, when
// set, names a property setter's value) and `who`, the call.
[[noreturn]] void refuse_argument(const ArgumentFault& fault, const pybind11::detail::function_call& call,
                                  const std::string& who, const std::string& property);

// The range of an integer type.
template <typename T>
inline constexpr long long lowest = static_cast<long long>(std::numeric_limits<T>::min());
template <typename T>
inline constexpr unsigned long long highest = static_cast<unsigned long long>(std::numeric_limits<T>::max());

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

// pybind11's list conversion of numbers, read with read_items; a refused item
// is named by its index.
template <typename T>
class checked_list_caster : public list_caster<std::vector<T>, T> {
public:
    bool load(const handle& src, bool convert) {
        // Small ints and floats as pybind11's first pass takes them.
        const auto in_place = [](PyObject* item, const auto& put) {
            if constexpr (std::is_integral_v<T>) {
                unsigned long long bits = 0;
                if (!tovrin::bindings::read_small_int(item, tovrin::bindings::lowest<T>,
                                                      tovrin::bindings::highest<T>, bits))
                    return false;
                put(static_cast<T>(bits));
            } else {
                if (!PyFloat_CheckExact(item)) return false;
                put(static_cast<T>(PyFloat_AS_DOUBLE(item)));
            }
            return true;
        };
        const auto read = [&](const handle& item, Py_ssize_t i, const auto& put) {
            make_caster<T> number;
            try {
                if (!number.load(item, convert)) return false;
            } catch (tovrin::bindings::ArgumentFault& fault) {
                fault.inside(src, "[" + std::to_string(i) + "]");
                throw;
            }
            put(cast_op<T&&>(std::move(number)));
            return true;
        };
        std::vector<T> values;
        if (!tovrin::bindings::end_read(tovrin::bindings::read_items(src, values, in_place, read), src)) return false;
        this->value = std::move(values);
        return true;
    }
};

// pybind11's dict conversion of text keys to numbers, read with read_entries;
// a refused value is named by its key.
template <typename Map, typename T>
class checked_map_caster : public map_caster<Map, std::string, T> {
public:
    bool load(const handle& src, bool convert) {
        if (!isinstance<dict>(src)) return false;
        Map values;
        if constexpr (has_reserve_method<Map>::value)
            values.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(src.ptr())));
        const auto read = tovrin::bindings::read_entries(src, [&](const handle& key, const handle& entry) {
            make_caster<std::string> text;
            make_caster<T> number;
            if (!text.load(key, convert)) return false;
            try {
                if (!number.load(entry, convert)) return false;
            } catch (tovrin::bindings::ArgumentFault& fault) {
                fault.inside(src, "[" + tovrin::bindings::shown_value(key) + "]");
                throw;
            }
            values.emplace(cast_op<std::string&&>(std::move(text)), cast_op<T&&>(std::move(number)));
            return true;
        });
        if (!tovrin::bindings::end_read(read, src)) return false;
        this->value = std::move(values);
        return true;
    }
};

// One number type: in a list and as the values of a dict.
#define TOVRIN_CHECKED_NUMBER_CONTAINERS(T)                                                                 \
    template <>                                                                                             \
    class type_caster<std::vector<T>> : public checked_list_caster<T> {};                                   \
    template <>                                                                                             \
    class type_caster<std::map<std::string, T>> : public checked_map_caster<std::map<std::string, T>, T> {}; \
    template <>                                                                                             \
    class type_caster<std::unordered_map<std::string, T>>                                                   \
        : public checked_map_caster<std::unordered_map<std::string, T>, T> {};

// One integer type: on its own and in containers.
#define TOVRIN_CHECKED_INTEGER(T)                                           \
    template <>                                                             \
    class type_caster<T> : public checked_integer_caster<T> {};             \
    TOVRIN_CHECKED_NUMBER_CONTAINERS(T)

TOVRIN_CHECKED_INTEGER(signed char)
TOVRIN_CHECKED_INTEGER(unsigned char)
TOVRIN_CHECKED_INTEGER(short)
TOVRIN_CHECKED_INTEGER(unsigned short)
TOVRIN_CHECKED_INTEGER(int)
TOVRIN_CHECKED_INTEGER(unsigned int)
TOVRIN_CHECKED_INTEGER(long)
TOVRIN_CHECKED_INTEGER(unsigned long)
TOVRIN_CHECKED_INTEGER(long long)
TOVRIN_CHECKED_INTEGER(unsigned long long)
TOVRIN_CHECKED_NUMBER_CONTAINERS(double)

#undef TOVRIN_CHECKED_INTEGER
#undef TOVRIN_CHECKED_NUMBER_CONTAINERS

}  // namespace pybind11::detail
