#pragma once
// Fragility of every edge of a graph: the detour between an arc's endpoints
// when the road between them is closed both ways, and the nodes a bridge strands.

#include <cstdint>
#include <vector>

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

struct EdgeFragilityConfig {
    bool compute_ratio = true;
    bool compute_stranded = true;
};

// One entry per arc, in CSR edge order.
struct EdgeFragilityResult {
    std::vector<double> fragility_ratio;
    std::vector<double> replacement_distance;
    std::vector<uint32_t> stranded_count;
    std::vector<uint8_t> is_bridge;
};

// The three objects must belong together (std::invalid_argument).
EdgeFragilityResult edge_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                   const ArrayGraph& graph, EdgeFragilityConfig config);

}  // namespace tovrin
