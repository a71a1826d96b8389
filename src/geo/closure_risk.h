#pragma once
// Seasonal closure-risk tiers per arc, from the higher endpoint elevation and
// the road class, and the weight factors that follow from them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array_graph.h"
#include "core/enum_members.h"
#include "geo/elevation.h"

namespace tovrin {

enum class ClosureRiskTier : uint8_t { LOW = 0, MODERATE = 1, HIGH = 2, SEVERE = 3 };

template <>
struct EnumMembers<ClosureRiskTier> {
    static constexpr const char* name = "ClosureRiskTier";
    static constexpr ClosureRiskTier last = ClosureRiskTier::SEVERE;
};

struct ClosureRiskConfig {
    double moderate_elevation = 900.0;  // at and above: at least MODERATE
    double high_elevation = 1200.0;     // at and above: HIGH for rank 3 and above
    double severe_elevation = 1500.0;   // at and above: SEVERE for rank 4 and above
    // Rank of each highway class, 0 (motorway) to 6; an absent class ranks 5.
    std::unordered_map<std::string, uint8_t> road_class_rank;

    // The thresholds above with the OpenStreetMap road-class ranks filled in.
    static ClosureRiskConfig defaults();
};

struct ClosureRiskData {
    std::vector<ClosureRiskTier> edge_tiers;  // one per arc, CSR order

    // Share of arcs with `tier`; 0.0 when there are none.
    double tier_fraction(ClosureRiskTier tier) const;
};

// `edge_labels[e]` is the highway class of arc e; arcs beyond the list are unlabelled.
ClosureRiskData classify_closure_risk(const ArrayGraph& graph, const ElevationData& elevation,
                                      const std::vector<std::string>& edge_labels, const ClosureRiskConfig& config);

// 1.0 for LOW, then the three factors for MODERATE, HIGH and SEVERE. A factor
// is a weight multiplier: NaN or negative is std::invalid_argument, while
// +inf is kept (a closed tier).
std::vector<double> seasonal_weight_multipliers(const ClosureRiskData& risk, double tier1_multiplier,
                                                double tier2_multiplier, double tier3_multiplier);

}  // namespace tovrin
