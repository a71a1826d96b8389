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

// The setting each thread last gave the runtime or read from it through this
// library (0 before either), and whether the runtime has since forgotten it.
thread_local int known_setting = 0;
thread_local bool setting_lost = false;

// GNU's runtime keeps each thread's team asleep between parallel regions, and
// a child forked after any region of the forking thread (ours or another
// library's on the same runtime) would wait for that team forever. Ended
// before the fork, it is started anew when next asked, in parent and child
// alike. Only the forking thread's own idle team is ended: other threads'
// regions go on, and from inside a region the call does nothing (the child's
// loops are then nested regions, which never wait for the team). It waits for
// no lock of ours, so the order of the prepare handlers does not matter.
//
// LLVM's runtime takes its own locks in a prepare handler of its own and
// starts itself afresh in the child, so it is not called here at all (the
// pause would wait for those locks, or leave the child's runtime unable to
// start): the child's first loop or max_loop_threads() gives the forking
// thread's setting back to the new runtime instead.
void before_fork() {
    if (!llvm_runtime) omp_pause_resource_all(omp_pause_hard);
}

// Runs on the forking thread, the child's only one, and calls nothing of the
// runtime, whose own child handler may run after this one.
void in_child() {
    if (llvm_runtime && known_setting > 0) setting_lost = true;
}

// Registered when the library is loaded, so a fork is covered whoever started
// the runtime's threads.
[[maybe_unused]] const bool fork_handlers_registered = pthread_atfork(before_fork, nullptr, in_child) == 0;

}  // namespace

// Defined here rather than in the header so that every binary whose loops ask
// for it links this file, and with it the handlers above.
int max_loop_threads() {
    if (setting_lost) {
        setting_lost = false;
        omp_set_num_threads(known_setting);
    }
    known_setting = omp_get_max_threads();
    return known_setting;
}

void set_max_loop_threads(int n) {
    setting_lost = false;
    omp_set_num_threads(n);
    known_setting = omp_get_max_threads();
}

bool runtime_starts_afresh_in_child() { return llvm_runtime; }

}  // namespace tovrin
