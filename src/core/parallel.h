#pragma once
// The library's parallel loops. No exception may leave an OpenMP region, so
// each loop keeps the first one thrown, lets the other iterations drain, and
// rethrows it on the calling thread after the join.
//
// A forked child has none of its parent's threads. GNU's runtime lets the
// forking thread's team go before every fork, LLVM's starts itself afresh in
// the child, and the fork handlers give the new runtime the forking thread's
// setting (core/parallel.cpp): a child's loops run on as many threads as the
// forking thread's would.

#include <omp.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tovrin {

// The most threads a parallel loop of the calling thread runs on: the
// runtime's setting, which is kept per thread.
int max_loop_threads();

// Sets it for the calling thread (n >= 1).
void set_max_loop_threads(int n);

// Whether the OpenMP runtime loaded is one that starts afresh in a forked
// child, forgetting every setting (LLVM's or Intel's, under whichever file
// name).
bool runtime_starts_afresh_in_child();

// Under such a runtime the fork handlers are registered only once it has
// started, which loading the library does not do. For a hook that runs before
// a fork (os.fork's), so that a runtime another library started since gives
// its setting to the child too.
void register_fork_handlers_if_runtime_started();

// The first exception of a parallel region, rethrown after the join.
class ErrorCapture {
public:
    // Call from inside a catch block.
    void keep() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        failed_.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

    // Runs f, keeping what it throws; false when it threw.
    template <typename F>
    bool run(F&& f) {
        try {
            f();
            return true;
        } catch (...) {
            keep();
            return false;
        }
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> failed_{false};
};

// parallel_for that hands each thread's scratch to merge(scratch) once the
// thread has run its share of the loop, one thread at a time. Threads finish
// in any order, so the merge must not depend on it (integer counts), or the
// caller must accept results that depend on the thread count.
template <typename MakeScratch, typename Body, typename Merge>
void parallel_for_merge(std::size_t count, MakeScratch make_scratch, Body body, Merge merge, bool parallel = true) {
    ErrorCapture errors;
    std::mutex merging;
    const long long total = static_cast<long long>(count);
#pragma omp parallel if (parallel && count > 1) num_threads(max_loop_threads())
    {
        // Every thread must reach the loop (its barrier waits for all), so a
        // failed set-up only marks the call as failed.
        std::optional<decltype(make_scratch())> scratch;
        errors.run([&] { scratch.emplace(make_scratch()); });
#pragma omp for schedule(dynamic, 1)
        for (long long i = 0; i < total; ++i) {
            if (errors.failed()) continue;
            errors.run([&] { body(*scratch, static_cast<std::size_t>(i)); });
        }
        if (scratch && !errors.failed()) {
            std::lock_guard<std::mutex> lock(merging);
            errors.run([&] { merge(*scratch); });
        }
    }
    errors.rethrow();
}

// Runs body(scratch, i) for every i in [0, count) with a dynamic schedule
// (chunk 1). Each thread builds its own scratch with make_scratch() once, so
// searches never share workspaces. With `parallel` false (small inputs) the
// loop runs on the calling thread. Results must be written to per-index slots
// so that they do not depend on the thread count.
template <typename MakeScratch, typename Body>
void parallel_for(std::size_t count, MakeScratch make_scratch, Body body, bool parallel = true) {
    parallel_for_merge(count, std::move(make_scratch), std::move(body), [](auto&) {}, parallel);
}

// The same loop without per-thread scratch: body(i).
template <typename Body>
void parallel_for_each(std::size_t count, Body body, bool parallel = true) {
    parallel_for(
        count, [] { return 0; }, [&](int&, std::size_t i) { body(i); }, parallel);
}

// Per-thread scratch kept across the parallel loops of one call: each thread
// of a loop claims its own slot (make_scratch = [&] { return pool.claim(); }),
// and reset() after the loop hands the slots to the next loop. Arrays sized
// and heaps grown by one loop then serve the next instead of being allocated
// again by every thread (which costs more than short searches on many threads).
template <typename T>
class ScratchPool {
public:
    T* claim() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ == slots_.size()) slots_.push_back(std::make_unique<T>());
        return slots_[next_++].get();
    }
    // Between loops only, on the calling thread.
    void reset() { next_ = 0; }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> slots_;
    std::size_t next_ = 0;
};

// Runs two independent tasks side by side (one each on two threads when the
// runtime allows more than one), rethrowing the first failure after both end.
template <typename A, typename B>
void run_both(A a, B b, bool parallel = true) {
    ErrorCapture errors;
    const int team = max_loop_threads() < 2 ? 1 : 2;
#pragma omp parallel sections num_threads(team) if (parallel && team > 1)
    {
#pragma omp section
        errors.run(a);
#pragma omp section
        errors.run(b);
    }
    errors.rethrow();
}

}  // namespace tovrin
