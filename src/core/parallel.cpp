#include "core/parallel.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace tovrin {

namespace {

// What is known of the runtime that serves this library's OpenMP calls,
// found without starting it.
struct Runtime {
    // LLVM's (or Intel's, which it grew from), which conda environments may
    // load under GNU's name, libgomp.so.1: it exports the __kmpc_ entry
    // points, GNU's does not.
    bool llvm = false;
    // Its count of the threads it knows, from its start on: zero until then,
    // and read without starting it. Null where it has none.
    int (*known_threads)(void*) = nullptr;
};

// Asked of the object that holds omp_get_max_threads, not of the global
// scope, where another library may have loaded a second runtime.
Runtime find_runtime() {
    Runtime found;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&omp_get_max_threads), &info) == 0 || info.dli_fname == nullptr) return found;
    void* runtime = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (runtime == nullptr) return found;
    found.llvm = dlsym(runtime, "__kmpc_fork_call") != nullptr;
    if (found.llvm)
        found.known_threads = reinterpret_cast<int (*)(void*)>(dlsym(runtime, "__kmpc_global_num_threads"));
    dlclose(runtime);
    return found;
}

// Found before any fork handler is registered: they must not load anything.
const Runtime runtime = find_runtime();

bool llvm_runtime_started() { return runtime.known_threads == nullptr || runtime.known_threads(nullptr) > 0; }

// Under LLVM's runtime, the forking thread's setting, read before the fork,
// or 0 where the runtime had not started. Per thread: threads may fork side by
// side, and the forking thread is the child's only one.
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
// under the two locks the runtime's handler takes right after. A runtime that
// has not started has only its defaults, which the child's starts with too:
// it is left alone, so that a fork starts nothing.
void before_fork() {
    if (!runtime.llvm)
        omp_pause_resource_all(omp_pause_hard);
    else
        setting_at_fork = llvm_runtime_started() ? omp_get_max_threads() : 0;
}

// Runs on the forking thread, the child's only one, after the runtime's own
// child handler has started it afresh there (see below), so that setting it
// only writes the thread's value and waits for nothing. The child's runtime
// then has the forking thread's setting from the fork on, as under GNU's
// runtime, whatever code the child runs first and however it was forked.
void in_child() {
    if (setting_at_fork > 0) omp_set_num_threads(setting_at_fork);
}

// Prepare handlers run last registered first, child handlers first registered
// first. LLVM's runtime registers its own when it first starts, at anyone's
// first call, and never again (a child inherits them). Ours are registered
// once it has started, never before, so that they come after its own: they
// are registered when the library is loaded into a process whose runtime has
// started, or else when the library first asks the runtime anything or a
// fork hook finds it started (register_fork_handlers_if_runtime_started).
// Loading the library thus starts no runtime. GNU's runtime registers none:
// ours are registered when the library is loaded, so a fork is covered
// whoever started its threads.
std::atomic<bool> fork_handlers_registered{false};

void register_fork_handlers() {
    if (!fork_handlers_registered.load(std::memory_order_relaxed) && !fork_handlers_registered.exchange(true))
        pthread_atfork(before_fork, nullptr, in_child);
}

[[maybe_unused]] const bool registered_at_load = [] {
    // A runtime of LLVM's kind that cannot tell whether it has started is
    // started here, as the library did before it could tell.
    if (runtime.llvm && runtime.known_threads == nullptr) omp_get_max_threads();
    if (!runtime.llvm || llvm_runtime_started()) register_fork_handlers();
    return true;
}();

}  // namespace

// Defined here rather than in the header so that every binary whose loops ask
// for it links this file, and with it the handlers above. The runtime has
// started by the time either returns.
int max_loop_threads() {
    const int n = omp_get_max_threads();
    register_fork_handlers();
    return n;
}

void set_max_loop_threads(int n) {
    omp_set_num_threads(n);
    register_fork_handlers();
}

void register_fork_handlers_if_runtime_started() {
    if (runtime.llvm && llvm_runtime_started()) register_fork_handlers();
}

bool runtime_starts_afresh_in_child() { return runtime.llvm; }

}  // namespace tovrin
