// The NumPy array helpers declared in array_elements.h.

#include "bindings/binding_guard.h"

#include "bindings/array_elements.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings/container_reading.h"

namespace tovrin::bindings {

namespace py = pybind11;

namespace {

// NumPy's PyArray_FromAny, which takes (steals) the dtype's reference; always
// an ndarray, never a subclass.
PyObject* from_any(py::handle src, py::dtype dtype, int flags) {
    return py::detail::npy_api::get().PyArray_FromAny_(src.ptr(), dtype ? dtype.release().ptr() : nullptr, 0, 0,
                                                       flags | py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr);
}

// After a conversion that failed: clears the error when it says the value
// does not convert; throws it when it says nothing of the value (memory ran
// out, an interrupt), MemoryError when none is set.
void clear_refusal() {
    if (!PyErr_Occurred()) throw std::bad_alloc();
    if (PyErr_ExceptionMatches(PyExc_MemoryError) || !PyErr_ExceptionMatches(PyExc_Exception))
        throw py::error_already_set();
    PyErr_Clear();
}

// NumPy's attribute `name` of its module `module` when NumPy has loaded it
// (looked up, not imported, so that no import hook runs), else null.
py::object loaded_attr(const char* module, const char* name) {
    const auto loaded = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str(module).ptr()));
    PyObject* attr = loaded ? PyObject_GetAttrString(loaded.ptr(), name) : nullptr;
    if (attr == nullptr) PyErr_Clear();
    return py::reinterpret_steal<py::object>(attr);
}

// Whether the type of `o` is the class `name` of NumPy's module `module`; a
// class defined in Python is named without its module. NumPy is loaded when
// one of its arrays exists.
bool is_numpy_class(PyObject* o, const char* module, const char* name) {
    return std::strcmp(Py_TYPE(o)->tp_name, name) == 0 &&
           py::handle(reinterpret_cast<PyObject*>(Py_TYPE(o))).is(loaded_attr(module, name));
}

// Calls row(p, n, step) on each run of `a`'s elements along its last
// dimension, in C order: p the first element, n of them, `step` bytes apart.
// A C-contiguous array is one run.
template <typename Row>
void each_row(const py::array& a, Row&& row) {
    const py::ssize_t nd = a.ndim();
    const char* p = static_cast<const char*>(a.data());
    if (a.size() == 0) return;
    if (nd == 0 || (a.flags() & py::array::c_style) != 0) {
        row(p, a.size(), a.itemsize());
        return;
    }
    std::vector<py::ssize_t> index(static_cast<std::size_t>(nd - 1), 0);
    for (;;) {
        row(p, a.shape(nd - 1), a.strides(nd - 1));
        py::ssize_t d = nd - 2;
        for (; d >= 0; --d) {
            auto& i = index[static_cast<std::size_t>(d)];
            if (++i < a.shape(d)) {
                p += a.strides(d);
                break;
            }
            p -= (a.shape(d) - 1) * a.strides(d);
            i = 0;
        }
        if (d < 0) return;
    }
}

// Whether no entry of a masked array is masked: its mask is NumPy's nomask,
// or a plain boolean array of the shape of `values` with no byte set (a
// structured mask, or none, is left to the items). The bytes are read where
// they lie, with no Python code run: the interpreter lock is held throughout,
// so that a reader that looks at the mask right after reading the values
// knows no other thread masked an entry, wrote under it and cleared it again
// in between.
bool nothing_masked(py::handle masked, const py::array& values) {
    const auto mask = py::reinterpret_steal<py::object>(PyObject_GetAttrString(masked.ptr(), "_mask"));
    if (!mask) {
        PyErr_Clear();
        return false;
    }
    if (mask.is(loaded_attr("numpy.ma", "nomask"))) return true;
    if (Py_TYPE(mask.ptr()) != reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_))
        return false;
    const auto flags = py::reinterpret_borrow<py::array>(mask);
    const py::dtype type = flags.dtype();
    if (type.kind() != 'b' || type.itemsize() != 1 || flags.ndim() != values.ndim() ||
        !std::equal(flags.shape(), flags.shape() + flags.ndim(), values.shape()))
        return false;
    unsigned char set = 0;
    each_row(flags, [&set](const char* p, py::ssize_t n, py::ssize_t step) {
        if (step == 1) {  // the common case, which the compiler vectorises
            for (py::ssize_t i = 0; i < n; ++i) set |= static_cast<unsigned char>(p[i]);
        } else {
            for (py::ssize_t i = 0; i < n; ++i) set |= static_cast<unsigned char>(p[i * step]);
        }
    });
    return set == 0;
}

}  // namespace

