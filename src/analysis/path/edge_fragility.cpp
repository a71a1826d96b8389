#include "analysis/path/edge_fragility.h"

#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/array_graph.h"
#include "core/blocked_ch_query.h"
#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/parallel.h"
#include "core/shortcut_index.h"

namespace tovrin {

namespace {

// One directed measurement: from the tail to the head of an arc, with the
// road between the two closed in both directions.
struct Measure {
    uint32_t from;
    uint32_t to;
    uint8_t bridge;  // bridge flag of the first arc that asked for it
    double replacement = INF;
    double ratio = INF;
};

}  // namespace

EdgeFragilityResult edge_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                   const ArrayGraph& graph, EdgeFragilityConfig config) {
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "edge_fragility");
    const std::size_t m = graph.targets().size();
    const uint32_t n = graph.node_count();
    EdgeFragilityResult result;
    result.fragility_ratio.assign(m, 1.0);
    result.replacement_distance.assign(m, INF);
    result.stranded_count.assign(m, 0);
    result.is_bridge.assign(m, 0);

    EdgeBridgeInfo bridges = bridge_edge_info(graph);
    result.is_bridge = std::move(bridges.is_bridge);
    if (config.compute_stranded) result.stranded_count = std::move(bridges.cut_size);
    if (!config.compute_ratio || m == 0) return result;

    // Each arc is measured from its tail to its head, so a one-way road is
    // rated in the direction it can be driven. The two directions of a two-way
    // road are distinct measurements; parallel arcs share one.
    std::unordered_map<uint64_t, uint32_t> slot_of;
    slot_of.reserve(m);
    std::vector<Measure> measures;
    std::vector<uint32_t> arc_slot(m, INVALID_ID);
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) {
            const uint32_t v = graph.targets()[e];
            if (u == v) continue;
            const auto [it, fresh] = slot_of.try_emplace(arc_key(u, v), static_cast<uint32_t>(measures.size()));
            if (fresh) measures.push_back({u, v, result.is_bridge[e]});
            arc_slot[e] = it->second;
        }
    }

    const auto reverse = std::make_shared<const ReverseAdjacency>(graph);
    struct Scratch {
        std::unique_ptr<CHQuery> plain;
        std::unique_ptr<BlockedCHQuery> blocked;
    };
    parallel_for(
        measures.size(),
        [&] {
            return Scratch{std::make_unique<CHQuery>(ch),
                           std::make_unique<BlockedCHQuery>(ch, shortcut_index, graph, reverse)};
        },
        [&](Scratch& scratch, std::size_t p) {
            Measure& mp = measures[p];
            if (mp.bridge) return;
            // The hierarchy's own distance is the unblocked baseline.
            const double baseline = scratch.plain->search(mp.from, mp.to).distance;
            const ArcPair closed[2] = {{mp.from, mp.to}, {mp.to, mp.from}};
            const double replacement = scratch.blocked->search(mp.from, mp.to, closed, 2);
            mp.replacement = replacement;
            mp.ratio = (replacement < INF && baseline > 0.0) ? replacement / baseline : INF;
        },
        measures.size() > 8);

    for (std::size_t e = 0; e < m; ++e) {
        const uint32_t slot = arc_slot[e];
        if (slot == INVALID_ID) continue;
        result.fragility_ratio[e] = measures[slot].ratio;
        result.replacement_distance[e] = measures[slot].replacement;
    }
    return result;
}

}  // namespace tovrin
