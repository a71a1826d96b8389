#pragma once
// Route and batch fragility: for every edge of a shortest route, the shortest
// distance with that directed edge closed and the inflation over the route.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constants.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

struct EdgeFragility {
    uint32_t source = INVALID_ID;
    uint32_t target = INVALID_ID;
    double replacement_distance = INF;
    double fragility_ratio = 0.0;
};

struct FragilityResult {
    double primary_distance = INF;
    std::vector<uint32_t> primary_path;
    std::vector<EdgeFragility> edge_fragilities;

    bool valid() const { return primary_distance < INF; }
    // The first entry of greatest ratio (a NaN never wins); 0 below two entries.
    uint64_t bottleneck_index() const {
        uint64_t best = 0;
        for (std::size_t i = 1; i < edge_fragilities.size(); ++i)
            if (edge_fragilities[i].fragility_ratio > edge_fragilities[best].fragility_ratio) best = i;
        return best;
    }
    // Throws std::out_of_range when there is no entry.
    const EdgeFragility& bottleneck() const {
        if (edge_fragilities.empty()) throw std::out_of_range("FragilityResult.bottleneck: the result has no edges");
        return edge_fragilities[bottleneck_index()];
    }
};

// The three objects must belong together (std::invalid_argument) and the ids
// be nodes (std::out_of_range); both are checked before any work.
FragilityResult route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                const ArrayGraph& graph, uint32_t source, uint32_t target);

// One result per pair, in order; every pair is checked before any work.
std::vector<FragilityResult> batch_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& pairs);

}  // namespace tovrin
