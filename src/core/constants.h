#pragma once
// Values every search and analysis shares.

#include <cstdint>
#include <limits>

namespace tovrin {

// Distance of an unreachable node, and the weight of a closed road.
inline constexpr double INF = std::numeric_limits<double>::infinity();

// "No node", "no arc", "no slot": the one value a u32 id never takes.
inline constexpr uint32_t INVALID_ID = std::numeric_limits<uint32_t>::max();

}  // namespace tovrin
