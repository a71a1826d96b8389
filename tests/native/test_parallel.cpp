// Exceptions inside the parallel loops: caught on the thread that threw,
// rethrown on the calling thread after the join, with their type and message.
// A forked child runs its loops on as many threads as its parent, whoever
// started the runtime's threads and whatever they were doing at the fork,
// under GNU's OpenMP runtime and under LLVM's and Intel's (CTest runs these
// cases on each that is installed).

#include <doctest/doctest.h>

#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"

using namespace tovrin;

namespace {

// Several threads even on a one-core machine, so a throw really happens
// inside a team.
struct ManyThreads {
    explicit ManyThreads(int n = 4) : saved(max_loop_threads()) { set_max_loop_threads(n); }
    ~ManyThreads() { set_max_loop_threads(saved); }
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

namespace {

// Forks; the child runs `child` under an alarm, since a team it waits for
// forever is the fault under test, and exits with what it returns.
template <typename Child>
bool child_succeeds(Child child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        _exit(child() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The size of the team that ran a loop, and whether each iteration ran once.
struct LoopRun {
    int team = 0;
    bool each_once = false;
};

LoopRun run_loop() {
    std::vector<int> hits(1000, 0);
    std::atomic<int> team{0};
    parallel_for_each(hits.size(), [&](std::size_t i) {
        ++hits[i];
        team = omp_get_num_threads();
    });
    LoopRun run;
    run.team = team.load();
    run.each_once = std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; });
    return run;
}

bool full_team_in_child() {
    const LoopRun run = run_loop();
    int sides = 0;
    run_both([&] { ++sides; }, [&] { ++sides; });
    return run.team == 4 && run.each_once && sides == 2 && max_loop_threads() == 4;
}

}  // namespace

TEST_CASE("a child forked after parallel work keeps every thread, whoever started them") {
    ManyThreads threads;
    SUBCASE("this library's loop") { run_loop(); }
    SUBCASE("a plain region, as another library on the same runtime runs one") {
        std::atomic<int> ran{0};
#pragma omp parallel
        ++ran;
        REQUIRE(ran.load() == 4);
    }
    CHECK(child_succeeds(full_team_in_child));
    CHECK(run_loop().team == 4);  // and the parent still has its threads
}

TEST_CASE("a child forked while another thread is inside a parallel loop keeps every thread") {
    ManyThreads threads;
    run_loop();  // the forking thread's own team, asleep at the fork
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    std::thread busy([&] {
        set_max_loop_threads(4);  // the setting is per thread
        parallel_for_each(64, [&](std::size_t) {
            ++inside;
            while (!release) std::this_thread::yield();
        });
    });
    while (inside < 4) std::this_thread::yield();  // its whole team is at work
    const bool child_ok = child_succeeds(full_team_in_child);
    release = true;
    busy.join();
    CHECK(child_ok);
}

TEST_CASE("a child forked from inside a parallel region runs its loops on one thread under GNU's runtime") {
    ManyThreads threads;
    for (const int forking : {0, 2}) {
        CAPTURE(forking);
        bool child_ok = false;
#pragma omp parallel num_threads(4)
        if (omp_get_thread_num() == forking)
            child_ok = child_succeeds([forking] {
                const LoopRun run = run_loop();
                if (!run.each_once) return false;
                // Under GNU's runtime the child is inside a region whose team
                // it lacks, and its loops are nested in it: one thread each,
                // never waiting for that team, while the setting says four.
                if (!runtime_starts_afresh_in_child()) return run.team == 1 && max_loop_threads() == 4;
                // LLVM's starts afresh, at no level of nesting, with the
                // forking thread's setting, which every thread of the region
                // shares with the one that started it.
                return run.team == 4 && max_loop_threads() == 4;
            });
        CHECK(child_ok);
    }
}

namespace {

// The OpenMP runtimes mapped into the process, by the start of their file
// names: "libgomp" for GNU's, "libomp" for LLVM's, "libiomp5" for Intel's.
std::set<std::string> mapped_runtimes() {
    std::set<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        for (const char* runtime : {"libgomp.", "libomp.", "libomp-", "libiomp5."})
            if (name.rfind(runtime, 0) == 0) found.insert(name.substr(0, name.find_first_of(".-")));
    }
    return found;
}

}  // namespace

TEST_CASE("the runtime that starts afresh in a child is told apart from GNU's by what it is") {
    const std::set<std::string> runtimes = mapped_runtimes();
    REQUIRE(runtimes.size() == 1);
    CHECK(runtime_starts_afresh_in_child() == (*runtimes.begin() != "libgomp"));
    // The runs CTest makes on LLVM's and Intel's runtimes say which they
    // must get.
    if (const char* expected = std::getenv("TOVRIN_EXPECT_OPENMP")) CHECK(*runtimes.begin() == expected);
}

TEST_CASE("a forked child's runtime has the forking thread's setting before anything asks for it") {
    // A setting that is not the runtime's default, which a runtime started
    // afresh would have.
    const int setting = max_loop_threads() == 3 ? 5 : 3;
    ManyThreads threads(setting);
    run_loop();
    SUBCASE("the child's first call is a loop") {
        CHECK(child_succeeds([setting] { return run_loop().team == setting && max_loop_threads() == setting; }));
    }
    SUBCASE("the child's first call asks for the setting") {
        CHECK(child_succeeds([setting] { return max_loop_threads() == setting && run_loop().team == setting; }));
    }
    SUBCASE("the child's first call is another library's, which keeps what it sets") {
        CHECK(child_succeeds([setting] {
            const bool given = omp_get_max_threads() == setting;
            omp_set_num_threads(2);
            return given && run_loop().team == 2 && max_loop_threads() == 2;
        }));
    }
    SUBCASE("the child sets its own first") {
        CHECK(child_succeeds([] {
            set_max_loop_threads(2);
            return run_loop().team == 2 && max_loop_threads() == 2;
        }));
    }
    SUBCASE("the child forks again before any call") {
        CHECK(child_succeeds([setting] {
            return child_succeeds([setting] { return run_loop().team == setting; }) && run_loop().team == setting;
        }));
    }
    SUBCASE("another library sets it in the child, which forks again") {
        CHECK(child_succeeds([] {
            omp_set_num_threads(2);
            return child_succeeds([] { return omp_get_max_threads() == 2 && run_loop().team == 2; });
        }));
    }
    SUBCASE("a worker of another library's region in the child forks again") {
        // Out of CHECK, whose argument would drop the pragma.
        const auto region_then_fork = [setting] {
            int team = 0;
            bool grandchild_ok = false;
#pragma omp parallel
            {
#pragma omp single
                team = omp_get_num_threads();
                // A worker's setting is that of the thread that started the
                // region; GNU's runtime leaves a child forked inside a region
                // in it, its loops nested there on one thread.
                if (omp_get_thread_num() == 1)
                    grandchild_ok = child_succeeds([setting] {
                        const int team_expected = runtime_starts_afresh_in_child() ? setting : 1;
                        return omp_get_max_threads() == setting && run_loop().team == team_expected;
                    });
            }
            return team == setting && grandchild_ok;
        };
        CHECK(child_succeeds(region_then_fork));
    }
    SUBCASE("another thread, of another setting, forks") {
        bool child_ok = false;
        std::thread other([&] {
            set_max_loop_threads(2);
            run_loop();
            child_ok = child_succeeds([] { return run_loop().team == 2 && max_loop_threads() == 2; });
        });
        other.join();
        CHECK(child_ok);
    }
    CHECK(run_loop().team == setting);  // the parent keeps its own
}
