#pragma once
// Motter-Lai overload cascades on the arcs of a graph: the load of an arc is
// its edge betweenness, its capacity a tolerance factor times its initial load.

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/path/betweenness.h"
#include "core/array_graph.h"
#include "core/enum_members.h"

namespace tovrin {

enum class CascadeCapacity : int32_t {
    BETWEENNESS_TOLERANCE = 0,  // (1 + alpha) x L0
    PCE_WEIGHTED = 1,           // (1 + alpha x pce / mean positive pce) x L0
};

template <>
struct EnumMembers<CascadeCapacity> {
    static constexpr const char* name = "CascadeCapacity";
    static constexpr CascadeCapacity last = CascadeCapacity::PCE_WEIGHTED;
};

struct CascadeFragilityConfig {
    double alpha = 0.2;
    std::vector<std::pair<uint32_t, uint32_t>> trigger_edges;  // empty: the arc of highest initial load
    CascadeCapacity capacity_source = CascadeCapacity::BETWEENNESS_TOLERANCE;
    std::vector<double> edge_pce;  // one per arc, for PCE_WEIGHTED
    BetweennessConfig betweenness_config;
    uint32_t max_iterations = 50;
};

struct CascadeFragilityResult {
    uint32_t cascade_size = 0;
    double cascade_fraction = 0.0;
    uint32_t iterations = 0;
    uint32_t trigger_size = 0;
    std::vector<std::pair<uint32_t, uint32_t>> failed_edges;  // ascending arc index
};

struct CascadeAlphaPoint {
    double alpha = 0.0;
    double cascade_fraction = 0.0;
    uint32_t iterations = 0;
};

// `alpha` must be finite and the entries of edge_pce (read for PCE_WEIGHTED)
// not NaN (std::invalid_argument); betweenness_config is taken as
// edge_betweenness takes it.
CascadeFragilityResult cascade_fragility(const ArrayGraph& graph, const CascadeFragilityConfig& config);

// One cascade per tolerance, in order; the initial loads do not depend on the
// tolerance and are computed once. Every tolerance must be finite and the
// rest of the configuration as cascade_fragility takes it
// (std::invalid_argument); the configuration's own `alpha` is never read,
// whatever it holds.
std::vector<CascadeAlphaPoint> cascade_vs_alpha(const ArrayGraph& graph, CascadeFragilityConfig config,
                                                const std::vector<double>& alphas);

}  // namespace tovrin
