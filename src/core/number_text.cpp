#include "core/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tovrin {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::size_t parse_double_prefix(std::string_view text, double& out) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    // from_chars takes a minus sign but no plus sign.
    const bool plus = i < text.size() && text[i] == '+' &&
                      !(i + 1 < text.size() && text[i + 1] == '-');
    const std::size_t start = plus ? i + 1 : i;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // A value strtod would return as ±HUGE_VAL or ±0 is not the number the
    // text says, so callers take it as no number at all; nor is "inf" or
    // "nan" a value any file of ours means.
    if (ec != std::errc() || end == text.data() + start || !std::isfinite(value)) return 0;
    const double magnitude = std::fabs(value);
    if (magnitude != 0.0 && magnitude < std::numeric_limits<double>::min()) return 0;  // subnormal: underflow
    out = value;
    return static_cast<std::size_t>(end - text.data());
}

bool parse_double(std::string_view text, double& out) {
    const std::string_view t = trim(text);
    if (t.empty()) return false;
    double value = 0.0;
    if (parse_double_prefix(t, value) != t.size()) return false;
    out = value;
    return true;
}

std::size_t parse_int64_prefix(std::string_view text, int64_t& out) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    // from_chars takes a minus sign but no plus sign.
    const bool plus = i < text.size() && text[i] == '+' && !(i + 1 < text.size() && text[i + 1] == '-');
    const std::size_t start = plus ? i + 1 : i;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (ec != std::errc()) return 0;
    out = value;
    return static_cast<std::size_t>(end - text.data());
}

bool parse_int64(std::string_view text, int64_t& out) {
    const std::string_view t = trim(text);
    if (t.empty()) return false;
    int64_t value = 0;
    if (parse_int64_prefix(t, value) != t.size()) return false;
    out = value;
    return true;
}

}  // namespace tovrin
