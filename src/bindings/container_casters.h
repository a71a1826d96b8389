#pragma once
// The module's conversions of lists and dicts of numbers, read by read_items
// and read_entries (container_reading.h), so that the caller's code that
// reading an item may run (its __index__ or __float__, the __del__ of one let
// go) can change the container without harm: the read gives what the
// container held, or raises RuntimeError "<call>: <argument> changed size
// while it was read". A refused number is named by its position ("[2]",
// "['key']").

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

namespace pybind11::detail {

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

// One number type: in a list and as the values of a dict.
#define TOVRIN_CHECKED_NUMBER_CONTAINERS(T)                                                                 \
    template <>                                                                                             \
    class type_caster<std::vector<T>> : public checked_list_caster<T> {};                                   \
    template <>                                                                                             \
    class type_caster<std::map<std::string, T>> : public checked_map_caster<std::map<std::string, T>, T> {}; \
    template <>                                                                                             \
    class type_caster<std::unordered_map<std::string, T>>                                                   \
        : public checked_map_caster<std::unordered_map<std::string, T>, T> {};
TOVRIN_CHECKED_INTEGERS(TOVRIN_CHECKED_NUMBER_CONTAINERS)
TOVRIN_CHECKED_NUMBER_CONTAINERS(double)
#undef TOVRIN_CHECKED_NUMBER_CONTAINERS

}  // namespace pybind11::detail
