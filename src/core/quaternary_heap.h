#pragma once
// 4-ary min-heap of (node, key) with lazy deletion: shallow, cache friendly,
// and its storage is kept between pops so a search allocates nothing.

#include <cstdint>
#include <vector>

namespace tovrin {

class QuaternaryHeap {
public:
    struct Entry {
        uint32_t node;
        double key;
    };

    void reserve(std::size_t n) { entries_.reserve(n); }
    bool empty() const { return size_ == 0; }
    uint64_t size() const { return size_; }
    std::size_t capacity_used() const { return entries_.size(); }
    void clear() { size_ = 0; }

    void push(uint32_t node, double key) {
        std::size_t e = size_;
        if (entries_.size() <= size_) entries_.push_back({node, key});
        while (e > 0) {
            std::size_t p = (e - 1) / 4;
            if (key >= entries_[p].key) break;
            entries_[e] = entries_[p];
            e = p;
        }
        entries_[e] = {node, key};
        ++size_;
    }

    Entry pop() {
        Entry top = entries_[0];
        --size_;
        if (size_ == 0) return top;
        Entry x = entries_[size_];
        std::size_t i = 0, c = 1;
        while (c < size_) {
            std::size_t end = c + 4 < size_ ? c + 4 : size_;
            std::size_t best = c;
            for (std::size_t k = c + 1; k < end; ++k)
                if (entries_[k].key < entries_[best].key) best = k;
            if (x.key <= entries_[best].key) break;
            entries_[i] = entries_[best];
            i = best;
            c = 4 * i + 1;
        }
        entries_[i] = x;
        return top;
    }

private:
    std::vector<Entry> entries_;
    uint64_t size_ = 0;
};

}  // namespace tovrin
