#include "geo/closure_risk.h"

#include <cmath>

#include "geo/edge_categories.h"

namespace tovrin {
namespace {

constexpr uint8_t UNRANKED = 5;

}  // namespace

ClosureRiskConfig ClosureRiskConfig::defaults() {
    ClosureRiskConfig c;
    const RankMap ranks = EdgeCategoryLabels::osm_road_ranks();
    c.road_class_rank.insert(ranks.begin(), ranks.end());
    return c;
}

double ClosureRiskData::tier_fraction(ClosureRiskTier tier) const {
    if (edge_tiers.empty()) return 0.0;
    std::size_t hits = 0;
    for (ClosureRiskTier t : edge_tiers) hits += (t == tier);
    return static_cast<double>(hits) / static_cast<double>(edge_tiers.size());
}

ClosureRiskData classify_closure_risk(const ArrayGraph& graph, const ElevationData& elevation,
                                      const std::vector<std::string>& edge_labels, const ClosureRiskConfig& config) {
    ClosureRiskData out;
    out.edge_tiers.resize(graph.targets.size(), ClosureRiskTier::LOW);
    // Road files repeat a handful of class names, so the last lookup is kept
    // and most arcs skip the hash.
    const std::string* last_label = nullptr;
    uint8_t last_rank = UNRANKED;
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            const double x = elevation.edge_max_elevation(u, graph.targets[e]);
            uint8_t r = UNRANKED;
            if (e < edge_labels.size() && !edge_labels[e].empty()) {
                const std::string& label = edge_labels[e];
                if (last_label == nullptr || *last_label != label) {
                    const auto it = config.road_class_rank.find(label);
                    last_rank = it == config.road_class_rank.end() ? UNRANKED : it->second;
                    last_label = &label;
                }
                r = last_rank;
            }
            ClosureRiskTier tier;
            if (std::isnan(x))
                tier = r >= 5 ? ClosureRiskTier::MODERATE : ClosureRiskTier::LOW;
            else if (x >= config.severe_elevation && r >= 4)
                tier = ClosureRiskTier::SEVERE;
            else if (x >= config.high_elevation && r >= 3)
                tier = ClosureRiskTier::HIGH;
            else if (x >= config.moderate_elevation)
                tier = ClosureRiskTier::MODERATE;
            else
                tier = ClosureRiskTier::LOW;
            out.edge_tiers[e] = tier;
        }
    }
    return out;
}

std::vector<double> seasonal_weight_multipliers(const ClosureRiskData& risk, double tier1_multiplier,
                                                double tier2_multiplier, double tier3_multiplier) {
    std::vector<double> out;
    out.reserve(risk.edge_tiers.size());
    for (ClosureRiskTier t : risk.edge_tiers) {
        switch (t) {
            case ClosureRiskTier::MODERATE: out.push_back(tier1_multiplier); break;
            case ClosureRiskTier::HIGH: out.push_back(tier2_multiplier); break;
            case ClosureRiskTier::SEVERE: out.push_back(tier3_multiplier); break;
            default: out.push_back(1.0); break;  // LOW, and any value outside the four tiers
        }
    }
    return out;
}

}  // namespace tovrin
