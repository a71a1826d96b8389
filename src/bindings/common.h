#pragma once
// Small helpers shared by the binding files.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrin::bindings {

namespace py = pybind11;

// "%f": six digits after the point, "inf" for infinity, as every text form uses.
inline std::string fmt_f(double x) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", x);
    return buf;
}

// Required objects are taken by pointer so that None reaches the body and
// fails as RuntimeError naming the argument; a reference parameter would make
// pybind11 report a signature mismatch instead.

// "<what> must not be None"
template <typename T>
T& not_none(T* p, const char* what) {
    if (p == nullptr) throw std::runtime_error(std::string(what) + " must not be None");
    return *p;
}

// "<who>: <what> must not be None"
template <typename T>
T& not_none(T* p, const char* who, const char* what) {
    if (p == nullptr) throw std::runtime_error(std::string(who) + ": " + what + " must not be None");
    return *p;
}

// "<who>: <what> must be a <cls>, not None"
template <typename T>
T& not_none(T* p, const char* who, const char* what, const char* cls) {
    if (p == nullptr) throw std::runtime_error(std::string(who) + ": " + what + " must be a " + cls + ", not None");
    return *p;
}

// A configuration copied while the lock is held, so that a call releasing it
// works on its own copy whatever other Python threads do; empty for None.
template <typename T>
std::optional<T> copy_of(const T* p) {
    if (p == nullptr) return std::nullopt;
    return *p;
}

template <typename T>
T& not_none(std::optional<T>& copy, const char* who, const char* what) {
    return not_none(copy ? &*copy : static_cast<T*>(nullptr), who, what);
}

// The object arguments of a call that runs without the interpreter lock.
// Built structures (graphs, hierarchies, indexes) are read where they are:
// nothing changes them once built. A configuration is copied while the lock
// is held, since another Python thread may change the Python object while
// the call runs.
template <typename T>
struct InPlace {
    const T* object;
    const char* name;
    const char* cls;  // names the class in the None message when set

    const T& get(const char* who) const {
        return cls == nullptr ? not_none(object, who, name) : not_none(object, who, name, cls);
    }
};

template <typename T>
struct Copied {
    std::optional<T> copy;
    const char* name;

    T& get(const char* who) { return not_none(copy, who, name); }
};

template <typename T>
InPlace<T> in_place(const T* object, const char* name, const char* cls = nullptr) {
    return {object, name, cls};
}

template <typename T>
Copied<T> copied(const T* config, const char* name) {
    return {copy_of(config), name};
}

// Runs body(objects...) with the lock released. Arguments are converted (and
// configurations copied) before this is called; None is found only once the
// lock is released, the first in argument order, and reported as
// RuntimeError naming `who` once the lock is taken back. The lock is held
// again before a result or an error leaves, so pybind11 converts either with
// it held. The copies reach the body as its own to read or move from.
template <typename Body, typename... Args>
auto without_lock(const char* who, Body&& body, Args&&... args) {
    py::gil_scoped_release release;
    // A braced list evaluates its items in order.
    std::tuple<decltype(args.get(who))...> objects{args.get(who)...};
    return std::apply(std::forward<Body>(body), objects);
}

// A new list whose items are the owner's own records (not copies), each
// keeping the owner alive.
template <typename Owner, typename Item>
py::list record_views(py::object self, std::vector<Item> Owner::*member) {
    Owner& owner = self.cast<Owner&>();
    py::list out;
    for (Item& item : owner.*member) out.append(py::cast(&item, py::return_value_policy::reference_internal, self));
    return out;
}

