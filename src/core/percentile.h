#pragma once
// The library's percentile rule, shared by every analysis that reports one.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tovrin {

// The p-th percentile of `sorted` (ascending, not empty): the value at
// position n·p/100 in integer arithmetic, capped at the last. The position is
// computed in 64 bits: 99·n overflows 32 bits long before n does.
inline double sorted_percentile(const std::vector<double>& sorted, uint64_t p) {
    const uint64_t n = sorted.size();
    return sorted[static_cast<std::size_t>(std::min(p * n / 100, n - 1))];
}

}  // namespace tovrin
