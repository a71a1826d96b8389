/*
 * Gives each graph arc one of four closure-risk tiers from the highest elevation along it and the
 * rank of its road-class label, then maps tiers to per-arc weight multipliers. RankLookup puts a
 * 256-slot table in front of the configured rank map. edge_tiers is indexed like the graph's
 * targets().
 */
#include "geo/closure_risk.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/setting_checks.h"
#include "geo/edge_categories.h"

namespace tovrin {
namespace {

// The rank given to arcs with no label, an empty label, or a class missing from the config; at 5
// it passes every rank test in the tier chain.
constexpr uint8_t UNRANKED = 5;

// The rank of a class name. Labels come one per arc and a country has
// millions, but the classes are few: each class gets a slot chosen by its
// length and end characters, checked by one comparison, so most lookups skip
// hashing the whole name; names that share a slot fall back to the map.
class RankLookup {
    using Entry = std::pair<const std::string, uint8_t>;

public:
    explicit RankLookup(const std::unordered_map<std::string, uint8_t>& ranks) : ranks_(ranks) {
        slot_.fill(nullptr);
        for (const Entry& entry : ranks) {
            const Entry*& s = slot_[slot_of(entry.first)];
            // Only the first entry to reach a slot keeps it; names that collide with it are then
            // found through the map in rank().
            if (s == nullptr) s = &entry;
        }
    }

    uint8_t rank(const std::string& label) const {
        const Entry* s = slot_[slot_of(label)];
        // A slot hit still needs a full string compare, because different names can share a slot.
        if (s != nullptr && s->first == label) return s->second;
        const auto it = ranks_.find(label);
        return it == ranks_.end() ? UNRANKED : it->second;
    }

private:
    static std::size_t slot_of(const std::string& label) {
        if (label.empty()) return 0;
        const auto first = static_cast<unsigned char>(label.front());
        const auto last = static_cast<unsigned char>(label.back());
        // Example: "primary" gives 7*31 + 112*7 + 121 = 1122, and 1122 & 255 = 98.
        return (label.size() * 31u + first * 7u + last) & 255u;
    }

    // Held by reference, so the rank map must outlive the lookup.
    const std::unordered_map<std::string, uint8_t>& ranks_;
    std::array<const Entry*, 256> slot_{};
};

}  // namespace

ClosureRiskConfig ClosureRiskConfig::defaults() {
    ClosureRiskConfig c;
    const RankMap ranks = EdgeCategoryLabels::osm_road_ranks();
    c.road_class_rank.insert(ranks.begin(), ranks.end());
    return c;
}

double ClosureRiskData::tier_fraction(ClosureRiskTier tier) const {
    check_member(tier, "ClosureRiskData.tier_fraction");
    if (edge_tiers.empty()) return 0.0;
    std::size_t hits = 0;
    for (ClosureRiskTier t : edge_tiers) hits += (t == tier);
    return static_cast<double>(hits) / static_cast<double>(edge_tiers.size());
}

ClosureRiskData classify_closure_risk(const ArrayGraph& graph, const ElevationData& elevation,
                                      const std::vector<std::string>& edge_labels, const ClosureRiskConfig& config) {
    ClosureRiskData out;
    // Sized to the arc count and preset to LOW, so each arc is addressed by its CSR index e.
    out.edge_tiers.resize(graph.targets().size(), ClosureRiskTier::LOW);
    const RankLookup lookup(config.road_class_rank);
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) {
            const double x = elevation.edge_max_elevation(u, graph.targets()[e]);
            uint8_t r = UNRANKED;
            // Labels are matched by arc index; a missing or empty label leaves the arc UNRANKED.
            if (e < edge_labels.size() && !edge_labels[e].empty()) r = lookup.rank(edge_labels[e]);
            ClosureRiskTier tier;
            // With no elevation (NaN), only arcs at rank 5 or above become MODERATE. Otherwise the
            // tests run from SEVERE down; for example, a rank-3 arc above severe_elevation fails r
            // >= 4 and becomes HIGH if it is also at or above high_elevation.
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
    const char* who = "seasonal_weight_multipliers";
    check_not_negative(tier1_multiplier, who, "tier1_multiplier");
    check_not_negative(tier2_multiplier, who, "tier2_multiplier");
    check_not_negative(tier3_multiplier, who, "tier3_multiplier");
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
