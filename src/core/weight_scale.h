#pragma once
// Sampling weights whose plain sum overflows a double, brought back into
// range. Scaling by a power of two changes only exponents, so the weights keep
// their ratios (save one so far below the largest, by 2^1022 or more, that it
// leaves the normal range). Callers scale only when the plain sum overflows,
// so weights that fit are used as they are.

#include <cmath>

namespace tovrin {

// The power of two that brings `largest` (finite and positive) into [1, 2):
// n weights multiplied by it sum to at most 2n.
inline double scale_below_two(double largest) { return std::ldexp(1.0, -std::ilogb(largest)); }

}  // namespace tovrin
