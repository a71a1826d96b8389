// The two heaps: keys come out in order, and equal keys in the order their
// sift rules fix (the hierarchy build depends on BinaryHeap's, so a changed
// rule would change every hierarchy file).

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/binary_heap.h"
#include "core/quaternary_heap.h"

using namespace tovrin;

namespace {

template <typename Heap>
std::vector<uint32_t> push_all_then_pop(const std::vector<std::pair<uint32_t, double>>& entries) {
    Heap heap;
    for (const auto& [node, key] : entries) heap.push(node, key);
    std::vector<uint32_t> out;
    while (!heap.empty()) out.push_back(heap.pop().node);
    return out;
}

std::vector<std::pair<uint32_t, double>> equal_keys(uint32_t count) {
    std::vector<std::pair<uint32_t, double>> entries;
    for (uint32_t i = 0; i < count; ++i) entries.emplace_back(i, 1.0);
    return entries;
}

// Random pushes and pops with many equal keys; every pop must return the
// least key still in, and every node pushed must come out exactly once.
template <typename Heap>
void check_against_sorting(uint32_t seed) {
    std::mt19937 rng(seed);
    Heap heap;
    std::vector<std::pair<double, uint32_t>> in;  // the oracle: what is in the heap
    std::vector<uint32_t> pushed, popped;
    uint32_t next = 0;
    for (int step = 0; step < 3000; ++step) {
        if (in.empty() || rng() % 3 != 0) {
            const double key = static_cast<double>(rng() % 7);
            heap.push(next, key);
            in.emplace_back(key, next);
            pushed.push_back(next++);
        } else {
            REQUIRE(heap.top_key() == std::min_element(in.begin(), in.end())->first);
            const auto top = heap.pop();
            const auto least = std::min_element(in.begin(), in.end())->first;
            CHECK(top.key == least);
            const auto it = std::find(in.begin(), in.end(), std::make_pair(top.key, top.node));
            REQUIRE(it != in.end());
            in.erase(it);
            popped.push_back(top.node);
        }
        CHECK(heap.size() == in.size());
    }
    while (!heap.empty()) popped.push_back(heap.pop().node);
    std::sort(popped.begin(), popped.end());
    CHECK(popped == pushed);
}

}  // namespace

TEST_CASE("BinaryHeap: equal keys leave in the order of its sift rules") {
    // Worked by hand from the rules (the hole moves to the smaller child, the
    // right one on ties; the last entry then sifts up, stopping at an equal
    // key): four equal keys in the array a b c d leave as a c b d, six as
    // a c f e b d.
    CHECK(push_all_then_pop<BinaryHeap>(equal_keys(4)) == std::vector<uint32_t>{0, 2, 1, 3});
    CHECK(push_all_then_pop<BinaryHeap>(equal_keys(6)) == std::vector<uint32_t>{0, 2, 5, 4, 1, 3});
}

TEST_CASE("QuaternaryHeap: equal keys leave in the order of its sift rules") {
    // Worked by hand: a push stops at an equal parent, and a pop moves the
    // last entry to the root, where it stays, since it is never larger than
    // an equal child. So after the first, equal keys leave last in, first out.
    CHECK(push_all_then_pop<QuaternaryHeap>(equal_keys(5)) == std::vector<uint32_t>{0, 4, 3, 2, 1});
    CHECK(push_all_then_pop<QuaternaryHeap>(equal_keys(6)) == std::vector<uint32_t>{0, 5, 4, 3, 2, 1});
}

TEST_CASE("both heaps: a smaller key pushed later leaves first") {
    const std::vector<std::pair<uint32_t, double>> entries{{0, 3.0}, {1, 1.0}, {2, 2.0}, {3, 1.0}, {4, 0.5}};
    CHECK(push_all_then_pop<BinaryHeap>(entries) == std::vector<uint32_t>{4, 1, 3, 2, 0});
    CHECK(push_all_then_pop<QuaternaryHeap>(entries).front() == 4);
}

TEST_CASE("both heaps pop the least key and every node once, against a sorted list") {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        CAPTURE(seed);
        check_against_sorting<BinaryHeap>(seed);
        check_against_sorting<QuaternaryHeap>(seed);
    }
}

TEST_CASE("both heaps: an empty heap reports +inf as its top key, and clear empties") {
    BinaryHeap b;
    QuaternaryHeap q;
    CHECK(b.top_key() == INF);
    CHECK(q.top_key() == INF);
    b.push(1, 2.0);
    q.push(1, 2.0);
    b.clear();
    q.clear();
    CHECK(b.empty());
    CHECK(q.empty());
    q.push(7, 5.0);
    CHECK(q.top_node() == 7);
    CHECK(q.pop().key == 5.0);
}
