#pragma once
// 4-ary min-heap of (node, key) with lazy deletion: shallow, cache friendly,
// and its storage is kept between pops so a search allocates nothing. The
// heap of every search; BinaryHeap (core/binary_heap.h) offers the same
// interface with the tie order the hierarchy build was made with.
//
// Keys and nodes live in two parallel arrays: the four children of a
// position are then 32 contiguous bytes of keys, and the least of them is
// picked without branches (a branch per comparison mispredicts about half
// the time on Dijkstra's keys).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/constants.h"

// push and pop sit in the innermost loop of every search; inlining them lets
// the heap's pointers stay in registers across a relaxation.
#if defined(__GNUC__)
#define TOVRIN_HEAP_INLINE inline __attribute__((always_inline))
#else
#define TOVRIN_HEAP_INLINE inline
#endif

namespace tovrin {

class QuaternaryHeap {
public:
    struct Entry {
        uint32_t node;
        double key;
    };

    void reserve(std::size_t n) {
        keys_.reserve(n);
        nodes_.reserve(n);
    }
    bool empty() const { return size_ == 0; }
    uint64_t size() const { return size_; }
    void clear() { size_ = 0; }
    // The node that the next pop returns; the heap must not be empty.
    uint32_t top_node() const { return nodes_[0]; }
    // The key that the next pop returns; +inf when the heap is empty.
    double top_key() const { return size_ == 0 ? INF : keys_[0]; }

    TOVRIN_HEAP_INLINE void push(uint32_t node, double key) {
        std::size_t e = size_;
        if (keys_.size() <= size_) {
            keys_.push_back(key);
            nodes_.push_back(node);
        }
        double* k = keys_.data();
        uint32_t* n = nodes_.data();
        while (e > 0) {
            const std::size_t p = (e - 1) / 4;
            if (key >= k[p]) break;
            k[e] = k[p];
            n[e] = n[p];
            e = p;
        }
        k[e] = key;
        n[e] = node;
        ++size_;
    }

    TOVRIN_HEAP_INLINE Entry pop() {
        double* k = keys_.data();
        uint32_t* n = nodes_.data();
        const Entry top{n[0], k[0]};
        --size_;
        if (size_ == 0) return top;
        const std::size_t size = size_;
        const double x_key = k[size];
        const uint32_t x_node = n[size];
        std::size_t i = 0, c = 1;
        // Full groups of four children. Ties go to the lowest position:
        // every comparison is strict and prefers the earlier child.
        while (c + 4 <= size) {
            const double k0 = k[c], k1 = k[c + 1], k2 = k[c + 2], k3 = k[c + 3];
            // Index arithmetic on 0/1 comparison results and minsd-style
            // minima keep the compiler from turning this back into branches.
            const std::size_t right01 = k1 < k0, right23 = k3 < k2;
            const double m01 = std::min(k0, k1), m23 = std::min(k2, k3);
            const std::size_t upper = m23 < m01;
            const double best_key = std::min(m01, m23);
            const std::size_t best = c + right01 + upper * (2 + right23 - right01);
            if (x_key <= best_key) {
                k[i] = x_key;
                n[i] = x_node;
                return top;
            }
            k[i] = best_key;
            n[i] = n[best];
            i = best;
            c = 4 * i + 1;
        }
        // A last, partial group.
        if (c < size) {
            std::size_t best = c;
            for (std::size_t j = c + 1; j < size; ++j)
                if (k[j] < k[best]) best = j;
            if (x_key > k[best]) {
                k[i] = k[best];
                n[i] = n[best];
                i = best;
            }
        }
        k[i] = x_key;
        n[i] = x_node;
        return top;
    }

private:
    std::vector<double> keys_;
    std::vector<uint32_t> nodes_;
    uint64_t size_ = 0;
};

}  // namespace tovrin