bool Buffer::holds() const { return !masked || nothing_masked(masked, array); }

Buffer Buffer::own() const {
    if (!masked) return *this;
    Buffer copy;
    // Python objects are not copied by their bytes: such an array is read as
    // its items.
    if (py::bool_(array.dtype().attr("hasobject"))) return copy;
    py::array values(array.dtype(), std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()));
    char* to = static_cast<char*>(values.mutable_data());
    const py::ssize_t size = array.itemsize();
    // Byte copies of whole elements, with the interpreter lock held (NumPy's
    // copy lets go of it).
    each_row(array, [&](const char* p, py::ssize_t n, py::ssize_t step) {
        if (step == size) {
            std::memcpy(to, p, static_cast<std::size_t>(n * size));
            to += n * size;
            return;
        }
        for (py::ssize_t i = 0; i < n; ++i, to += size) std::memcpy(to, p + i * step, static_cast<std::size_t>(size));
    });
    if (holds()) copy.array = std::move(values);
    return copy;
}

Buffer buffer_of(py::handle o) {
    PyObject* p = o.ptr();
    Buffer buffer;
    if (is_buffer_array(p)) {
        buffer.array = py::reinterpret_borrow<py::array>(o);
        return buffer;
    }
    // Only NumPy's own masked array, whose items are known: a subclass of it
    // may give others.
    if (!is_numpy_class(p, "numpy.ma", "MaskedArray") || !nothing_masked(o, py::reinterpret_borrow<py::array>(o)))
        return buffer;
    const auto data = py::reinterpret_steal<py::object>(PyObject_GetAttrString(p, "_data"));
    if (!data) throw py::error_already_set();
    if (is_buffer_array(data.ptr())) {
        buffer.array = py::reinterpret_borrow<py::array>(data);
        buffer.masked = py::reinterpret_borrow<py::object>(o);
    }
    return buffer;
}

bool is_subclass_array(py::handle o) {
    // Asked of every NumPy integer read as an int, so NumPy's array type is
    // kept once NumPy is loaded (the interpreter lock is held).
    static PyTypeObject* ndarray = nullptr;
    if (ndarray == nullptr) {
        const auto numpy = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str("numpy").ptr()));
        if (!numpy) {
            PyErr_Clear();
            return false;
        }
        ndarray = reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    }
    return PyObject_TypeCheck(o.ptr(), ndarray) && !is_buffer_array(o.ptr());
}

