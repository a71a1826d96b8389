#pragma once
// Node ids, arc indices and offsets, given on their own, in lists of ids or
// pairs, or as NumPy arrays.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/argument_fault.h"
#include "bindings/array_elements.h"
#include "bindings/integer_caster.h"

namespace tovrin::bindings {

namespace py = pybind11;

// An id is a value with an exact integer meaning. One value on its own (an
// argument, a property, an item of a Python list) is an id when it reads as
// an integer from 0 to 4294967295 under the module's one integer rule
// (integer_caster.h): floats, complex numbers and whatever else only
// truncates to an int are not, even when whole. Objects that are no number at
// all (None, str, lists) match no signature, as for any int. Ids keep their
// own converter so that a list of them can be taken as a NumPy array too.
//
// A NumPy array of ids is read in its own dtype, since NumPy's cast to uint32
// would wrap 2**40 to 0, -1 to 4294967295 and truncate 0.7 to 0: any integer
// or bool dtype works, and floats that hold whole numbers; complex arrays
// never do.
//
// A value that is no id is a TypeError naming the call, the argument and the
// position, raised by the take() of the argument, which knows the call.

// The largest id, and the range that the refusal of an id given on its own
// names.
inline constexpr uint32_t kMaxId = std::numeric_limits<uint32_t>::max();
inline constexpr char kAnId[] = "an int from 0 to 4294967295";

// How one Python value reads as an id: read_integer's rule for 0 to 4294967295.
IntegerRead read_id(py::handle value, uint32_t& id);

// One id argument or property value, shown in signatures as int.
struct Id {
    uint32_t id = 0;
    std::optional<std::string> refused;  // a number that is no id, as shown_value shows it

    uint32_t take(const char* who, const char* what) const {
        if (refused) refuse_value(who, what, "", *refused, kAnId);
        return id;
    }
};

// The object as an array whose dtype checked_ids reads directly: kept as it is
// when it is one of those once in the machine's byte order (in its own dtype,
// so a long double is not rounded), else NumPy's cast of it to float64
// (which every other dtype, strings and Python objects included, goes through)
// or, for complex values, to complex128. An array subclass in it (a masked
// array, a masked row of a list) is taken as its items (ArraySource), never as
// the values in its buffer. Empty when NumPy cannot make such an array of it;
// no Python error is left set, but for memory running out (array_from). `src`
// is the argument's own slot, which a fault names.
py::array id_source_array(const py::handle& src);

// The first item of a list of ids, or value of an array of them, that is
// not one: its position ("[2]", or "[1, 0]" in a list of pairs), how it is
// shown (shown_value, or NumPy's str of an array's value) and the range it is
// refused against.
struct RefusedItem {
    std::string position;
    std::string value;
    const char* expected = kAnId;
};

// The values of such an array in C order, whatever its shape and strides;
// TypeError "<who>: <what>[i] is <value>, not a whole number from 0 to
// 4294967295" for the first that is not.
std::vector<uint32_t> checked_ids(const py::array& values, const char* who, const char* what);

// An array argument of ids, shown in signatures as numpy.ndarray[numpy.uint32]
// like the plain array it replaces. Whatever NumPy turns into an array of
// numbers converts; its values are checked by take(), which knows the call.
// A masked array read from its data is read as the argument is loaded.
struct IdArray {
    py::array values{py::reinterpret_steal<py::array>(py::handle())};  // of the argument's shape
    // The values, when already read: handed over, not copied, as a call
    // takes each argument once (the array of a million ids is 4 MB).
    mutable std::optional<std::vector<uint32_t>> ids;
    std::optional<RefusedItem> refused;

    std::vector<uint32_t> take(const char* who, const char* what) const {
        if (refused) refuse_value(who, what, refused->position, refused->value, refused->expected);
        if (!ids) return checked_ids(values, who, what);
        std::vector<uint32_t> out = std::move(*ids);
        ids.reset();
        return out;
    }
};

// Fill `out` from a sequence (not str or bytes) of ids, or of pairs of ids
// (each a pair as pair_ends takes one), as pybind11's list conversion would. False when
// it does not convert (no Python error left set); true with `refused` set
// when it would but for an item that is a number and no id. ChangedWhileRead
// when the sequence changes size while it is read.
bool load_id_sequence(const py::handle& src, std::vector<uint32_t>& out, std::optional<RefusedItem>& refused);
bool load_id_sequence(const py::handle& src, std::vector<std::pair<uint32_t, uint32_t>>& out,
                      std::optional<RefusedItem>& refused);

// A list argument of node ids or node pairs, shown as list[int] or
// list[tuple[int, int]]. A Python sequence converts item by item, each item
// read as one id; a NumPy array of numbers of the list's shape (n, or n by 2
// for pairs) is read from its buffer (buffer_of), its values checked as an
// id array's. An array subclass is a sequence like any other: a masked entry
// is refused as np.ma.masked, never read from under the mask. Its other items
// are read as its values would be, where it holds floats or bools: a float
// holding a whole number is an id there, so that the entry refused is the
// masked one. The refusal of a number that is no id is raised by take(),
// which knows the call.
template <typename List>
struct IdList {
    List items;
    std::optional<RefusedItem> refused;

