#pragma once
// Hourly road capacity per arc (passenger-car equivalents) from the highway
// class and lane count tags.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "geo/edge_metadata.h"

namespace tovrin {

struct CapacityConfig {
    std::unordered_map<std::string, double> per_lane_capacity;  // PCE/hour/lane by highway class
    std::unordered_map<std::string, double> default_lanes;      // lanes assumed when the tag is unusable
    double fallback_capacity = 600.0;                           // classes without a per-lane value

    // Per-lane capacities and default lanes for the 14 OpenStreetMap road classes.
    static CapacityConfig hcm();
};

// The lane count of a "lanes" tag: the number that starts the text ("2;3"
// reads 2), read the same in every locale; 0 when unusable or outside (0, 100).
double parse_lanes_tag(std::string_view text);

// One capacity per entry of the "highway" column (none when the key is absent).
// `fallback_capacity`, every `per_lane_capacity` and every `default_lanes`
// must be finite (std::invalid_argument).
std::vector<double> estimate_capacity(const EdgeMetadata& metadata, const CapacityConfig& config);

}  // namespace tovrin
