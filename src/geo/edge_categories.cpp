/*
 * Maps per-arc road-class strings to numeric ranks and wraps those ranks in edge filters.
 */
#include "geo/edge_categories.h"

namespace tovrin {

EdgeCategoryLabels EdgeCategoryLabels::from_strings(const std::vector<std::string>& labels,
                                                    const RankMap& rank_map, uint8_t default_rank) {
    EdgeCategoryLabels out;
    out.categories.reserve(labels.size());
    for (const std::string& label : labels) {
        const auto it = rank_map.find(label);
        // Labels missing from the map, including empty ones, get default_rank.
        out.categories.push_back(it == rank_map.end() ? default_rank : it->second);
    }
    return out;
}

RankMap EdgeCategoryLabels::osm_road_ranks() {
    return {
        {"motorway", 0},     {"motorway_link", 0}, {"trunk", 1},          {"trunk_link", 1},
        {"primary", 2},      {"primary_link", 2},  {"secondary", 3},      {"secondary_link", 3},
        {"tertiary", 4},     {"tertiary_link", 4}, {"residential", 5},    {"unclassified", 5},
        {"service", 6},      {"living_street", 6},
    };
}

EdgeFilter make_category_filter(const EdgeCategoryLabels& labels, uint8_t max_category) {
    auto ranks = std::make_shared<const std::vector<uint8_t>>(labels.categories);
    // The lambda holds the shared pointer, so every copy of the filter reads one immutable array.
    return [ranks, max_category](uint32_t edge) { return category_filter_predicate(*ranks, max_category, edge); };
}

}  // namespace tovrin
