// The stamp wrap: what 2^32 searches lead to, reached by starting the
// counter near its end.

#include <doctest/doctest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/ch_query.h"
#include "core/stamp.h"

using namespace tovrin;

namespace {

constexpr uint32_t LAST = std::numeric_limits<uint32_t>::max();

// Searches over a field per node, each taking `count` stamps and leaving
// them in a few fields: first from a fresh counter, then on from `start`, as
// if every stamp in between had been used. Every stamp handed out must be
// held by no field at that moment, whatever earlier searches left.
void run_searches(uint32_t start, uint32_t count, int searches, int expected_resets) {
    std::vector<uint32_t> field(16, 0);
    StampCounter counter;
    int resets = 0;
    for (int s = 0; s < 2 * searches; ++s) {
        if (s == searches) counter = StampCounter(start);
        const uint32_t first = counter.advance(
            [&] {
                ++resets;
                for (auto& f : field) f = 0;
            },
            count);
        CHECK(first != 0);
        CHECK(counter.current() == first + (count - 1));
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t f : field) CHECK(f != first + k);
        for (uint32_t k = 0; k < count; ++k) field[(3 * s + 5 * k) % field.size()] = first + k;
    }
    CHECK(resets == expected_resets);
}

}  // namespace

TEST_CASE("a fresh counter hands out 1, 2, 3 and never resets") {
    StampCounter counter;
    CHECK(counter.current() == 0);
    int resets = 0;
    for (uint32_t expected = 1; expected <= 3; ++expected)
        CHECK(counter.advance([&] { ++resets; }) == expected);
    CHECK(resets == 0);
    CHECK(counter.is_current(3));
    CHECK_FALSE(counter.is_current(2));
}

TEST_CASE("the counter resets once at the wrap and starts again at 1") {
    StampCounter counter(LAST - 2);
    int resets = 0;
    const auto reset = [&] { ++resets; };
    CHECK(counter.advance(reset) == LAST - 1);
    CHECK(counter.advance(reset) == LAST);
    CHECK(resets == 0);
    CHECK(counter.advance(reset) == 1);  // 2^32 stamps on, 0 is skipped
    CHECK(resets == 1);
    CHECK(counter.advance(reset) == 2);
    CHECK(resets == 1);
}

TEST_CASE("no stamp handed out is still held by a field, across the wrap") {
    SUBCASE("one stamp per search") { run_searches(LAST - 5, 1, 40, 1); }
    SUBCASE("two stamps per search") { run_searches(LAST - 6, 2, 40, 1); }
    SUBCASE("two stamps, the counter one short of room for both") { run_searches(LAST - 1, 2, 3, 1); }
    SUBCASE("three stamps landing exactly on the last value") { run_searches(LAST - 3, 3, 2, 1); }
}

TEST_CASE("a stamped set forgets its members at every clear, across the wrap") {
    StampedSet set(6, StampCounter(LAST - 4));
    for (int round = 0; round < 12; ++round) {
        set.clear();
        for (std::size_t i = 0; i < set.size(); ++i) CHECK_FALSE(set.contains(i));
        const std::size_t a = static_cast<std::size_t>(round) % 6, b = (a + 2) % 6;
        set.insert(a);
        set.insert(b);
        for (std::size_t i = 0; i < set.size(); ++i) CHECK(set.contains(i) == (i == a || i == b));
    }
    set.resize(3);
    for (std::size_t i = 0; i < set.size(); ++i) CHECK_FALSE(set.contains(i));
}

TEST_CASE("the query workspace clears both sides when its counter wraps") {
    // Searches with stamps 1 and 2 leave entries on both sides; after 2^32
    // more searches the counter hands out 1 and 2 again, and those entries
    // must not count for the new searches.
    const uint32_t n = 8;
    QueryWorkspace ws;
    ws.begin_search(n, 0, 1);
    ws.begin_search(n, 2, 3);
    REQUIRE(ws.stamp.current() == 2);
    ws.stamp = StampCounter(LAST);
    ws.begin_search(n, 4, 5);
    CHECK(ws.stamp.current() == 1);
    for (uint32_t v = 0; v < n; ++v) {
        CHECK(ws.stamp.is_current(ws.forward[v].stamp) == (v == 4));
        CHECK(ws.stamp.is_current(ws.backward[v].stamp) == (v == 5));
    }
    ws.begin_search(n, 6, 7);
    for (uint32_t v = 0; v < n; ++v) {
        CHECK(ws.stamp.is_current(ws.forward[v].stamp) == (v == 6));
        CHECK(ws.stamp.is_current(ws.backward[v].stamp) == (v == 7));
    }
    CHECK(ws.forward[6].distance == 0.0);
    CHECK(ws.forward_heap.size() == 1);
}
