#include "core/parallel.h"

#include <pthread.h>

namespace tovrin {

namespace {

// The OpenMP runtime keeps each thread's team asleep between parallel
// regions, and a child forked after any region of the forking thread (ours or
// another library's on the same runtime) would wait for that team forever.
// Ended before the fork, it is started anew when next asked, in parent and
// child alike. Only the forking thread's own idle team is ended: other
// threads' regions go on, and from inside a region the call does nothing (the
// child's loops are then nested regions, which never wait for the team).
// It waits for no lock of ours, so the order of the prepare handlers does
// not matter.
void let_runtime_threads_go() { omp_pause_resource_all(omp_pause_hard); }

// Registered when the library is loaded, so a fork is covered whoever started
// the runtime's threads.
[[maybe_unused]] const bool fork_handler_registered = pthread_atfork(let_runtime_threads_go, nullptr, nullptr) == 0;

}  // namespace

// Defined here rather than in the header so that every binary whose loops ask
// for it links this file, and with it the handler above.
int max_loop_threads() { return omp_get_max_threads(); }

}  // namespace tovrin
