// Thread controls: the OpenMP runtime's thread count, read and capped from Python.
// The runtime holds it per thread. Requests beyond what the machine can start
// are capped (core/threads.h). A forked child keeps the forking thread's
// setting, and has the threads for it (core/parallel.cpp).

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/parallel.h"
#include "core/threads.h"

namespace tovrin::bindings {

void register_thread_controls(py::module_& m) {
    m.def("max_threads", [] { return max_loop_threads(); },
          "Maximum number of threads the parallel kernels may use.");
    m.def(
        "set_max_threads", [](int n) { set_max_loop_threads(clamp_thread_count(n)); }, py::arg("n"),
        "Cap the threads used by the parallel kernels (>=1). Useful for reproducible runs and to avoid "
        "oversubscription under a process pool.");
    // The library starts no OpenMP runtime when loaded; one that another
    // library started since is seen here before os.fork forks.
    py::module_::import("os").attr("register_at_fork")(
        py::arg("before") = py::cpp_function([] { register_fork_handlers_if_runtime_started(); }));
}

}  // namespace tovrin::bindings
