// Exceptions inside the parallel loops: caught on the thread that threw,
// rethrown on the calling thread after the join, with their type and message.
// A child forked after parallel work runs its loops on its own thread.

#include <doctest/doctest.h>

#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/parallel.h"

using namespace tovrin;

namespace {

// Several threads even on a one-core machine, so a throw really happens
// inside a team.
struct ManyThreads {
    ManyThreads() : saved(omp_get_max_threads()) { omp_set_num_threads(4); }
    ~ManyThreads() { omp_set_num_threads(saved); }
    int saved;
};

}  // namespace

TEST_CASE("an exception thrown by one iteration is rethrown after the loop") {
    ManyThreads threads;
    for (const bool parallel : {true, false}) {
        CAPTURE(parallel);
        std::atomic<int> ran{0};
        CHECK_THROWS_WITH_AS(parallel_for_each(
                                 1000,
                                 [&](std::size_t i) {
                                     ++ran;
                                     if (i == 17) throw std::out_of_range("node id 17 out of range");
                                 },
                                 parallel),
                             "node id 17 out of range", std::out_of_range);
        // On one thread the iterations after the failure are skipped; on
        // several, which ones still ran depends on timing.
        if (!parallel) {
            CHECK(ran.load() == 18);
        }
    }
}

TEST_CASE("when every iteration throws, one of their exceptions comes out") {
    ManyThreads threads;
    std::string message;
    try {
        parallel_for_each(64, [](std::size_t i) { throw std::runtime_error("failed at " + std::to_string(i)); });
        FAIL("no exception");
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    std::set<std::string> possible;
    for (int i = 0; i < 64; ++i) possible.insert("failed at " + std::to_string(i));
    CHECK(possible.count(message) == 1);
}

TEST_CASE("a failed scratch set-up is rethrown and its thread runs no iteration") {
    ManyThreads threads;
    static int scratch_of_a_thread = 0;
    std::atomic<int> made{0};
    std::atomic<int> without_scratch{0};
    const auto make = [&]() -> int* {
        if (made++ == 0) throw std::bad_alloc();
        return &scratch_of_a_thread;
    };
    CHECK_THROWS_AS(parallel_for(100, make,
                                 [&](int* scratch, std::size_t) {
                                     if (scratch != &scratch_of_a_thread) ++without_scratch;
                                 }),
                    std::bad_alloc);
    CHECK(without_scratch.load() == 0);
}

TEST_CASE("an exception of the merge step is rethrown, and scratch of failed threads is not merged") {
    ManyThreads threads;
    CHECK_THROWS_WITH_AS(parallel_for_merge(
                             50, [] { return 0; }, [](int& sum, std::size_t i) { sum += static_cast<int>(i); },
                             [](int&) { throw std::invalid_argument("merge failed"); }),
                         "merge failed", std::invalid_argument);

    std::atomic<int> merged{0};
    CHECK_THROWS_AS(parallel_for_merge(
                        50, [] { return 0; },
                        [](int&, std::size_t i) {
                            if (i == 3) throw std::logic_error("body failed");
                        },
                        [&](int&) { ++merged; }),
                    std::logic_error);
    CHECK(merged.load() == 0);
}

TEST_CASE("run_both rethrows the failure of either task after both end") {
    ManyThreads threads;
    for (const bool first_fails : {true, false}) {
        CAPTURE(first_fails);
        std::atomic<bool> other_ran{false};
        const auto fail = [] { throw std::domain_error("task failed"); };
        const auto work = [&] { other_ran = true; };
        if (first_fails) {
            CHECK_THROWS_WITH_AS(run_both(fail, work), "task failed", std::domain_error);
        } else {
            CHECK_THROWS_WITH_AS(run_both(work, fail), "task failed", std::domain_error);
        }
        CHECK(other_ran.load());
    }
}

TEST_CASE("a loop without failures runs every iteration once and throws nothing") {
    ManyThreads threads;
    std::vector<int> hits(5000, 0);
    CHECK_NOTHROW(parallel_for_each(hits.size(), [&](std::size_t i) { ++hits[i]; }));
    for (int h : hits) CHECK(h == 1);
}

TEST_CASE("a child forked after parallel work runs every loop on its own thread") {
    ManyThreads threads;
    std::vector<int> hits(1000, 0);
    parallel_for_each(hits.size(), [&](std::size_t i) { ++hits[i]; });  // the runtime starts its threads
    const pid_t pid = fork();
    REQUIRE(pid >= 0);
    if (pid == 0) {
        alarm(20);  // a team asked of the threads the child lacks would wait forever
        std::set<int> team;
        std::vector<int> again(1000, 0);
        parallel_for_each(again.size(), [&](std::size_t i) {
            ++again[i];
            team.insert(omp_get_thread_num());
        });
        int sides = 0;
        run_both([&] { ++sides; }, [&] { ++sides; });
        const bool right = again == hits && team == std::set<int>{0} && sides == 2 && max_loop_threads() == 1 &&
                           forked_after_parallel_work();
        _exit(right ? 0 : 1);
    }
    int status = 0;
    REQUIRE(waitpid(pid, &status, 0) == pid);
    CHECK(WIFEXITED(status));
    CHECK(WEXITSTATUS(status) == 0);
    CHECK_FALSE(forked_after_parallel_work());
    CHECK(max_loop_threads() == 4);
}