py::object zero_d_item(py::handle o) {
    if (!is_subclass_array(o) || py::reinterpret_borrow<py::array>(o).ndim() != 0) return py::object();
    PyObject* item = PyObject_GetItem(o.ptr(), py::tuple().ptr());
    if (item == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(item);
}

bool is_buffer_array(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    if (std::strcmp(name, "numpy.ndarray") == 0)
        return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    return is_numpy_class(o, "numpy", "memmap") || is_numpy_class(o, "numpy", "matrix");
}

py::array array_from(py::handle src, py::dtype dtype, int flags) {
    PyObject* made = from_any(src, std::move(dtype), flags);
    if (made == nullptr) clear_refusal();
    return py::reinterpret_steal<py::array>(made);
}

namespace {

// NumPy makes no array of more dimensions: lists nested deeper are left as
// they are, for it to refuse.
constexpr int kMaxDepth = 64;

// A NumPy array of any class. Only called on what NumPy is to read, so its
// API is loaded by then anyway.
bool is_array(PyObject* o) { return py::detail::npy_api::get().PyArray_Check_(o); }

// Whether `o` may hold an array subclass to read as its items.
bool may_hide(PyObject* o) { return PyList_Check(o) || PyTuple_Check(o) || (is_array(o) && !is_buffer_array(o)); }

// The read of one source. Each list or tuple is read once, by identity, so
// that one held in several places, or holding itself, costs one read; each
// list is put in `lists` with its size, and each masked array read from its
// data (unless all are read as their items) in `masked`.
class Walk {
public:
    Walk(const py::handle& src, std::vector<std::pair<py::object, Py_ssize_t>>& lists, std::vector<Buffer>* masked)
        : src_(src), lists_(lists), masked_(masked) {}

    py::object read(py::handle o, int depth) {
        PyObject* p = o.ptr();
        if (PyList_Check(p) || PyTuple_Check(p)) return sequence(o, depth);
        if (!is_array(p)) return py::reinterpret_borrow<py::object>(o);
        if (is_buffer_array(p)) return py::reinterpret_borrow<py::object>(o);
        // A masked array's data is read from a copy of its own: NumPy reads
        // it later, letting go of the interpreter lock, and after the code of
        // the items before it.
        if (masked_ != nullptr) {
            const Buffer buffer = buffer_of(o);
            if (Buffer own = buffer ? buffer.own() : Buffer()) {
                masked_->push_back(buffer);
                return std::move(own.array);
            }
        }
        return subclass(py::reinterpret_borrow<py::array>(o), depth);
    }

private:
    py::object sequence(py::handle seq, int depth) {
        PyObject* s = seq.ptr();
        const auto given = py::reinterpret_borrow<py::object>(seq);
        if (depth >= kMaxDepth) return given;
        if (const auto found = read_.find(s); found != read_.end()) return found->second.second;
        // Looking at the items runs no Python code, and most lists (of
        // numbers) hold nothing to take apart.
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(s);
        if (PyList_Check(s)) lists_.emplace_back(given, n);
        PyObject** items = PySequence_Fast_ITEMS(s);
        if (std::none_of(items, items + n, may_hide)) return given;
        read_.emplace(s, std::make_pair(given, given));  // itself while its read is under way
        py::list out(n);
        bool changed = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Reading a subclass runs its code, which may change the list: an
            // item is taken where the list holds it when its turn comes.
            const auto item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(s, i));
            py::object read_item = read(item, depth + 1);
            if (PySequence_Fast_GET_SIZE(s) != n) throw ChangedWhileRead(src_);
            changed |= !read_item.is(item);
            PyList_SET_ITEM(out.ptr(), i, read_item.release().ptr());
        }
        py::object result = changed ? py::object(std::move(out)) : given;
        read_[s].second = result;
        return result;
    }

    py::object subclass(const py::array& a, int depth) {
        if (a.ndim() == 0) {
            py::object item = zero_d_item(a);
            // np.ma.masked is its own item, which NumPy makes a NaN in a list
            // of most numbers, but a 0 beside long doubles or complex numbers
            // (and "0.0" beside text), whatever the dtype it masked: it is
            // read as the NaN it stands for.
            if (item.is(loaded_attr("numpy.ma", "masked"))) return py::float_(std::nan(""));
            return is_array(item.ptr()) ? item : read(item, depth + 1);
        }
        // Items that cannot be had leave nothing to read: the buffer would
        // give what the subclass may hide.
        auto items = py::reinterpret_steal<py::list>(PySequence_List(a.ptr()));
        if (!items) throw py::error_already_set();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const py::object item = items[i];
            // Only items of fewer dimensions are taken apart in turn, so that
            // a subclass whose items are like itself cannot recurse without end.
            if (is_array(item.ptr()) && py::reinterpret_borrow<py::array>(item).ndim() >= a.ndim()) continue;
            items[i] = read(item, depth + 1);
        }
        return std::move(items);
    }

    const py::handle& src_;
    std::vector<std::pair<py::object, Py_ssize_t>>& lists_;
    std::vector<Buffer>* masked_;
    // Each list or tuple taken apart, held so that its address stays its
    // own, and what it reads as.
    std::unordered_map<PyObject*, std::pair<py::object, py::object>> read_;
};

