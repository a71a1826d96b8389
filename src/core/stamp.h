#pragma once
// Stamps instead of clearing n-sized arrays between searches: a per-node field
// counts only while it holds the current stamp, so starting a new search is
// one increment. The counter wraps after 2^32 searches, where a stale field
// could alias a new stamp; the wrap is handled here, once, for every user.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tovrin {

// The stamp counter of one workspace. Stamp fields live wherever their search
// wants them (often next to the distance in a per-node struct, one cache line
// per node); they start at 0, which no live stamp ever is.
class StampCounter {
public:
    // A counter that starts elsewhere than 0 lets a test reach the wrap
    // without 2^32 searches.
    explicit StampCounter(uint32_t start = 0) : value_(start) {}

    uint32_t current() const { return value_; }
    bool is_current(uint32_t field) const { return field == value_; }

    // Starts a new search that needs `count` stamps (current() - count + 1 ..
    // current()), none held by any field; returns the first. Before the counter
    // would wrap, reset() must set every stamp field of the workspace to 0:
    // reset is the only way old stamps stop aliasing new ones.
    template <typename Reset>
    uint32_t advance(Reset&& reset, uint32_t count = 1) {
        if (value_ > std::numeric_limits<uint32_t>::max() - count) {
            reset();
            value_ = 0;
        }
        const uint32_t first = value_ + 1;
        value_ += count;
        return first;
    }

private:
    uint32_t value_;
};

// A set over indices [0, n) emptied in O(1): a stamp per index and a counter.
class StampedSet {
public:
    explicit StampedSet(std::size_t n = 0, StampCounter counter = StampCounter()) : counter_(counter) {
        resize(n);
    }

    std::size_t size() const { return marks_.size(); }
    // Empty, over n indices.
    void resize(std::size_t n) {
        marks_.assign(n, 0);
        clear();
    }
    void clear() {
        counter_.advance([this] { std::fill(marks_.begin(), marks_.end(), 0u); });
    }
    void insert(std::size_t i) { marks_[i] = counter_.current(); }
    bool contains(std::size_t i) const { return counter_.is_current(marks_[i]); }

private:
    std::vector<uint32_t> marks_;
    StampCounter counter_;
};

}  // namespace tovrin
