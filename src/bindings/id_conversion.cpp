// The checked conversion of ids, id lists and id arrays declared in
// id_conversion.h.

#include "bindings/binding_guard.h"

#include "bindings/id_conversion.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/array_elements.h"
#include "bindings/container_reading.h"

namespace tovrin::bindings {

namespace {

template <typename T>
struct is_complex : std::false_type {};
template <typename T>
struct is_complex<std::complex<T>> : std::true_type {};

// The value as an id, or false when it is none.
template <typename T>
bool to_id(T v, uint32_t& id) {
    if constexpr (is_complex<T>::value) {
        return false;
    } else if constexpr (std::is_same_v<T, long double>) {
        // Compared in its own precision: a fraction below double's would round away.
        if (!(v >= 0 && v <= kMaxId) || std::floor(v) != v) return false;
        id = static_cast<uint32_t>(v);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        // In double: a float bound would round up to 2**32. NaN fails the
        // range test. Adding and taking away 2**52 rounds a value below 2**52
        // to a whole number, so only a fraction changes (cheaper than
        // converting the id back to compare).
        const double d = v;
        if (!(d >= 0 && d <= kMaxId) || (d + 0x1p52) - 0x1p52 != d) return false;
        id = static_cast<uint32_t>(d);
        return true;
    } else {
        if constexpr (std::is_signed_v<T>) {
            if (v < 0) return false;
        }
        if (static_cast<std::make_unsigned_t<T>>(v) > kMaxId) return false;
        id = static_cast<uint32_t>(v);
        return true;
    }
}

// Copies a one-dimensional array read as T; the index of the first value
// that is no id, which `refused` then holds, or -1.
template <typename T>
py::ssize_t copy_as(const py::array& a, uint32_t* out, T& refused) {
    const py::ssize_t n = a.shape(0);
    const py::ssize_t stride = a.strides(0);
    const char* p = static_cast<const char*>(a.data());
    if (std::is_same_v<T, uint32_t> && stride == static_cast<py::ssize_t>(sizeof(T))) {
        if (n > 0) std::memcpy(out, p, static_cast<std::size_t>(n) * sizeof(T));
        return -1;
    }
    const auto at = [&](py::ssize_t i) { return element<T>(p, stride, i); };
    // One pass without an early exit, which the compiler can keep free of
    // branches.
    bool all_ids = true;
    for (py::ssize_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        all_ids &= to_id(at(i), id);
        out[i] = id;
    }
    if (all_ids) return -1;
    // A value was no id. Another thread may have written the array since
    // (NumPy lets go of the interpreter lock while it copies), so this pass
    // reads each value once more and keeps what it reads: it refuses the
    // first that is no id, or, finding none, leaves a copy of values the
    // array held, never the 0 put for a refused one.
    for (py::ssize_t i = 0; i < n; ++i) {
        const T v = at(i);
        if (!to_id(v, out[i])) {
            refused = v;
            return i;
        }
    }
    return -1;
}

// How NumPy shows `v`, an element of an array of this dtype.
template <typename T>
std::string shown_element(const py::dtype& type, const T& v) {
    const py::array one(type, std::vector<py::ssize_t>{1}, std::vector<py::ssize_t>{}, &v);  // a copy of v
    return py::str(one[py::int_(0)]);
}

// bool is read through its bytes: a view can hold bytes other than 0 and 1.
void copy_bools(const py::array& a, uint32_t* out) {
    const py::ssize_t n = a.shape(0);
    const py::ssize_t stride = a.strides(0);
    const char* p = static_cast<const char*>(a.data());
    for (py::ssize_t i = 0; i < n; ++i) out[i] = p[i * stride] != 0;
}

// Calls f with a null pointer of the element type the array holds, when it is
// one read directly; false for any other dtype.
template <typename F>
bool with_element_type(const py::array& a, F&& f) {
    return with_element<uint32_t, int64_t, int32_t, uint64_t, double, uint8_t, int8_t, uint16_t, int16_t, float,
                        bool, long double, std::complex<double>>(a, std::forward<F>(f));
}

// "[i, j]" for flat position `flat` of an array of this shape, "" for a scalar.
std::string position(const py::array& a, py::ssize_t flat) {
    std::vector<py::ssize_t> index(static_cast<std::size_t>(a.ndim()));
    for (py::ssize_t d = a.ndim() - 1; d >= 0; --d) {
        const py::ssize_t extent = a.shape(d);
        index[static_cast<std::size_t>(d)] = flat % extent;
        flat /= extent;
    }
    if (index.empty()) return "";
    std::string text = "[";
    for (std::size_t d = 0; d < index.size(); ++d) text += (d ? ", " : "") + std::to_string(index[d]);
    return text + "]";
}

// Whether an array of Python objects holds a complex number (or a complex
// array), which NumPy's cast to float64 would silently make real.
bool holds_complex(const py::array& a) {
    if (a.dtype().kind() != 'O') return false;
    const py::object is_complex_object = py::module_::import("numpy").attr("iscomplexobj");
    for (const py::handle item : py::object(a.attr("flat")))
        if (is_complex_object(item).cast<bool>()) return true;
    return false;
}

// Whether the items of `src` are values of an array of floats or bools: an
// array subclass read as its items (a masked array with an entry masked).
bool holds_float_or_bool_values(const py::handle& src) {
    if (!is_subclass_array(src)) return false;
    const char kind = py::reinterpret_borrow<py::array>(src).dtype().kind();
    return kind == 'f' || kind == 'b';
}

// The values of an array of ids in C order, whatever its shape and strides,
// the first that is not a whole number from 0 to 4294967295 put in
// `refused`; `still()` is asked right after the values are read, before
// anything that could run Python code, and the values are not taken (false,
// `refused` left unset) when it says so.
template <typename Still>
bool read_ids_if(const py::array& values, std::vector<uint32_t>& out, std::optional<RefusedItem>& refused,
                 Still&& still) {
    // One dimension to walk; other shapes are read in C order.
    const py::array flat = values.ndim() == 1 ? values : py::array(values.attr("reshape")(-1));
    out.assign(static_cast<std::size_t>(flat.shape(0)), 0);
    bool taken = true;
    const bool known = with_element_type(flat, [&](auto tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if constexpr (std::is_same_v<T, bool>) {
            copy_bools(flat, out.data());
            taken = still();
        } else {
            T value{};
            const py::ssize_t bad = copy_as<T>(flat, out.data(), value);
            taken = still();
            if (taken && bad >= 0)
                refused = RefusedItem{position(values, bad), shown_element(flat.dtype(), value),
                                      "a whole number from 0 to 4294967295"};
        }
    });
    if (!known) throw std::logic_error("an id array of an unexpected dtype");
    return taken;
}

// Reads one item of a list as an id; false when it is no number at all. The
// first item that is a number but no id is kept, with its position made by
// `position()` (only then: a long list pays nothing for it). An item that is
// one of the values of an array of floats or bools (`array_value`) is read as
// an array of ids reads its values, where a float holding a whole number is
// an id, as is a bool, while a list of ids refuses either; a masked entry is
// an array itself, np.ma.masked, and is refused as in any list.
template <typename Position>
bool load_item(py::handle item, uint32_t& id, Position position, std::optional<RefusedItem>& refused,
               bool array_value = false) {
    if (array_value && !py::isinstance<py::array>(item)) {
        const py::array value = id_source_array(item);
        if (!value || value.ndim() != 0) return false;  // no number, or more than one
        std::vector<uint32_t> ids;
        std::optional<RefusedItem> bad;
        read_ids_if(value, ids, bad, [] { return true; });
        if (bad && !refused) refused = RefusedItem{position(), bad->value, bad->expected};
        id = ids.front();
        return true;
    }
    switch (read_id(item, id)) {
        case IntegerRead::value:
            return true;
        case IntegerRead::refused:
            if (!refused) refused = RefusedItem{position(), shown_value(item)};
            return true;
        default:
            return false;
    }
}

}  // namespace

IntegerRead read_id(py::handle value, uint32_t& id) {
    unsigned long long bits = 0;
    const IntegerRead read = read_integer(value, 0, kMaxId, bits);
    if (read == IntegerRead::value) id = static_cast<uint32_t>(bits);
    return read;
}

bool load_id_sequence(const py::handle& src, std::vector<uint32_t>& out, std::optional<RefusedItem>& refused) {
    const auto in_place = [](PyObject* item, const auto& put) {
        unsigned long long bits = 0;
        if (!read_small_int(item, 0, kMaxId, bits)) return false;
        put(static_cast<uint32_t>(bits));
        return true;
    };
    const bool values = holds_float_or_bool_values(src);
    const auto read = [&refused, values](py::handle item, Py_ssize_t i, const auto& put) {
        uint32_t id = 0;
        if (!load_item(item, id, [i] { return "[" + std::to_string(i) + "]"; }, refused, values)) return false;
        put(id);
        return true;
    };
    std::vector<uint32_t> ids;
    if (!end_read(read_items(src, ids, in_place, read), src)) return false;
    out = std::move(ids);
    return true;
}

namespace {

// A tuple or list of two small ints that are ids, read in place.
template <typename Put>
bool read_small_pair(PyObject* item, const Put& put) {
    PyObject* const* ends;
    if (PyTuple_Check(item)) {
        if (PyTuple_GET_SIZE(item) != 2) return false;
        ends = reinterpret_cast<PyTupleObject*>(item)->ob_item;
    } else if (PyList_CheckExact(item)) {
        if (PyList_GET_SIZE(item) != 2) return false;
        ends = reinterpret_cast<PyListObject*>(item)->ob_item;
    } else {
        return false;
    }
    unsigned long long u = 0;
    unsigned long long v = 0;
    if (!read_small_int(ends[0], 0, kMaxId, u) || !read_small_int(ends[1], 0, kMaxId, v)) return false;
    put(static_cast<uint32_t>(u), static_cast<uint32_t>(v));
    return true;
}

// One pair of ids, any pair as pair_ends takes one; `values` as load_item
// takes it, for the rows of an array of floats or bools.
bool load_pair(py::handle item, Py_ssize_t i, std::pair<uint32_t, uint32_t>& pair,
               std::optional<RefusedItem>& refused, bool values) {
    PyObject* ends[2];
    py::object held[2];
    if (!pair_ends(item, ends, held)) return false;
    for (Py_ssize_t j = 0; j < 2; ++j) {
        const auto position = [i, j] { return "[" + std::to_string(i) + ", " + std::to_string(j) + "]"; };
        if (!load_item(ends[j], j == 0 ? pair.first : pair.second, position, refused, values)) return false;
    }
    return true;
}

}  // namespace

bool load_id_sequence(const py::handle& src, std::vector<std::pair<uint32_t, uint32_t>>& out,
                      std::optional<RefusedItem>& refused) {
    const auto in_place = [](PyObject* item, const auto& put) { return read_small_pair(item, put); };
    const bool values = holds_float_or_bool_values(src);
    const auto read = [&refused, values](py::handle item, Py_ssize_t i, const auto& put) {
        std::pair<uint32_t, uint32_t> pair;
        if (!load_pair(item, i, pair, refused, values)) return false;
        put(pair);
        return true;
    };
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (!end_read(read_items(src, pairs, in_place, read), src)) return false;
    out = std::move(pairs);
    return true;
}

py::array id_source_array(const py::handle& src) {
    ArraySource source(src);
    for (;;) {
        py::array a = source.array(py::dtype(), 0);
        if (!a) return a;
        // Read in its own dtype (with_element_type takes only the machine's
        // byte order): the cast below would round a long double to a double
        // first.
        a = in_native_order(a);
        if (with_element_type(a, [](auto) {})) return a;
        // Python objects are looked at twice, for a complex number and then by
        // the cast, and code that either runs may change the array in between:
        // both look at one copy of it.
        if (a.dtype().kind() == 'O') a = py::array(a.attr("copy")());
        const bool complex = a.dtype().kind() == 'c' || holds_complex(a);
        a = complex ? array_from(a, py::dtype::of<std::complex<double>>(), py::array::forcecast)
                    : array_from(a, py::dtype::of<double>(), py::array::forcecast);
        // The cast runs the items' own code (__float__), which may change a
        // list they came from, or mask an entry of a masked array read from
        // its data: then it is all read again, that one as its items.
        if (source.unchanged()) return a;
        source.read_as_items();
    }
}

namespace {

template <typename List>
bool load_ids_of(const Buffer& given, List& out, std::optional<RefusedItem>& refused) {
    // A masked array's data is read where it lies, with the interpreter lock
    // held up to the look at its mask, only in a dtype read without a cast
    // (NumPy casts without the lock): else from a copy of its own.
    const Buffer buffer = given.masked && !with_element_type(given.array, [](auto) {}) ? given.own() : given;
    if (!buffer) return false;
    const py::array values = id_source_array(buffer.array);
    if (!values) return false;
    std::vector<uint32_t> ids;
    std::optional<RefusedItem> first;
    if (!read_ids_if(values, ids, first, [&buffer] { return buffer.holds(); })) return false;
    refused = std::move(first);
    if constexpr (std::is_same_v<List, std::vector<uint32_t>>) {
        out = std::move(ids);
    } else {
        out.resize(ids.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = {ids[2 * i], ids[2 * i + 1]};
    }
    return true;
}

}  // namespace

std::vector<uint32_t> checked_ids(const py::array& values, const char* who, const char* what) {
    std::vector<uint32_t> ids;
    std::optional<RefusedItem> refused;
    read_ids_if(values, ids, refused, [] { return true; });
    if (refused) refuse_value(who, what, refused->position, refused->value, refused->expected);
    return ids;
}

bool load_id_buffer(const Buffer& buffer, std::vector<uint32_t>& out, std::optional<RefusedItem>& refused) {
    return load_ids_of(buffer, out, refused);
}

bool load_id_buffer(const Buffer& buffer, std::vector<std::pair<uint32_t, uint32_t>>& out,
                    std::optional<RefusedItem>& refused) {
    return load_ids_of(buffer, out, refused);
}

}  // namespace tovrin::bindings