// Text read from outside files as a Python str; bytes that are not valid
// UTF-8 become U+FFFD, as bytes.decode(errors="replace") gives, so one bad
// byte in a real extract does not fail the whole call.
inline py::str decoded_text(std::string_view text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

inline py::list decoded_text_list(const std::vector<std::string>& texts) {
    py::list out(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) out[i] = decoded_text(texts[i]);
    return out;
}

// "array has incorrect number of dimensions: <found>; expected <expected>",
// pybind11's own text for a fixed-rank array.
inline void check_ndim(const py::array& a, py::ssize_t expected) {
    if (a.ndim() != expected)
        throw std::invalid_argument("array has incorrect number of dimensions: " + std::to_string(a.ndim()) +
                                    "; expected " + std::to_string(expected));
}

// ---- Ids: node ids, arc indices and offsets ----
//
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

// The object as an array whose dtype checked_ids reads directly: kept as it
// is when it is one of those, else NumPy's cast of it to float64 (which every
// other dtype, strings and Python objects included, goes through) or, for
// complex values, to complex128. Empty when NumPy cannot make such an array
// of it; no Python error is left set.
py::array id_source_array(py::handle src);

// The values of such an array in C order, whatever its shape and strides;
// TypeError "<who>: <what>[i] is <value>, not a whole number from 0 to
// 4294967295" for the first that is not.
std::vector<uint32_t> checked_ids(const py::array& values, const char* who, const char* what);

// An array argument of ids, shown in signatures as numpy.ndarray[numpy.uint32]
// like the plain array it replaces. Whatever NumPy turns into an array of
// numbers converts; its values are checked by take(), which knows the call.
struct IdArray {
    py::array values{py::reinterpret_steal<py::array>(py::handle())};

    std::vector<uint32_t> take(const char* who, const char* what) const { return checked_ids(values, who, what); }
};

// The first item of a Python list of ids that is not one: its position
// ("[2]", or "[1, 0]" in a list of pairs) and how it is shown (shown_value).
struct RefusedItem {
    std::string position;
    std::string value;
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
// for pairs) is kept and checked by take().
template <typename List>
struct IdList {
    List items;
    py::array array{py::reinterpret_steal<py::array>(py::handle())};  // none unless a NumPy array was given
    std::optional<RefusedItem> refused;

    List take(const char* who, const char* what) && {
        if (refused) refuse_value(who, what, refused->position, refused->value, kAnId);
        if (!array) return std::move(items);
        std::vector<uint32_t> ids = checked_ids(array, who, what);
        if constexpr (std::is_same_v<List, std::vector<uint32_t>>) {
            return ids;
        } else {
            List pairs(ids.size() / 2);
            for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i] = {ids[2 * i], ids[2 * i + 1]};
            return pairs;
        }
    }
};

using NodeIdList = IdList<std::vector<uint32_t>>;
using NodePairList = IdList<std::vector<std::pair<uint32_t, uint32_t>>>;

// A list argument of texts, one per arc (road-class labels and the like), shown
// as list[str]. A country has millions of arcs and pybind11's generic list
// conversion would cost most of the call, so str items are copied straight
// from their UTF-8 buffers. Takes any sequence but str and bytes, read as
// pybind11's list conversion reads it, whose items are str, bytes or
// bytearray.
struct TextList {
    std::vector<std::string> items;
};

// Fills `out` from such a sequence; false, with no Python error left set,
// when it does not convert; ChangedWhileRead when it changes size while it is
// read (only another sequence than a list or tuple can: reading text runs no
// Python code).
bool load_text_list(const py::handle& src, bool convert, std::vector<std::string>& out);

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

// A read-write property holding a bound record: reads give a view tied to the
// owner, assignments copy every field of the given record (those Python cannot
// reach included). Taken by pointer, so that None fails as RuntimeError naming
// the property instead of matching no signature.
template <typename Class, typename Record, typename... Options>
void def_record(py::class_<Class, Options...>& cls, const char* name, Record Class::*member) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(name,
                     py::cpp_function([member](Class& c) -> Record& { return c.*member; }, py::is_method(cls),
                                      py::return_value_policy::reference_internal),
                     py::cpp_function([member, who, name](Class& c, const Record* value) {
                         c.*member = not_none(value, who.c_str(), name);
                     }, py::is_method(cls)));
}

