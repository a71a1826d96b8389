#pragma once
// Travel speeds by OpenStreetMap `highway` class, the table the road loader
// turns segment lengths into travel times with.

#include <string>
#include <unordered_map>

namespace tovrin {

// km/h per `highway` value; a way whose class is not a key is not loaded.
using SpeedTable = std::unordered_map<std::string, double>;

struct SpeedProfile {
    // A typical car: 14 road classes from motorway (110) to living_street (10).
    // A fresh table on every call, so callers may edit their copy.
    static SpeedTable car();
};

}  // namespace tovrin
