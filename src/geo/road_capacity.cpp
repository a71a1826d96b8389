/*
 * Turns the highway and lanes tag columns of edge metadata into one hourly capacity per arc. A
 * class found in the per-lane table gets lanes times its per-lane capacity. The lane count comes
 * from the tag when it parses to a usable value, and from the class default otherwise. Any other
 * class keeps the fallback capacity whatever its lanes tag says.
 */
#include "geo/road_capacity.h"

#include <cstddef>
#include <string>
#include <vector>

#include "core/number_text.h"
#include "core/setting_checks.h"

namespace tovrin {

CapacityConfig CapacityConfig::hcm() {
    CapacityConfig c;
    c.per_lane_capacity = {
        {"motorway", 2200.0},     {"motorway_link", 1800.0},  {"trunk", 2000.0},         {"trunk_link", 1600.0},
        {"primary", 1700.0},      {"primary_link", 1400.0},   {"secondary", 1400.0},     {"secondary_link", 1200.0},
        {"tertiary", 1100.0},     {"tertiary_link", 1000.0},  {"residential", 800.0},    {"unclassified", 800.0},
        {"service", 400.0},       {"living_street", 300.0},
    };
    c.default_lanes = {
        {"motorway", 2.0},        {"motorway_link", 1.0},     {"trunk", 2.0},            {"trunk_link", 1.0},
        {"primary", 2.0},         {"primary_link", 1.0},      {"secondary", 1.0},        {"secondary_link", 1.0},
        {"tertiary", 1.0},        {"tertiary_link", 1.0},     {"residential", 1.0},      {"unclassified", 1.0},
        {"service", 1.0},         {"living_street", 1.0},
    };
    // A class outside these fourteen gets this single value per arc, whatever its lane count.
    c.fallback_capacity = 600.0;
    return c;
}

double parse_lanes_tag(std::string_view text) {
    if (text.empty()) return 0.0;
    double value = 0.0;
    // An overflow or underflow reads as no number.
    if (parse_double_prefix(text, value) == 0) return 0.0;
    // Example: "2;3" reads 2 and is kept; "0", "-1" and "150" give 0, and so does NaN, because the
    // comparison fails.
    if (!(value > 0.0 && value < 100.0)) return 0.0;
    return value;
}

std::vector<double> estimate_capacity(const EdgeMetadata& metadata, const CapacityConfig& config) {
    const char* who = "estimate_capacity";
    // Checked up front, so a non-finite setting fails before any output is built.
    check_finite(config.fallback_capacity, who, "fallback_capacity");
    check_each_finite(config.per_lane_capacity, who, "per_lane_capacity");
    check_each_finite(config.default_lanes, who, "default_lanes");
    const std::vector<std::string>& highway = metadata.get("highway");
    const std::vector<std::string>& lanes = metadata.get("lanes");
    // The output length follows the highway column; a shorter lanes column means the later arcs
    // have no lanes tag.
    std::vector<double> out(highway.size(), config.fallback_capacity);
    // Tag columns repeat a handful of class names; the last lookup is reused.
    const std::string* last_class = nullptr;
    double per_lane = 0.0;
    double assumed_lanes = 1.0;
    bool mapped = false;
    for (std::size_t i = 0; i < highway.size(); ++i) {
        const std::string& cls = highway[i];
        // The comparison is by value, so a run of equal neighbouring classes reuses mapped,
        // per_lane and assumed_lanes from one lookup.
        if (last_class == nullptr || *last_class != cls) {
            last_class = &cls;
            const auto it = config.per_lane_capacity.find(cls);
            mapped = it != config.per_lane_capacity.end();
            if (mapped) {
                per_lane = it->second;
                const auto d = config.default_lanes.find(cls);
                // A class with a per-lane value but no default lane count assumes one lane.
                assumed_lanes = d == config.default_lanes.end() ? 1.0 : d->second;
            }
        }
        // Unmapped classes keep the fallback capacity; their lanes tag is not read.
        if (!mapped) continue;
        const double l = i < lanes.size() ? parse_lanes_tag(lanes[i]) : 0.0;
        // Example: primary with "3" gives 3 × 1700 = 5100; primary with an empty or unusable tag
        // gives 2 × 1700 = 3400.
        out[i] = (l > 0.0 ? l : assumed_lanes) * per_lane;
    }
    return out;
}

}  // namespace tovrin
