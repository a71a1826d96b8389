#pragma once
// The module's conversions of lists and dicts. Every list argument or property
// (a std::vector) is read by read_items and every dict of numbers by
// read_entries (container_reading.h), so that the caller's code that reading
// an item may run (its __index__, __float__ or __len__, the __del__ of one let
// go) can change the container without harm: the read gives what the container
// held, or raises RuntimeError "<call>: <argument> changed size while it was
// read". A refused number is named by its position ("[2]", "['key']").
// pybind11's own list conversion asks a sequence's size again once it is
// read without checking the answer, and reads what it holds by then.

#include "bindings/binding_guard.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/container_reading.h"
#include "bindings/integer_caster.h"
#include "bindings/number_arrays.h"

namespace pybind11::detail {

// A list of any item type: the item is read by its own caster (pybind11's
// class conversion for a bound class). Lists of numbers also read small ints
// and floats in place, and NumPy arrays from their buffer.
template <typename T>
struct list_caster<std::vector<T>, T> {
    using value_conv = make_caster<T>;
    static constexpr bool is_number = tovrin::bindings::is_checked_integer<T>::value || std::is_same_v<T, double>;

    bool load(const handle& src, bool convert) {
        std::vector<T> values;
        if constexpr (is_number) {
            if (tovrin::bindings::read_number_array(src, convert, values) == tovrin::bindings::ArrayRead::read) {
                value = std::move(values);
                return true;
            }
        }
        const auto in_place = [](PyObject* item, const auto& put) {
            if constexpr (tovrin::bindings::is_checked_integer<T>::value) {
                unsigned long long bits = 0;
                if (!tovrin::bindings::read_small_int(item, tovrin::bindings::lowest<T>,
                                                      tovrin::bindings::highest<T>, bits))
                    return false;
                put(static_cast<T>(bits));
                return true;
            } else if constexpr (std::is_same_v<T, double>) {
                if (!PyFloat_CheckExact(item)) return false;
                put(PyFloat_AS_DOUBLE(item));
                return true;
            } else {
                return false;
            }
        };
        const auto read = [&](const handle& item, Py_ssize_t i, const auto& put) {
            value_conv conv;
            try {
                if (!conv.load(item, convert)) return false;
            } catch (tovrin::bindings::ArgumentFault& fault) {
                fault.inside(src, "[" + std::to_string(i) + "]");
                throw;
            }
            if constexpr (std::is_base_of_v<type_caster_generic, value_conv>) {
                if (static_cast<T*>(conv) == nullptr) return false;  // None, which no record is
            }
            put(cast_op<T&&>(std::move(conv)));
            return true;
        };
        if (!tovrin::bindings::end_read(tovrin::bindings::read_items(src, values, in_place, read), src)) return false;
        value = std::move(values);
        return true;
    }

    // A new list of the items, each cast as pybind11 casts one.
    template <typename Vector>
    static handle cast(Vector&& src, return_value_policy policy, handle parent) {
        if (!std::is_lvalue_reference<Vector>::value) policy = return_value_policy_override<T>::policy(policy);
        list out(src.size());
        ssize_t index = 0;
        for (auto&& item : src) {
            auto cast_item = reinterpret_steal<object>(value_conv::cast(forward_like<Vector>(item), policy, parent));
            if (!cast_item) return handle();
            PyList_SET_ITEM(out.ptr(), index++, cast_item.release().ptr());
        }
        return out.release();
    }

    PYBIND11_TYPE_CASTER(std::vector<T>, const_name("list[") + value_conv::name + const_name("]"));
};

// A dict of text keys to numbers; a refused value is named by its key.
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

#define TOVRIN_CHECKED_NUMBER_DICTS(T)                                                                      \
    template <>                                                                                             \
    class type_caster<std::map<std::string, T>> : public checked_map_caster<std::map<std::string, T>, T> {}; \
    template <>                                                                                             \
    class type_caster<std::unordered_map<std::string, T>>                                                   \
        : public checked_map_caster<std::unordered_map<std::string, T>, T> {};
TOVRIN_CHECKED_INTEGERS(TOVRIN_CHECKED_NUMBER_DICTS)
TOVRIN_CHECKED_NUMBER_DICTS(double)
#undef TOVRIN_CHECKED_NUMBER_DICTS

}  // namespace pybind11::detail
