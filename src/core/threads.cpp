/*
 * Caps a thread request at hardware threads (at least 1) times THREADS_PER_CORE, never above
 * MAX_THREADS, and raises requests below 1 to 1.
 */
#include "core/threads.h"

#include <algorithm>
#include <thread>

namespace tovrin {

int thread_count_cap() {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<unsigned>(hardware * THREADS_PER_CORE, MAX_THREADS));
}

int clamp_thread_count(int n) { return n < 1 ? 1 : std::min(n, thread_count_cap()); }

}  // namespace tovrin
