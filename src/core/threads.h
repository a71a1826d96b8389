#pragma once
// How many threads a caller may ask the OpenMP runtime for. The runtime tries
// to start whatever count it is given and crashes the process (failed thread
// creation, or an abort allocating per-thread state) when that is far beyond
// what the machine can start, so requests are capped first.

namespace tovrin {

// Largest thread count handed to the runtime: THREADS_PER_CORE times the
// hardware thread count (1 when unknown), and never above MAX_THREADS.
constexpr int THREADS_PER_CORE = 4;
constexpr int MAX_THREADS = 1024;
int thread_count_cap();

// n below 1 gives 1; n above thread_count_cap() gives the cap.
int clamp_thread_count(int n);

}  // namespace tovrin
