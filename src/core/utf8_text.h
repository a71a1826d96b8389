#pragma once
// Text from outside files is not always valid UTF-8, and Python refuses to
// decode text that is not; these helpers find and neutralise the bad bytes.

#include <string>
#include <string_view>

namespace tovrin {

// Well-formed UTF-8 as Python's strict decoder accepts it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte that is not part of a well-formed sequence written
// as "\xNN" (lower-case hex); valid text comes back unchanged.
std::string escape_invalid_utf8(std::string_view text);

}  // namespace tovrin
