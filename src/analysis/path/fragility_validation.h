#pragma once
// Self-checks of the blocked hierarchy queries against plain Dijkstra on a
// copy of the graph without the closed arcs.

#include <cstdint>
#include <memory>

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

struct FragilityValidationConfig {
    uint32_t sample_count = 100;
    uint64_t seed = 42;
    double tolerance = 1e-6;
};

struct FragilityValidationReport {
    bool passed = true;
    uint32_t pairs_tested = 0;
    uint32_t edges_tested = 0;
    uint32_t mismatches = 0;
    double max_absolute_error = 0.0;
};

// A copy of `graph` (no coordinates) without every arc from u to v.
std::unique_ptr<ArrayGraph> graph_without_edge(const ArrayGraph& graph, uint32_t u, uint32_t v);

// Both sample pairs with a 32-bit Mersenne Twister seeded with the low 32 bits
// of the seed. A graph without nodes gives a report with nothing tested. The
// three objects must belong together (std::invalid_argument).
FragilityValidationReport validate_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph, const FragilityValidationConfig& config);
FragilityValidationReport validate_shortcut_interaction(const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ArrayGraph& graph,
                                                        const FragilityValidationConfig& config);

}  // namespace tovrin
