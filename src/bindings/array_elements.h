#pragma once
// NumPy arrays as the readers of id arrays and of arrays of numbers take
// them: which arrays are read from their buffer, NumPy's conversion of an
// object to an array, and the elements read in C++ in the array's own dtype.

#include "bindings/binding_guard.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <utility>
#include <vector>

namespace tovrin::bindings {

// Whether `o` is read from its buffer: a NumPy array, a NumPy memmap (an
// array whose buffer is a file's) or a NumPy matrix, whose items are the
// values its buffer holds. Any other subclass may give other items than its
// buffer holds or hide some (a masked array hides its masked entries), so it
// is read as the sequence of its items. Only an object whose type is NumPy's can be one, so
// a list never makes NumPy's API load (an import).
bool is_buffer_array(PyObject* o);

// The array whose buffer holds the items of an object read from it, and the
// masked array whose data it is, if it is one: the data holds its items only
// while no entry is masked, and the caller's code, or another thread, may mask
// one once it has been looked at. A value read from the data is taken only
// when the mask is looked at again after the read (holds()), and the masked
// array is read as its items when it fails.
struct Buffer {
    pybind11::array array{pybind11::reinterpret_steal<pybind11::array>(pybind11::handle())};  // null: read as items
    pybind11::object masked;  // null for an array read from its own buffer

    explicit operator bool() const { return static_cast<bool>(array); }

    // Whether the array still holds the items: nothing masked yet, by the same
    // rule as at first, with a mask of the data's shape (it may have been
    // replaced, grown or set meanwhile). An array read from its own buffer
    // always does. Runs no Python code and keeps the interpreter lock: values
    // read with the lock held up to this look are the items when it holds,
    // even while another thread masks entries and writes under them.
    bool holds() const;

    // The values in an array of their own, for a reader that lets go of the
    // interpreter lock (a cast by NumPy) or runs the caller's code before it is
    // done: copied with the lock held and then looked at with holds(), null when
    // an entry is masked by then (or the data holds Python objects). Itself for
    // an array read from its own buffer.
    Buffer own() const;
};

// The buffer holding the items of `o`: `o` itself when it is read from its
// buffer (is_buffer_array), and the data of a masked array with no entry
// masked, whose items are its data's (when that is read from its buffer), so
// that it costs what the plain array costs. Null for anything else, which is
// read as its items. Runs no Python code but NumPy's own, and never imports
// NumPy.
Buffer buffer_of(pybind11::handle o);

// Whether `o` is a NumPy array that is not read from its buffer (a subclass:
// a masked array among them). NumPy's API is not loaded for it when NumPy is
// not, since no array can exist then.
bool is_subclass_array(pybind11::handle o);

// The item of `o` when it is a 0-d array subclass: the value it stands for,
// which for a masked one is np.ma.masked (whose own item is itself), never the
// value its buffer holds under the mask. Null when `o` is anything else. An
// error raised in getting the item is thrown as it is.
pybind11::object zero_d_item(pybind11::handle o);

// NumPy's array of `src` (PyArray_FromAny with `flags`, in `dtype`, or its own
// when `dtype` is empty), or an empty array when `src` does not convert, with
// no Python error left set. Running out of memory, and an error that is no
// Exception (an interrupt), are no verdict on the value and are thrown as
// they are (MemoryError when NumPy set none).
pybind11::array array_from(pybind11::handle src, pybind11::dtype dtype, int flags);

// NumPy's `flags` for an array whose values are read in place through typed
// references (pybind11's array_t<double>), with the array aligned: a NumPy
// array need not be (a view at an odd offset of a byte buffer), and a double
// read from a misaligned address is undefined behaviour, so such an array is
// copied.
constexpr int aligned(int flags) { return flags | pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_; }

// What NumPy reads for an argument that may be an array: the argument with
// every array subclass in it, at any depth, read as its items, never from its
// buffer: the argument itself, a row or entry of a list or tuple (a masked
// row beside plain ones), an item of such a subclass, and a 0-d one as its
// item (zero_d_item), so that a masked entry is a NaN (NumPy would make
// np.ma.masked a 0 in an array of long doubles or complex numbers). Lists,
// tuples and subclasses are read as they are when their turn comes. The error
// raised when the items of a subclass cannot be had is thrown as it is. A
// masked array with nothing masked is read from its data (buffer_of).
//
// Reading a subclass runs its code, and NumPy's read of a list runs that of
// its items (__float__): a list that changes size meanwhile is no list the
// call can read, and raises ChangedWhileRead, whatever NumPy made of it; a
// masked array read from its data that has an entry masked by then is read
// again as its items, with the whole source.
class ArraySource {
public:
    // `src` is the argument's own slot, which a fault names; it outlives
    // the source.
    explicit ArraySource(const pybind11::handle& src);

    // NumPy's array of the source as array_from makes it (of a 0-d subclass,
    // a 0-d array of its item); a masked array's data in it is read from a
    // copy of its own (Buffer::own).
    pybind11::array array(pybind11::dtype dtype, int flags);

    // The same, but a source that does not convert raises NumPy's error.
    pybind11::array checked_array(pybind11::dtype dtype, int flags);

    // For a caller that runs more of the items' code (a cast) on what array()
    // gave: ChangedWhileRead when a list of the source has changed size since
    // it was read, false when a masked array read from its data has an entry
    // masked now, and what was made of the source is then to be made again
    // after read_as_items().
    bool unchanged() const;

    // Reads the source again with every masked array in it read as its items.
    void read_as_items();

private:
    void read();
    // NumPy's array, or null with its error set.
    PyObject* attempt(pybind11::dtype dtype, int flags) const;
    PyObject* convert(const pybind11::dtype& dtype, int flags);

    const pybind11::handle& src_;
    pybind11::object source_;
    bool zero_d_ = false;
    bool as_items_ = false;  // no masked array read from its data
    std::vector<std::pair<pybind11::object, Py_ssize_t>> lists_;  // each list read, and its size then
    std::vector<Buffer> masked_;                                   // each masked array read from its data
};

// The array `a` cast to `dtype`, which NumPy can always do for the dtypes the
// caller gives: a failure is thrown, NumPy's error as it is (MemoryError
// when it set none). Never empty.
pybind11::array cast_array(const pybind11::array& a, pybind11::dtype dtype);

// The array with its values in the machine's byte order (one read from
// another machine's file), in its own dtype, which keeps every value exactly
// (a cast to float64 would round a long double); `a` itself when it is
// already. A failure (memory) is thrown.
pybind11::array in_native_order(const pybind11::array& a);

// Calls f with a null S* for the first of the element types S that `a` holds
// in the machine's byte order; false when it holds none of them.
template <typename... S, typename F>
bool with_element(const pybind11::array& a, F&& f) {
    return ((pybind11::array_t<S>::check_(a) ? (f(static_cast<S*>(nullptr)), true) : false) || ...);
}

// Element i of elements `step` bytes apart from `data`, read by memcpy since
// NumPy arrays need not be aligned.
template <typename S, typename Step>
S element(const char* data, Step step, pybind11::ssize_t i) {
    S v;
    std::memcpy(&v, data + i * step, sizeof v);
    return v;
}

}  // namespace tovrin::bindings
