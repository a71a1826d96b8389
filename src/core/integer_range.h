#pragma once
// Whether an integer of one type holds a value of another, tested without a
// branch, so that a loop over a long array of them can or the results up and
// look once at the end.

#include <limits>
#include <type_traits>

namespace tovrin {

// Zero exactly when `v` is within T's range; other bits when it is not. S and
// T are integer types of at most 64 bits.
template <typename T, typename S>
constexpr unsigned long long range_excess(S v) {
    static_assert(std::is_integral_v<T> && std::is_integral_v<S> && sizeof(S) <= 8 && sizeof(T) <= 8);
    // Two's complement: a negative S becomes 2**64 + v.
    const auto u = static_cast<unsigned long long>(v);
    constexpr int bits = std::numeric_limits<T>::digits;  // value bits, the sign bit not counted
    if constexpr (std::is_unsigned_v<S>) {
        // Only T's largest value bounds a value that is never negative.
        if constexpr (bits >= 64)
            return 0;
        else
            return u >> bits;
    } else if constexpr (std::is_unsigned_v<T>) {
        // A negative v has its top bit set, so it shows above T's bits too.
        return u >> (bits >= 64 ? 63 : bits);
    } else {
        // v - lowest counts from T's lowest value: within T's range it is
        // below 2**(bits + 1), and below T's lowest it wraps to 2**63 or
        // more, since v is at least -2**63. Taking the offset away in 64-bit
        // modular arithmetic cannot wrap the other way for a signed v.
        constexpr auto lowest = static_cast<unsigned long long>(std::numeric_limits<T>::min());
        if constexpr (bits + 1 >= 64)
            return 0;
        else
            return (u - lowest) >> ((bits + 1) % 64);
    }
}

}  // namespace tovrin
