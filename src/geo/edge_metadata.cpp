/*
 * Finds a key by linear scan and returns the column at its index, so keys and columns must stay
 * parallel; a missing key gives a static empty column.
 */
#include "geo/edge_metadata.h"

#include <algorithm>

namespace tovrin {

const std::vector<std::string>& EdgeMetadata::get(const std::string& key) const {
    static const std::vector<std::string> empty;
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return empty;
    return columns[static_cast<std::size_t>(it - keys.begin())];
}

bool EdgeMetadata::has(const std::string& key) const {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace tovrin
