/*
 * Builds the car speed table: each listed OpenStreetMap highway class maps to its km/h, motorway
 * fastest at 110 and living_street slowest at 10.
 */
#include "loaders/speed_profile.h"

namespace tovrin {

SpeedTable SpeedProfile::car() {
    return {
        {"motorway", 110.0},  {"motorway_link", 60.0},  {"trunk", 90.0},         {"trunk_link", 50.0},
        {"primary", 70.0},    {"primary_link", 45.0},   {"secondary", 60.0},     {"secondary_link", 40.0},
        {"tertiary", 50.0},   {"tertiary_link", 35.0},  {"residential", 30.0},   {"unclassified", 40.0},
        {"service", 20.0},    {"living_street", 10.0},
    };
}

}  // namespace tovrin
