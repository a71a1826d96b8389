#pragma once
// Alternative routes by the via-node method over a contraction hierarchy:
// a shortest route to a via node joined to a shortest route from it, kept when
// it is not much longer than the shortest route and shares little of it.

#include <cstdint>
#include <vector>

namespace tovrin {

class ContractionResult;

struct ViaPathConfig {
    double max_stretch = 1.25;      // longest accepted length / shortest length
    double max_sharing = 0.8;       // an alternative sharing this share of arcs or more is rejected
    uint32_t max_alternatives = 3;
};

struct AlternateRouteResult {
    double distance = 0.0;
    std::vector<uint32_t> path;  // source .. via .. target, a simple path
    double sharing = 0.0;        // share of its arcs that are arcs of the shortest route
    double stretch = 0.0;        // distance / shortest distance
};

// Alternatives in ascending order of their via node's score (ties by node id);
// never the shortest route itself, never a route that visits a node twice,
// never two with the same node sequence. Ids are checked (std::out_of_range).
// No length lies within a NaN max_stretch (no alternative), and no share
// reaches a NaN max_sharing (none is rejected for its sharing).
std::vector<AlternateRouteResult> find_alternative_routes(const ContractionResult& ch, uint32_t source,
                                                          uint32_t target, const ViaPathConfig& config);

}  // namespace tovrin
