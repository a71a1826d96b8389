#pragma once
// Reading a Python list, tuple, other sequence or dict item by item while the
// caller's own code may run. Reading an item can run it (its __index__,
// __float__ or __repr__), so can letting go of one (its __del__, a weakref
// callback, a garbage collection), and such code may change the container or
// let another thread do so. A reader therefore holds each item, key and value
// by a reference while it reads it, lets go of it before it looks at the
// container again, finds a list's storage anew afterwards, and stops when the
// size changed: a read gives what the container held, or says it changed.
//
// Items that read without running any Python code (exact small ints, floats,
// text) are read where they lie, which keeps long lists of them cheap.

#include "bindings/binding_guard.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings/argument_fault.h"

namespace tovrin::bindings {

enum class ItemsRead { all, stopped, changed };

// Raises RuntimeError "<who>: <what> changed size while it was read".
[[noreturn]] void refuse_changed_size(const std::string& who, const std::string& what);

// A list or dict whose size changed while it was read.
class ChangedWhileRead : public std::runtime_error, public ArgumentFault {
public:
    explicit ChangedWhileRead(const pybind11::handle& loaded);
    [[noreturn]] void raise(const std::string& who, const std::string& what) const override;
};

// The number of items of a sequence that is not text (str or bytes), as
// pybind11's list conversion takes one; -1, with no Python error left set,
// for anything else.
Py_ssize_t sequence_size(pybind11::handle src);

// How a reader puts the value of an item: put(args...) appends the value made
// of args to the vector being filled.
template <typename T>
struct PutItem {
    std::vector<T>& out;
    template <typename... Args>
    void operator()(Args&&... args) const {
        out.emplace_back(std::forward<Args>(args)...);
    }
};

// Fills `out` with the value of each item of the sequence `seq`, in order;
// stopped when `seq` is no sequence (sequence_size) or an item does not
// convert, changed when its size changes while it is read.
//
// in_place(item, put) reads an item of a list or tuple where it lies, puts
// its value and returns true, or returns false at once; no Python code may
// run meanwhile (objects of its own that it makes and drops, such as the
// error of a failed UTF-8 encoding, run none), since the list is not looked at
// again before the next item. read(item, i, put) reads
// any other item, held by a reference, and puts its value when it converts.
// Room is made for a list's or tuple's items up front, not for another
// sequence's (a NumPy array, a range), whose size is only what its __len__
// says.
template <typename T, typename InPlace, typename Read>
ItemsRead read_items(const pybind11::handle& seq, std::vector<T>& out, InPlace&& in_place, Read&& read) {
    const Py_ssize_t n = sequence_size(seq);
    if (n < 0) return ItemsRead::stopped;
    PyObject* s = seq.ptr();
    out.clear();
    const PutItem<T> put{out};
    if (PyList_Check(s) || PyTuple_Check(s)) {
        out.reserve(static_cast<std::size_t>(n));
        PyObject** at = PySequence_Fast_ITEMS(s);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (in_place(at[i], put)) continue;
            bool converted;
            {
                const auto item = pybind11::reinterpret_borrow<pybind11::object>(at[i]);
                converted = read(item, i, put);
            }
            if (PySequence_Fast_GET_SIZE(s) != n) return ItemsRead::changed;
            if (!converted) return ItemsRead::stopped;
            at = PySequence_Fast_ITEMS(s);  // a list's storage moves when it grows
        }
        return ItemsRead::all;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        bool converted;
        {
            const auto item = pybind11::reinterpret_steal<pybind11::object>(PySequence_GetItem(s, i));
            if (!item) PyErr_Clear();  // an item that cannot be had does not convert
            converted = item && read(item, i, put);
        }
        const Py_ssize_t size = PySequence_Size(s);
        if (size < 0) PyErr_Clear();
        if (size != n) return ItemsRead::changed;
        if (!converted) return ItemsRead::stopped;
    }
    return ItemsRead::all;
}

// An in_place reader for items that always run Python code.
inline constexpr auto never_in_place = [](PyObject*, const auto&) { return false; };

// The entries of `dict`, each key and value held by a reference, as the dict
// holds them now. Taking them runs no Python code.
std::vector<std::pair<pybind11::object, pybind11::object>> dict_entries(const pybind11::handle& dict);

// Calls read(key, value) on each entry of `dict` as it was when the read
// began, until it returns false (stopped); changed when its size changes. The
// entries are all taken before any is read: a conversion may take keys out
// and put others in at the same size, and a walk of the dict itself would
// then skip entries or read two states of it as one. Each entry is let go
// once read, before the size is looked at, so that its __del__ counts too.
template <typename Read>
ItemsRead read_entries(const pybind11::handle& dict, Read&& read) {
    const Py_ssize_t n = PyDict_GET_SIZE(dict.ptr());
    auto entries = dict_entries(dict);
    for (auto& entry : entries) {
        bool converted;
        {
            const auto taken = std::move(entry);
            converted = read(taken.first, taken.second);
        }
        if (PyDict_GET_SIZE(dict.ptr()) != n) return ItemsRead::changed;
        if (!converted) return ItemsRead::stopped;
    }
    return ItemsRead::all;
}

// Ends a caster's read of the container it was loaded from (`src`, the
// argument's own slot, which names it): true when every item converted,
// false when one did not, and ChangedWhileRead when the container changed.
bool end_read(ItemsRead read, const pybind11::handle& src);

// The two items of `item` when it is a pair: a sequence of two that is not
// text, the rule of list items. A tuple's own items are handed out as they
// lie (it cannot change, and the reader holds it); any other sequence's are
// held in `held`, since reading one end may change the pair. False, with no
// Python error left set, when `item` is no pair.
bool pair_ends(const pybind11::handle& item, PyObject* (&ends)[2], pybind11::object (&held)[2]);

}  // namespace tovrin::bindings
