#pragma once
// Road-class ranks per arc, and the filters made from them.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bridges.h"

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

// The test behind a category filter: edges without a rank are kept, the others
// when their rank is at most max_category. No allocation.
inline bool category_filter_predicate(const std::vector<uint8_t>& categories, uint8_t max_category, uint32_t edge) {
    return edge >= categories.size() || categories[edge] <= max_category;
}

// An edge predicate over CSR edge indices that owns a shared, immutable copy of
// the ranks: later changes to `labels` do not reach it, and copies of the
// predicate share the one array.
EdgeFilter make_category_filter(const EdgeCategoryLabels& labels, uint8_t max_category);

}  // namespace tovrin