    List take(const char* who, const char* what) && {
        if (refused) refuse_value(who, what, refused->position, refused->value, refused->expected);
        return std::move(items);
    }
};

// Fills `out` from an array of ids of the list's shape read from its buffer
// (buffer_of) as checked_ids reads it, a refused value put in `refused`;
// false, with `out` and `refused` left as they were, when it is a masked
// array's data and an entry is masked once the values are read.
bool load_id_buffer(const Buffer& buffer, std::vector<uint32_t>& out, std::optional<RefusedItem>& refused);
bool load_id_buffer(const Buffer& buffer, std::vector<std::pair<uint32_t, uint32_t>>& out,
                    std::optional<RefusedItem>& refused);

using NodeIdList = IdList<std::vector<uint32_t>>;
using NodePairList = IdList<std::vector<std::pair<uint32_t, uint32_t>>>;

// A read-write list property of node ids or node pairs: reads give a new
// list, assignments convert and check like an IdList argument, so a bad value
// leaves the property unchanged.
template <typename Class, typename List, typename... Options>
void def_id_list(py::class_<Class, Options...>& cls, const char* name, List Class::*member) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(
        name, py::cpp_function([member](const Class& c) -> const List& { return c.*member; }, py::is_method(cls)),
        py::cpp_function(
            [member, who, name](Class& c, IdList<List> value) { c.*member = std::move(value).take(who.c_str(), name); },
            py::is_method(cls)));
}

// A read-write property holding one id, converted like an Id argument.
template <typename Class, typename... Options>
void def_id(py::class_<Class, Options...>& cls, const char* name, uint32_t Class::*member) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(
        name, py::cpp_function([member](const Class& c) { return c.*member; }, py::is_method(cls)),
        py::cpp_function([member, who, name](Class& c, const Id& value) { c.*member = value.take(who.c_str(), name); },
                         py::is_method(cls)));
}

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <>
struct type_caster<tovrin::bindings::IdArray> {
    using shown_as = make_caster<array_t<uint32_t, array::forcecast>>;
    PYBIND11_TYPE_CASTER(tovrin::bindings::IdArray, shown_as::name);

    bool load(const handle& src, bool convert) {
        // Without conversion only what the plain uint32 array accepts.
        if (!convert && !array_t<uint32_t>::check_(src)) return false;
        value.ids.reset();
        value.refused.reset();
        // A masked array with nothing masked is read now, where it lies, not
        // when the call takes it: reading the call's later arguments may run
        // the caller's code, which may mask an entry. One masked meanwhile is
        // read as its items.
        if (const tovrin::bindings::Buffer buffer = tovrin::bindings::buffer_of(src); buffer.masked) {
            const char kind = buffer.array.dtype().kind();
            std::vector<uint32_t> ids;
            if ((kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') &&
                tovrin::bindings::load_id_buffer(buffer, ids, value.refused)) {
                value.values = buffer.array;
                value.ids = std::move(ids);
                return true;
            }
        }
        value.values = tovrin::bindings::id_source_array(src);
        return static_cast<bool>(value.values);
    }
};

template <>
struct type_caster<tovrin::bindings::Id> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::Id, const_name("int"));

    bool load(handle src, bool convert) {
        uint32_t id = 0;
        switch (tovrin::bindings::read_id(src, id)) {
            case tovrin::bindings::IntegerRead::value:
                value.id = id;
                value.refused.reset();
                return true;
            case tovrin::bindings::IntegerRead::refused:
                // Only when converting, as pybind11 takes no float for an int;
                // the call's take() reports it.
                if (!convert) return false;
                value.refused = tovrin::bindings::shown_value(src);
                return true;
            default:
                return false;
        }
    }
};

template <typename List>
struct type_caster<tovrin::bindings::IdList<List>> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::IdList<List>, make_caster<List>::name);

    bool load(const handle& src, bool convert) {
        value.refused.reset();
        // An array subclass (a masked array with an entry masked) converts
        // item by item below.
        if (const tovrin::bindings::Buffer buffer = tovrin::bindings::buffer_of(src)) {
            const array& a = buffer.array;
            const char kind = a.dtype().kind();
            constexpr bool pairs = !std::is_same_v<List, std::vector<uint32_t>>;
            const bool shaped = pairs ? a.ndim() == 2 && a.shape(1) == 2 : a.ndim() == 1;
            // Other arrays (objects, complex, text, other shapes) convert item
            // by item like any sequence, which refuses what is not a list of
            // ids or pairs.
            // Read now, not when the call takes it: reading the call's other
            // arguments may run the caller's code, which may mask an entry of
            // a masked array. One masked meanwhile is read as its items.
            if (shaped && (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') &&
                tovrin::bindings::load_id_buffer(buffer, value.items, value.refused))
                return true;
        }
        if (!tovrin::bindings::load_id_sequence(src, value.items, value.refused)) return false;
        return convert || !value.refused;
    }
};

}  // namespace pybind11::detail
