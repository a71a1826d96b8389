#pragma once
// The one conversion of a Python value to a C++ integer, for every integer
// argument, property, list item and dict value of the module, and the naming
// of the argument whose value it refuses.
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

#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace tovrin::bindings {

enum class IntegerRead { value, refused, other };  // other: no number at all

// Reads `src` as an integer from `min` to `max`; on success `bits` holds it in
// two's complement. No Python error is left set, except that an exception
// raised by the value's own __index__ is thrown as it is.
IntegerRead read_integer_in_full(pybind11::handle src, long long min, unsigned long long max,
                                 unsigned long long& bits);

// The same, with the common case of a small int (ids, counts, long lists of
// them) read in place.
inline IntegerRead read_integer(pybind11::handle src, long long min, unsigned long long max,
                                unsigned long long& bits) {
    PyObject* o = src.ptr();
    if (o != nullptr && PyLong_CheckExact(o)) {
        const auto* number = reinterpret_cast<const PyLongObject*>(o);
        if (PyUnstable_Long_IsCompact(number)) {
            const long long v = PyUnstable_Long_CompactValue(number);
            if (v < min || (v >= 0 && static_cast<unsigned long long>(v) > max)) return IntegerRead::refused;
            bits = static_cast<unsigned long long>(v);
            return IntegerRead::value;
        }
    }
    return read_integer_in_full(src, min, max, bits);
}

// How a refused value is shown: its repr, or "a <type>" when the repr raises or
// its text has no UTF-8 form.
std::string shown_value(pybind11::handle value);

// Thrown while converting an argument that is a number but no integer of the
// field's range. It records the argument it was loaded from and the position
// inside it, so that the entry point of the call can name both; on its own it
// is a TypeError "<value> is not <range>".
class RefusedInteger : public pybind11::type_error {
public:
    RefusedInteger(const pybind11::handle& loaded, std::string shown, std::string expected);

    // Called by a container caster as the refusal passes through it: `step`
    // ("[2]", "['key']") goes in front of the position, and `loaded` is what
    // the container itself was loaded from.
    void inside(const pybind11::handle& loaded, const std::string& step);

    // The argument of `args` the refused value came in, or -1. The argument
    // loader hands each caster a reference to the argument itself, so this is
    // where it came from, not a search for an equal or identical value.
    std::ptrdiff_t argument_index(const std::vector<pybind11::handle>& args) const;

    const std::string& position() const { return position_; }
    const std::string& shown() const { return shown_; }
    const std::string& expected() const { return expected_; }

private:
    const pybind11::handle* loaded_;  // compared by address only, never read
    std::string position_;
    std::string shown_;
    std::string expected_;
};

// "an int from <min> to <max>"
std::string integer_range_text(long long min, unsigned long long max);

// Raises TypeError "<who>: <what><position> is <value>, not <expected>", the
// text of every refused integer.
[[noreturn]] void refuse_value(const std::string& who, const std::string& what, const std::string& position,
                               const std::string& value, const std::string& expected);

[[noreturn]] void refuse_integer(const pybind11::handle& src, long long min, unsigned long long max);

// Raises `refused` as TypeError "<who>: <argument><position> is <value>, not
// <range>", naming the argument of `call` it came in (`property`, when set,
// names a property setter's value).
[[noreturn]] void refuse_argument(const RefusedInteger& refused, const pybind11::detail::function_call& call,
                                  const std::string& who, const std::string& property);

}  // namespace tovrin::bindings

namespace pybind11::detail {

// Every load takes its handle by reference: at the top level that is the
// argument loader's own slot of the call, which names the argument.
template <typename T>
class checked_integer_caster {
    static constexpr long long min = static_cast<long long>(std::numeric_limits<T>::min());
    static constexpr unsigned long long max = static_cast<unsigned long long>(std::numeric_limits<T>::max());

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

// pybind11's list conversion, with the index of a refused item: items are
// appended as they convert, so the count so far is the refused item's index.
template <typename T>
class checked_integer_list_caster : public list_caster<std::vector<T>, T> {
public:
    bool load(const handle& src, bool convert) {
        try {
            return list_caster<std::vector<T>, T>::load(src, convert);
        } catch (tovrin::bindings::RefusedInteger& refused) {
            refused.inside(src, "[" + std::to_string(this->value.size()) + "]");
            throw;
        }
    }
};

// pybind11's dict conversion, with the key of a refused value.
template <typename Map, typename T>
class checked_integer_map_caster : public map_caster<Map, std::string, T> {
public:
    bool load(const handle& src, bool convert) {
        if (!isinstance<dict>(src)) return false;
        this->value.clear();
        for (const auto item : reinterpret_borrow<dict>(src)) {
            make_caster<std::string> key;
            make_caster<T> number;
            if (!key.load(item.first, convert)) return false;
            try {
                if (!number.load(item.second, convert)) return false;
            } catch (tovrin::bindings::RefusedInteger& refused) {
                refused.inside(src, "[" + tovrin::bindings::shown_value(item.first) + "]");
                throw;
            }
            this->value.emplace(cast_op<std::string&&>(std::move(key)), cast_op<T&&>(std::move(number)));
        }
        return true;
    }
};

// One integer type: on its own, in a list and as the values of a dict.
#define TOVRIN_CHECKED_INTEGER(T)                                                                               \
    template <>                                                                                                 \
    class type_caster<T> : public checked_integer_caster<T> {};                                                 \
    template <>                                                                                                 \
    class type_caster<std::vector<T>> : public checked_integer_list_caster<T> {};                               \
    template <>                                                                                                 \
    class type_caster<std::map<std::string, T>> : public checked_integer_map_caster<std::map<std::string, T>, T> { \
    };                                                                                                          \
    template <>                                                                                                 \
    class type_caster<std::unordered_map<std::string, T>>                                                       \
        : public checked_integer_map_caster<std::unordered_map<std::string, T>, T> {};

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

#undef TOVRIN_CHECKED_INTEGER

}  // namespace pybind11::detail
