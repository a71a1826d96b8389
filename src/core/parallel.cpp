#include "core/parallel.h"

#include <pthread.h>

#include <atomic>

namespace tovrin {

namespace {

std::atomic<bool> runtime_threads_started{false};
std::atomic<bool> forked_after_threads{false};

// Runs in the child just after fork(), where only flags may be set.
void note_fork_in_child() {
    if (runtime_threads_started.load(std::memory_order_relaxed))
        forked_after_threads.store(true, std::memory_order_relaxed);
}

[[maybe_unused]] const bool fork_handler_registered = pthread_atfork(nullptr, nullptr, note_fork_in_child) == 0;

}  // namespace

bool forked_after_parallel_work() { return forked_after_threads.load(std::memory_order_relaxed); }

bool may_use_threads(bool wanted) {
    if (!wanted || forked_after_parallel_work()) return false;
    if (omp_get_max_threads() > 1) runtime_threads_started.store(true, std::memory_order_relaxed);
    return true;
}

int max_loop_threads() { return forked_after_parallel_work() ? 1 : omp_get_max_threads(); }

}  // namespace tovrin
