// The reading of NumPy arrays of numbers declared in number_arrays.h.

#include "bindings/binding_guard.h"

#include "bindings/number_arrays.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "bindings/array_elements.h"
#include "bindings/integer_caster.h"
#include "core/integer_range.h"

namespace tovrin::bindings {

namespace py = pybind11;

namespace {

// Calls walk(data, step, n) with the element step of a one-dimensional
// array, a constant for a contiguous array of S so that the compiler can
// vectorise the walk.
template <typename S, typename Walk>
void with_step(const py::array& a, Walk&& walk) {
    const char* data = static_cast<const char*>(a.data());
    const py::ssize_t n = a.shape(0);
    const py::ssize_t stride = a.strides(0);
    if (stride == static_cast<py::ssize_t>(sizeof(S)))
        walk(data, std::integral_constant<py::ssize_t, static_cast<py::ssize_t>(sizeof(S))>{}, n);
    else
        walk(data, stride, n);
}

// Integers: every value within T's range, as each item's __index__ gives it.
template <typename T>
ArrayRead read_integers(const py::array& a, std::vector<T>& out) {
    bool in_range = false;
    with_element<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>(a, [&](auto tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        out.resize(static_cast<std::size_t>(a.shape(0)));
        T* to = out.data();
        with_step<S>(a, [&](const char* data, auto step, py::ssize_t n) {
            // One pass without branches, the range checked once after it; a
            // refused value is named by the item reader.
            unsigned long long outside = 0;
            for (py::ssize_t i = 0; i < n; ++i) {
                const S v = element<S>(data, step, i);
                outside |= range_excess<T>(v);
                to[i] = static_cast<T>(v);
            }
            in_range = outside == 0;
        });
    });
    return in_range ? ArrayRead::read : ArrayRead::by_items;
}

// Floats: each value as its scalar's float() gives it, the C conversion to
// double.
ArrayRead read_doubles(const py::array& a, std::vector<double>& out) {
    return with_element<double, float, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t,
                        bool, long double>(a, [&](auto tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        // A bool is read as its byte: a view can hold bytes other than 0
        // and 1, all True but 0.
        using Read = std::conditional_t<std::is_same_v<S, bool>, uint8_t, S>;
        out.resize(static_cast<std::size_t>(a.shape(0)));
        double* to = out.data();
        with_step<Read>(a, [&](const char* data, auto step, py::ssize_t n) {
            for (py::ssize_t i = 0; i < n; ++i) {
                const Read v = element<Read>(data, step, i);
                if constexpr (std::is_same_v<S, bool>)
                    to[i] = v != 0 ? 1.0 : 0.0;
                else
                    to[i] = static_cast<double>(v);
            }
        });
    }) ? ArrayRead::read : ArrayRead::by_items;
}

// Whether NumPy's cast gives the items' values exactly in a dtype read
// above: values in the other byte order (an array read from another machine's
// file), half floats.
bool cast_first(const py::array& a, bool floats) {
    const py::dtype type = a.dtype();
    const char kind = type.kind();
    if (!(kind == 'i' || kind == 'u' || (floats && (kind == 'b' || kind == 'f')))) return false;
    return (floats && kind == 'f' && type.itemsize() == 2) || !type.attr("isnative").cast<bool>();
}

// The array in a dtype read above where cast_first says so: in the machine's
// byte order, half floats as float64. Others as they are.
py::array readable(const py::array& a, bool floats) {
    if (!cast_first(a, floats)) return a;
    if (floats && a.dtype().kind() == 'f' && a.itemsize() == 2) return cast_array(a, py::dtype::of<double>());
    return in_native_order(a);
}

}  // namespace

template <typename T>
ArrayRead read_number_array(const py::handle& src, bool convert, std::vector<T>& out) {
    const Buffer found = buffer_of(src);
    if (!found || found.array.ndim() != 1) return ArrayRead::by_items;
    constexpr bool floats = std::is_same_v<T, double>;
    // A float list takes only float64 without conversion, whose scalars are
    // Python floats whatever their byte order.
    const py::array& given = found.array;
    if (floats && !convert && !(given.dtype().kind() == 'f' && given.itemsize() == 8)) return ArrayRead::by_items;
    // A masked array's data is read where it lies, with the interpreter lock
    // held up to the look at its mask below, only when it needs no cast
    // (NumPy casts without the lock): else from a copy of its own.
    const Buffer buffer = found.masked && cast_first(given, floats) ? found.own() : found;
    if (!buffer) return ArrayRead::by_items;
    const py::array a = readable(buffer.array, floats);
    ArrayRead read;
    if constexpr (floats) {
        read = read_doubles(a, out);
    } else {
        read = read_integers(a, out);
    }
    // A masked array's data holds its items only while nothing is masked,
    // which the caller's code or another thread may have changed since it was
    // first looked at.
    if (read == ArrayRead::read && !buffer.holds()) return ArrayRead::by_items;
    return read;
}

#define TOVRIN_READ_NUMBER_ARRAY(T) \
    template ArrayRead read_number_array(const py::handle&, bool, std::vector<T>&);
TOVRIN_CHECKED_INTEGERS(TOVRIN_READ_NUMBER_ARRAY)
TOVRIN_READ_NUMBER_ARRAY(double)
#undef TOVRIN_READ_NUMBER_ARRAY

}  // namespace tovrin::bindings
