#pragma once
// Numbers in text files parse the same whatever locale the Python process
// has set (a "," decimal locale must not turn "2.5" into 2), and never throw.

#include <cstdint>
#include <string_view>

namespace tovrin {

// Like strtod in the "C" locale: leading white space and a sign are allowed;
// parsing stops at the first character that cannot continue the number.
// Returns the number of characters consumed; 0, with `out` left unchanged,
// when no finite number starts the text: none at all, "inf" or "nan" in any
// spelling, or a number out of range, as strtod's ERANGE: too large for a
// double (1e999) or, not being zero, below the smallest normal double
// (1e-400, 1e-310).
std::size_t parse_double_prefix(std::string_view text, double& out);

// The whole text (surrounding white space allowed) must be one number.
bool parse_double(std::string_view text, double& out);

// Like strtoll in the "C" locale: leading white space and a sign, then
// decimal digits up to the first other character. Returns the number of
// characters consumed; 0 (and `out` unchanged) when no digit follows or the
// value does not fit in 64 bits.
std::size_t parse_int64_prefix(std::string_view text, int64_t& out);

// A whole decimal integer (surrounding white space and a sign allowed) that
// fits in 64 bits.
bool parse_int64(std::string_view text, int64_t& out);

}  // namespace tovrin
