// The hierarchy build's worker threads: every index once, and a body's
// exception rethrown on the calling thread with the pool still usable.

#include <doctest/doctest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/worker_pool.h"

using namespace tovrin;

TEST_CASE("a worker pool runs every index once, on slots below its size") {
    WorkerPool pool(4);
    REQUIRE(pool.size() == 4);
    // Zero checks that an empty run returns with no calls, three is fewer indices than the pool's
    // four slots, and 5000 is far more, so slots must take several indices each.
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{5000}}) {
        CAPTURE(count);
        // Atomic counters, because bodies on different slots increment entries at the same time;
        // each entry must end at exactly one.
        std::vector<std::atomic<int>> hits(count);
        std::atomic<int> bad_slot{0};
        pool.run(count, [&](unsigned slot, std::size_t i) {
            if (slot >= 4) ++bad_slot;
            ++hits[i];
        });
        CHECK(bad_slot.load() == 0);
        for (const auto& h : hits) CHECK(h.load() == 1);
    }
}

TEST_CASE("an exception of one index is rethrown after the round, and the next round runs in full") {
    WorkerPool pool(4);
    // Three rounds, so a pool left broken by one throw would show up in a later round.
    for (int round = 0; round < 3; ++round) {
        CAPTURE(round);
        CHECK_THROWS_WITH_AS(pool.run(1000,
                                      [](unsigned, std::size_t i) {
                                          // Only index 17 throws, so run must surface this exact
                                          // out_of_range and its message.
                                          if (i == 17) throw std::out_of_range("node id 17 out of range");
                                      }),
                             "node id 17 out of range", std::out_of_range);
        std::vector<std::atomic<int>> hits(1000);
        // A fresh full round after the throw must reach every index exactly once and throw
        // nothing.
        CHECK_NOTHROW(pool.run(hits.size(), [&](unsigned, std::size_t i) { ++hits[i]; }));
        for (const auto& h : hits) CHECK(h.load() == 1);
    }
}
