#pragma once
// Road-class ranks per arc, and the filters made from them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovrin {

using RankMap = std::unordered_map<std::string, uint8_t>;

struct EdgeCategoryLabels {
    std::vector<uint8_t> categories;  // rank of CSR arc e; 0 motorway ... 6 service, 255 unranked

    // One rank per label: rank_map[label], or default_rank when the label is not a key.
    static EdgeCategoryLabels from_strings(const std::vector<std::string>& labels, const RankMap& rank_map,
                                           uint8_t default_rank);
    // The library's OpenStreetMap road-class ranks (a fresh map on every call).
    static RankMap osm_road_ranks();
};

}  // namespace tovrin