// A fresh NumPy array holding a copy of the vector.
template <typename T>
py::array_t<T> numpy_copy(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

// The graph a record owns alone (its `graph` member, a unique pointer), as a
// Graph that refers into the record: the shared pointer owns nothing of the
// graph, only a reference to the record's Python object, so the record lives
// as long as any Graph taken from it. None when the record has no graph.
template <typename Record>
py::object owned_graph_of(py::object self) {
    const Record& record = self.cast<const Record&>();
    if (!record.graph) return py::none();
    std::shared_ptr<py::object> keeper(new py::object(std::move(self)), [](py::object* owner) {
        py::gil_scoped_acquire gil;
        delete owner;
    });
    return py::cast(std::shared_ptr<std::remove_pointer_t<decltype(record.graph.get())>>(keeper, record.graph.get()));
}

// ---- Text that a record keeps and hands back as str ----

// A str always arrives as UTF-8, but bytes and bytearray are taken as they
// are. Text that a record stores and later returns as str must be UTF-8, or
// it would be kept only to fail on every read and in every file written from
// it: ValueError "<who>: <what> is not UTF-8 text".
void check_stored_text(std::string_view text, const char* who, const char* what);

// The keys of a dict property: "<who>: <what> has a key that is not UTF-8 text".
template <typename Value>
void check_stored_text(const std::unordered_map<std::string, Value>& map, const char* who, const char* what) {
    const std::string key_label = std::string(what) + " has a key that";
    for (const auto& entry : map) check_stored_text(entry.first, who, key_label.c_str());
}

// A read-write property holding text (or a dict keyed by text) whose
// assignments are checked as above, so a refused value leaves the property
// unchanged. `extra` takes a docstring.
template <typename Class, typename Text, typename... Options, typename... Extra>
void def_text(py::class_<Class, Options...>& cls, const char* name, Text Class::*member, const Extra&... extra) {
    const std::string who = py::str(cls.attr("__name__"));
    cls.def_property(
        name, py::cpp_function([member](const Class& c) -> const Text& { return c.*member; }, py::is_method(cls)),
        py::cpp_function(
            [member, who, name](Class& c, Text value) {
                check_stored_text(value, who.c_str(), name);
                c.*member = std::move(value);
            },
            py::is_method(cls)),
        extra...);
}

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <>
struct type_caster<tovrin::bindings::IdArray> {
    using shown_as = make_caster<array_t<uint32_t, array::forcecast>>;
    PYBIND11_TYPE_CASTER(tovrin::bindings::IdArray, shown_as::name);

    bool load(handle src, bool convert) {
        // Without conversion only what the plain uint32 array accepts.
        if (!convert && !array_t<uint32_t>::check_(src)) return false;
        value.values = tovrin::bindings::id_source_array(src);
        return static_cast<bool>(value.values);
    }
};

template <>
struct type_caster<tovrin::bindings::TextList> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::TextList, const_name("list[str]"));

    bool load(const handle& src, bool convert) { return tovrin::bindings::load_text_list(src, convert, value.items); }

    static handle cast(const tovrin::bindings::TextList& src, return_value_policy policy, handle parent) {
        return make_caster<std::vector<std::string>>::cast(src.items, policy, parent);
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
        if (isinstance<array>(src)) {
            const auto a = reinterpret_borrow<array>(src);
            const char kind = a.dtype().kind();
            constexpr bool pairs = !std::is_same_v<List, std::vector<uint32_t>>;
            const bool shaped = pairs ? a.ndim() == 2 && a.shape(1) == 2 : a.ndim() == 1;
            // Other arrays (objects, complex, text, other shapes) convert item
            // by item like any sequence, which refuses what is not a list of
            // ids or pairs.
            if (shaped && (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f')) {
                value.array = tovrin::bindings::id_source_array(src);
                return static_cast<bool>(value.array);
            }
        }
        value.refused.reset();
        if (!tovrin::bindings::load_id_sequence(src, value.items, value.refused)) return false;
        return convert || !value.refused;
    }
};

}  // namespace pybind11::detail
