#pragma once
// Python builds an enumeration value from any int, so a configuration can
// arrive holding a value that names no member; read as it is, it would run as
// whichever branch happens to take it. Every entry point that reads an
// enumeration checks it here first.

#include <stdexcept>
#include <string>

namespace tovrin {

// Specialised next to each enumeration that an entry point reads: `name`, as
// Python shows the enumeration, and `last`, its highest member. Members run
// from 0 to `last` without gaps.
template <typename E>
struct EnumMembers;

// Throws std::invalid_argument "<who>: <value> is not a valid <name>" unless
// `value` is a member.
template <typename E>
void check_member(E value, const char* who) {
    const auto v = static_cast<long long>(value);
    if (v < 0 || v > static_cast<long long>(EnumMembers<E>::last))
        throw std::invalid_argument(std::string(who) + ": " + std::to_string(v) + " is not a valid " +
                                    EnumMembers<E>::name);
}

}  // namespace tovrin
