#pragma once
// Binary min-heap of (node, key) ordered by key alone, with QuaternaryHeap's
// interface. Its sift rules fix which of several equal keys comes out first;
// the hierarchy build's contraction order and witness searches depend on that
// order, so a hierarchy comes out the same everywhere.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/constants.h"

namespace tovrin {

class BinaryHeap {
public:
    struct Entry {
        uint32_t node;
        double key;
    };

    void reserve(std::size_t n) { a_.reserve(n); }
    bool empty() const { return a_.empty(); }
    std::size_t size() const { return a_.size(); }
    void clear() { a_.clear(); }
    // The node that the next pop returns; the heap must not be empty.
    uint32_t top_node() const { return a_.front().node; }
    // The key that the next pop returns; +inf when the heap is empty.
    double top_key() const { return a_.empty() ? INF : a_.front().key; }

    void push(uint32_t node, double key) {
        std::size_t hole = a_.size();
        a_.push_back({node, key});
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(key < a_[parent].key)) break;
            a_[hole] = a_[parent];
            hole = parent;
        }
        a_[hole] = {node, key};
    }

    // Moves the hole down to a leaf, raising the smaller child (the right one
    // on ties), then sifts the former last entry up from there.
    Entry pop() {
        const Entry top = a_.front();
        const Entry last = a_.back();
        a_.pop_back();
        const std::size_t n = a_.size();
        if (n == 0) return top;
        std::size_t hole = 0;
        while (2 * hole + 2 < n) {
            std::size_t child = 2 * hole + 2;
            if (a_[child].key > a_[child - 1].key) --child;
            a_[hole] = a_[child];
            hole = child;
        }
        if (n % 2 == 0 && hole == (n - 2) / 2) {
            a_[hole] = a_[n - 1];
            hole = n - 1;
        }
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(last.key < a_[parent].key)) break;
            a_[hole] = a_[parent];
            hole = parent;
        }
        a_[hole] = last;
        return top;
    }

private:
    std::vector<Entry> a_;
};

}  // namespace tovrin
