#pragma once
// Native worker threads that live for one long job and run one body at a
// time: the parallel hierarchy build asks for thousands of small rounds of
// searches, too many to start threads for each. A body's exception is kept
// by the round's ErrorCapture and rethrown on the calling thread once every
// worker is idle again.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/parallel.h"

namespace tovrin {

// The destructor joins every thread, so none outlives its owner, also when
// the owner's work ends by an exception.
class WorkerPool {
public:
    // Starts `workers` threads; when starting one fails, the ones started are
    // joined and the platform's error is rethrown.
    explicit WorkerPool(unsigned workers) {
        try {
            threads_.reserve(workers);
            for (unsigned s = 0; s < workers; ++s) threads_.emplace_back([this, s] { serve(s); });
        } catch (...) {
            stop();
            throw;
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs body(slot, i) for every i in [0, count), indices taken in small
    // grains (the cost per index varies a lot); slot is the worker's number,
    // below size(). Results must depend only on i, never on which thread ran
    // it. Returns when every worker is idle again; the first exception of a
    // body is then rethrown here, and the indices not yet taken are skipped.
    template <typename Body>
    void run(std::size_t count, const Body& body) {
        if (count == 0) return;
        ErrorCapture errors;
        const Job job = [&body](unsigned slot, std::size_t i) { body(slot, i); };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            errors_ = &errors;
            count_ = count;
            grain_ = std::max<std::size_t>(1, count / (static_cast<std::size_t>(size()) * 32));
            next_ = 0;
            busy_ = size();
            ++generation_;
        }
        wake_.notify_all();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            idle_.wait(lock, [this] { return busy_ == 0; });
            job_ = nullptr;
            errors_ = nullptr;
        }
        errors.rethrow();
    }

private:
    using Job = std::function<void(unsigned, std::size_t)>;

    void serve(unsigned slot) {
        uint64_t seen = 0;
        for (;;) {
            const Job* job = nullptr;
            ErrorCapture* errors = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
                job = job_;
                errors = errors_;
            }
            errors->run([&] {
                while (!errors->failed()) {
                    const std::size_t begin = next_.fetch_add(grain_, std::memory_order_relaxed);
                    if (begin >= count_) break;
                    const std::size_t end = std::min(count_, begin + grain_);
                    for (std::size_t i = begin; i < end; ++i) (*job)(slot, i);
                }
            });
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) idle_.notify_one();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    const Job* job_ = nullptr;
    ErrorCapture* errors_ = nullptr;
    std::size_t count_ = 0;
    std::size_t grain_ = 1;
    std::atomic<std::size_t> next_{0};
    unsigned busy_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

}  // namespace tovrin