// The array NumPy made, or its error thrown (MemoryError when it set none).
py::array made_or_thrown(PyObject* made) {
    if (made != nullptr) return py::reinterpret_steal<py::array>(made);
    if (PyErr_Occurred()) throw py::error_already_set();
    throw std::bad_alloc();
}

}  // namespace

ArraySource::ArraySource(const py::handle& src) : src_(src) { read(); }

void ArraySource::read() {
    lists_.clear();
    masked_.clear();
    source_ = Walk(src_, lists_, as_items_ ? nullptr : &masked_).read(src_, 0);
    // NumPy reads a 0-d array from its buffer, but a list's entry as its item:
    // a 0-d subclass read as its item is put in a tuple.
    PyObject* p = src_.ptr();
    zero_d_ = is_array(p) && py::reinterpret_borrow<py::array>(src_).ndim() == 0 && !is_buffer_array(p) &&
              (masked_.empty() || !masked_.front().masked.is(src_));
    if (zero_d_) source_ = py::make_tuple(source_);
}

void ArraySource::read_as_items() {
    as_items_ = true;
    read();
}

bool ArraySource::unchanged() const {
    for (const auto& [list, size] : lists_)
        if (PyList_GET_SIZE(list.ptr()) != size) throw ChangedWhileRead(src_);
    return std::all_of(masked_.begin(), masked_.end(), [](const Buffer& b) { return b.holds(); });
}

PyObject* ArraySource::attempt(py::dtype dtype, int flags) const {
    PyObject* made = from_any(source_, std::move(dtype), flags);
    if (made == nullptr || !zero_d_) return made;
    const auto one = py::reinterpret_steal<py::object>(made);
    return one.attr("reshape")(py::tuple()).release().ptr();
}

PyObject* ArraySource::convert(const py::dtype& dtype, int flags) {
    auto made = py::reinterpret_steal<py::object>(attempt(dtype, flags));
    // NumPy's error, if it failed, is put aside while the source is looked at
    // again: a list changed meanwhile explains whatever NumPy made of it, or
    // why it failed, and a masked array with an entry masked meanwhile (by an
    // earlier item's __float__, which NumPy calls before it reaches the
    // array) is read again as its items, as NumPy reaches it now.
    const auto error = py::reinterpret_steal<py::object>(PyErr_GetRaisedException());
    if (!unchanged()) {
        read_as_items();
        return convert(dtype, flags);  // once: no masked array is read from its data now
    }
    PyErr_SetRaisedException(py::object(error).release().ptr());
    return made.release().ptr();
}

py::array ArraySource::array(py::dtype dtype, int flags) {
    PyObject* made = convert(dtype, flags);
    if (made == nullptr) clear_refusal();
    return py::reinterpret_steal<py::array>(made);
}

py::array ArraySource::checked_array(py::dtype dtype, int flags) {
    return made_or_thrown(convert(dtype, flags));
}

py::array in_native_order(const py::array& a) {
    const py::dtype type = a.dtype();
    if (type.attr("isnative").cast<bool>()) return a;
    return py::array(a.attr("astype")(type.attr("newbyteorder")("=")));
}

py::array cast_array(const py::array& a, py::dtype dtype) {
    return made_or_thrown(from_any(a, std::move(dtype), py::array::forcecast));
}

}  // namespace tovrin::bindings
