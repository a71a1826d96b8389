// The branch-free range test that the readers of integer arrays use, against
// a plain comparison in 128 bits: every integer type read from every integer
// type, at the extremes of each and one past them.

#include <doctest/doctest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "core/integer_range.h"

using namespace tovrin;

namespace {

using wide = __int128;

template <typename T>
constexpr wide lowest = std::numeric_limits<T>::min();
template <typename T>
constexpr wide highest = std::numeric_limits<T>::max();

template <typename... T>
struct Types {};

// Every integer type the readers read (NumPy's eight) or store; long long is
// listed beside int64_t, which may be long.
using Targets = Types<signed char, unsigned char, short, unsigned short, int, unsigned int, long, unsigned long,
                      long long, unsigned long long, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                      uint64_t>;
using Sources = Targets;

template <typename... T>
void add_bounds(std::vector<wide>& values, Types<T...>) {
    for (const wide bound : {lowest<T>..., highest<T>...})
        for (const wide step : {-2, -1, 0, 1, 2}) values.push_back(bound + step);
}

// Values around 0, each type's bounds, and 2**64 - 2**(k - 1): the uint64
// values whose offset from a signed k-bit type's lowest value wraps to a
// small number.
std::vector<wide> candidates() {
    std::vector<wide> values = {0, 1, 2, -1, -2};
    add_bounds(values, Targets{});
    for (int k = 1; k <= 64; ++k)
        for (const wide step : {-1, 0, 1}) values.push_back((wide(1) << 64) - (wide(1) << (k - 1)) + step);
    return values;
}

std::string text(wide v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string digits;
    for (; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -(v % 10) : v % 10)));
    return negative ? "-" + digits : digits;
}

template <typename T, typename S>
int check_pair(const std::vector<wide>& values) {
    int checked = 0;
    for (const wide v : values) {
        if (v < lowest<S> || v > highest<S>) continue;  // not a value of S
        const bool fits = v >= lowest<T> && v <= highest<T>;
        INFO("value ", text(v), " of a ", sizeof(S) * 8, "-bit ", std::is_signed_v<S> ? "signed" : "unsigned",
             " type into a ", sizeof(T) * 8, "-bit ", std::is_signed_v<T> ? "signed" : "unsigned", " type");
        CHECK((range_excess<T>(static_cast<S>(v)) == 0) == fits);
        ++checked;
    }
    return checked;
}

template <typename T, typename... S>
int check_target(const std::vector<wide>& values, Types<S...>) {
    return (check_pair<T, S>(values) + ...);
}

template <typename... T>
int check_all(const std::vector<wide>& values, Types<T...>) {
    return (check_target<T>(values, Sources{}) + ...);
}

}  // namespace

TEST_CASE("range_excess accepts exactly the values within the target type's range") {
    const std::vector<wide> values = candidates();
    // Each source type holds at least its own bounds and 0: nothing was skipped wholesale.
    CHECK(check_all(values, Targets{}) > 18 * 18 * 10);
}

TEST_CASE("range_excess refuses the uint64 values that wrapped into narrower signed types") {
    constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
    CHECK(range_excess<signed char>(top) != 0);
    CHECK(range_excess<short>(top) != 0);
    CHECK(range_excess<int>(top) != 0);
    CHECK(range_excess<int>(top - (uint64_t{1} << 31) + 1) != 0);
    CHECK(range_excess<long long>(top) != 0);
    CHECK(range_excess<int>(uint64_t{0x7fffffff}) == 0);
    CHECK(range_excess<signed char>(int64_t{-128}) == 0);
    CHECK(range_excess<signed char>(std::numeric_limits<int64_t>::min()) != 0);
    CHECK(range_excess<uint64_t>(int64_t{-1}) != 0);
    CHECK(range_excess<uint64_t>(top) == 0);
}
