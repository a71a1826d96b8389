#include "core/parallel.h"

#include <dlfcn.h>
#include <pthread.h>

namespace tovrin {

namespace {

// Whether the runtime that serves this library's OpenMP calls is LLVM's (or
// Intel's, which it grew from), which conda environments may load under
// GNU's name, libgomp.so.1: it exports the __kmpc_ entry points, GNU's does
// not. Asked of the object that holds omp_get_max_threads, not of the global
// scope, where another library may have loaded a second runtime.
bool llvm_runtime_serves_us() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) == 0 || info.dli_fname == nullptr) return false;
    void* runtime = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (runtime == nullptr) return false;
    const bool llvm = dlsym(runtime, "__kmpc_fork_call") != nullptr;
    dlclose(runtime);
    return llvm;
}

// Found before the fork handlers are registered: they must not load anything.
const bool llvm_runtime = llvm_runtime_serves_us();

// Under LLVM's runtime, the forking thread's setting, read before the fork.
// Per thread: threads may fork side by side, and the forking thread is the
// child's only one.
thread_local int setting_at_fork = 0;

// GNU's runtime keeps each thread's team asleep between parallel regions, and
// a child forked after any region of the forking thread (ours or another
// library's on the same runtime) would wait for that team forever. Ended
// before the fork, it is started anew when next asked, in parent and child
// alike. Only the forking thread's own idle team is ended: other threads'
// regions go on, and from inside a region the call does nothing (the child's
// loops are then nested regions, which never wait for the team). It waits for
// no lock of ours, so the order of the prepare handlers does not matter. The
// child keeps the forking thread's setting with the rest of its memory.
//
// LLVM's runtime is not paused: it starts afresh in the child by itself, and
// forgets every setting there. The forking thread's setting is read here,
// whoever set it, and given to the child's runtime by in_child(). This
// handler runs before the runtime's (see below), so the read never waits for
// a lock the forking thread holds: on a thread the runtime knows it reads the
// thread's own data, and on one it has never seen it registers the thread
// under the two locks the runtime's handler takes right after.
void before_fork() {
    if (!llvm_runtime)
        omp_pause_resource_all(omp_pause_hard);
    else
        setting_at_fork = omp_get_max_threads();
}

// Runs on the forking thread, the child's only one, after the runtime's own
// child handler has started it afresh there (see below), so that setting it
// only writes the thread's value and waits for nothing. The child's runtime
// then has the forking thread's setting from the fork on, as under GNU's
// runtime, whatever code the child runs first and however it was forked.
void in_child() {
    if (llvm_runtime) omp_set_num_threads(setting_at_fork);
}

// Registered when the library is loaded, so a fork is covered whoever started
// the runtime's threads. Prepare handlers run last registered first, child
// handlers first registered first, and LLVM's runtime registers its own when
// it first starts, at anyone's first call, and never again (a child inherits
// them): started here if it has not been, it has its handlers registered
// before ours.
bool register_fork_handlers() {
    if (llvm_runtime) omp_get_max_threads();
    return pthread_atfork(before_fork, nullptr, in_child) == 0;
}

[[maybe_unused]] const bool fork_handlers_registered = register_fork_handlers();

}  // namespace

// Defined here rather than in the header so that every binary whose loops ask
// for it links this file, and with it the handlers above.
int max_loop_threads() { return omp_get_max_threads(); }

void set_max_loop_threads(int n) { omp_set_num_threads(n); }

bool runtime_starts_afresh_in_child() { return llvm_runtime; }

}  // namespace tovrin
