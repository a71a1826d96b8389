/*
 * Draws process-wide serial numbers from one shared atomic counter.
 */
#include "core/object_serial.h"

#include <atomic>

namespace tovrin {

uint64_t ObjectSerial::next() noexcept {
    static std::atomic<uint64_t> counter{0};
    // Relaxed order suffices since only uniqueness matters; the first number is 1.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace tovrin
