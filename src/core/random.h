#pragma once
// The library's random draws, written out by hand: the standard library's
// distributions and std::shuffle differ between implementations, and a seed
// must give the same result everywhere.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace tovrin {

using Rng64 = std::mt19937_64;

// Uniform integer in [lo, hi] by Lemire's multiply-and-reject method.
inline uint64_t uniform_int(Rng64& rng, uint64_t lo, uint64_t hi) {
    const uint64_t d = hi - lo + 1;
    if (d == 0) return rng();  // the whole 64-bit range
    const uint64_t threshold = (0 - d) % d;  // (2^64 - d) mod d
    for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(rng()) * d;
        if (static_cast<uint64_t>(m) >= threshold) return lo + static_cast<uint64_t>(m >> 64);
    }
}

// Uniform integer in [0, k); k must be positive.
inline uint64_t bounded(Rng64& rng, uint64_t k) { return uniform_int(rng, 0, k - 1); }

// The splitmix64 finaliser: every bit of x moves about half the bits of the
// result, so nearby keys land far apart.
inline uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform real in [0, 1).
inline double unit_double(Rng64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// Forward Fisher-Yates: position i = 1..n-1 swaps with a position drawn in [0, i].
template <typename T>
void shuffle(std::vector<T>& v, Rng64& rng) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        const std::size_t j = static_cast<std::size_t>(uniform_int(rng, 0, i));
        std::swap(v[i], v[j]);
    }
}

}  // namespace tovrin
