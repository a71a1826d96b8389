#pragma once
// Checks of the settings a call is given (its numbers and the lengths of its
// per-arc lists), made where the call reads them and before it does any work:
// a NaN or an infinity that ran through would come back as a NaN (or
// otherwise meaningless) result instead of an error. Each throws
// std::invalid_argument "<who>: <name> must ...", which Python sees as
// ValueError; `who` is the call that was made, `name` the setting as the
// caller wrote it.

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrin {

// "<who>: <name> must be finite" when any of the values is NaN or infinite.
inline void check_finite(std::initializer_list<double> values, const char* who, const std::string& name) {
    for (double x : values)
        if (!std::isfinite(x)) throw std::invalid_argument(std::string(who) + ": " + name + " must be finite");
}

inline void check_finite(double value, const char* who, const std::string& name) {
    check_finite({value}, who, name);
}

// "<name>[i]": entry i of the list setting `name`, as a message names it.
inline std::string entry_name(const std::string& name, std::size_t i) {
    return name + "[" + std::to_string(i) + "]";
}

// "<who>: <name>[i] must be finite" for the first value that is not.
inline void check_each_finite(const std::vector<double>& values, const char* who, const std::string& name) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i])) check_finite(values[i], who, entry_name(name, i));
}

// "<who>: <name>['<key>'] must be finite" for the first key, in text order,
// whose value is not: the message does not depend on the map's order.
inline void check_each_finite(const std::unordered_map<std::string, double>& values, const char* who,
                              const std::string& name) {
    const std::pair<const std::string, double>* bad = nullptr;
    for (const auto& entry : values)
        if (!std::isfinite(entry.second) && (bad == nullptr || entry.first < bad->first)) bad = &entry;
    if (bad != nullptr) check_finite(bad->second, who, name + "['" + bad->first + "']");
}

// "<who>: <name> must not be NaN or negative"; +inf passes.
inline void check_not_negative(double value, const char* who, const std::string& name) {
    if (!(value >= 0.0)) throw std::invalid_argument(std::string(who) + ": " + name + " must not be NaN or negative");
}

// "<who>: <name> must not be NaN"; both infinities pass.
inline void check_not_nan(double value, const char* who, const std::string& name) {
    if (std::isnan(value)) throw std::invalid_argument(std::string(who) + ": " + name + " must not be NaN");
}

// "<who>: <name>[i] must not be NaN" for the first value that is; both
// infinities pass.
inline void check_each_not_nan(const std::vector<double>& values, const char* who, const std::string& name) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isnan(values[i])) check_not_nan(values[i], who, entry_name(name, i));
}

// "<who>: <name> must be finite and not negative"; 0 passes.
inline void check_finite_not_negative(double value, const char* who, const std::string& name) {
    if (!std::isfinite(value) || value < 0.0)
        throw std::invalid_argument(std::string(who) + ": " + name + " must be finite and not negative");
}

// "<who>: <name> must be positive and finite".
inline void check_positive_finite(double value, const char* who, const std::string& name) {
    if (!(value > 0.0) || !std::isfinite(value))
        throw std::invalid_argument(std::string(who) + ": " + name + " must be positive and finite");
}

// "<who>: <name> length must equal <edge_count_words>", for a list that must
// hold one value per arc; `edge_count_words` is the call's own words for the
// arc count ("edge_count for PCE_WEIGHTED" where a setting asks for the list).
inline void check_per_edge(std::size_t size, std::size_t edge_count, const char* who, const std::string& name,
                           const char* edge_count_words = "edge_count") {
    if (size != edge_count)
        throw std::invalid_argument(std::string(who) + ": " + name + " length must equal " + edge_count_words);
}

// "<who>: <name> length (<size>) must equal edge_count (<edge_count>) or be
// empty", for an optional list with one value per arc.
inline void check_empty_or_per_edge(std::size_t size, std::size_t edge_count, const char* who,
                                    const std::string& name) {
    if (size != 0 && size != edge_count)
        throw std::invalid_argument(std::string(who) + ": " + name + " length (" + std::to_string(size) +
                                    ") must equal edge_count (" + std::to_string(edge_count) + ") or be empty");
}

}  // namespace tovrin
