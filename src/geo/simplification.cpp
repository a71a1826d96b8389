/*
 * Runs the simplification pipeline: an optional edge-category filter, optional degree-2
 * contraction and optional pruning by hierarchy level, in that fixed order. Each stage works on
 * the previous stage's output. WorkingState carries the current graph, a map from current node ids
 * back to input ids, and one report row per stage. Its apply composes each stage's map onto the
 * running one, so ids always lead back to the input graph. Bridge endpoints can be protected, with
 * their current ids recomputed before each stage that takes them. The result holds both directions
 * of the id map, edge geometry while it still fits, and an optional degradation measurement.
 */
#include "geo/simplification.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "geo/degradation_estimate.h"
#include "geo/degree2_contraction.h"
#include "geo/simplification_stages.h"

namespace tovrin {

namespace {

struct WorkingState {
    // Holds the latest stage's graph alive; current points either to it or to the caller's input
    // graph.
    std::shared_ptr<ArrayGraph> owned;  // empty while the input is still current
    const ArrayGraph* current = nullptr;
    std::vector<uint32_t> new_to_original;
    EdgeGeometry pending_geometry;
    std::vector<DegradationReport::StageReport> stages;

    // Current ids of the protected original nodes that are still present.
    std::unordered_set<uint32_t> mapped(const std::unordered_set<uint32_t>& protected_original) const {
        std::unordered_set<uint32_t> out;
        if (protected_original.empty()) return out;
        for (uint32_t i = 0; i < new_to_original.size(); ++i)
            if (protected_original.count(new_to_original[i]) != 0) out.insert(i);
        return out;
    }

    void apply(const char* name, SimplificationResult&& stage) {
        // The report row is taken before current is replaced, so it pairs the node and edge counts
        // before the stage with those after it.
        stages.push_back({name, current->node_count(), stage.simplified_nodes,
                          static_cast<uint32_t>(current->edge_count()), stage.simplified_edges});
        std::vector<uint32_t> composed(stage.new_to_original.size());
        // A stage maps its ids to the previous stage's ids, which the running map sends on to
        // input ids. Example: if the stage keeps previous nodes 0, 2 and 5, which were input nodes
        // 3, 7 and 9, the composed map is [3, 7, 9].
        for (std::size_t i = 0; i < composed.size(); ++i) composed[i] = new_to_original[stage.new_to_original[i]];
        new_to_original = std::move(composed);
        owned = std::move(stage.graph);
        current = owned.get();
    }
};

}  // namespace

SimplificationResult simplify_graph(const ArrayGraph& graph, const ContractionResult* ch,
                                    const ShortcutIndex* /*shortcut_index*/, SimplificationConfig config) {
    const uint32_t n = graph.node_count();
    // Levels are later looked up by input id, so the hierarchy must have exactly one level per
    // input node.
    if (ch != nullptr && (ch->num_nodes() != n || ch->level().size() != n))
        throw std::invalid_argument("simplify_graph: the hierarchy has " + std::to_string(ch->num_nodes()) +
                                    " nodes but the graph has " + std::to_string(n));

    std::unordered_set<uint32_t> protected_original;
    if (config.preserve_bridges)
        for (const auto& [a, b] : find_bridges(graph).bridges) {
            protected_original.insert(a);
            protected_original.insert(b);
        }

    WorkingState state;
    state.current = &graph;
    state.new_to_original.resize(n);
    for (uint32_t v = 0; v < n; ++v) state.new_to_original[v] = v;

    if (config.edge_filter)
        state.apply("edge_category_filter", filter_edge_categories(*state.current, config.edge_filter));

    if (config.contract_degree2) {
        SimplificationResult stage =
            contract_degree2(*state.current, state.mapped(protected_original), {}, config.emit_geometry);
        // Taken before apply moves the stage, which would otherwise drop the geometry.
        if (config.emit_geometry) state.pending_geometry = std::move(stage.edge_geometry);
        state.apply("degree2_contraction", std::move(stage));
    }

    // A fraction that is no number is not below 1.0: no pruning, as with 1.0.
    if (ch != nullptr && config.ch_level_keep_fraction < 1.0) {
        state.pending_geometry = EdgeGeometry{};  // pruning leaves no polyline valid
        std::vector<uint32_t> levels(state.current->node_count());
        for (uint32_t i = 0; i < levels.size(); ++i) {
            const uint32_t original = state.new_to_original[i];
            // Each current node takes the level of the input node it came from.
            levels[i] = original < ch->level().size() ? ch->level()[original] : 0;
        }
        state.apply("ch_level_pruning", prune_by_ch_level(*state.current, levels, config.ch_level_keep_fraction,
                                                          state.mapped(protected_original)));
    }

    SimplificationResult result;
    result.original_nodes = n;
    result.original_edges = static_cast<uint32_t>(graph.edge_count());
    // When no stage ran, the input is copied from its arrays, so the result always owns its graph.
    result.graph = state.owned ? std::move(state.owned)
                               : std::make_shared<ArrayGraph>(graph.offsets(), graph.targets(), graph.weights(),
                                                              graph.coords());
    result.new_to_original = std::move(state.new_to_original);
    result.original_to_new.reserve(result.new_to_original.size());
    for (uint32_t i = 0; i < result.new_to_original.size(); ++i) result.original_to_new.emplace(result.new_to_original[i], i);
    result.simplified_nodes = result.graph->node_count();
    result.simplified_edges = static_cast<uint32_t>(result.graph->edge_count());
    // The geometry is kept only when it has one entry per final edge; after pruning it was reset,
    // so it is dropped unless the counts still agree.
    if (state.pending_geometry.edge_count() == result.simplified_edges)
        result.edge_geometry = std::move(state.pending_geometry);

    // Degradation compares the input graph and hierarchy with the result through original_to_new;
    // the stage rows are attached whether or not it was measured.
    if (config.estimate_degradation && ch != nullptr)
        result.degradation = measure_degradation(graph, *ch, *result.graph, result.original_to_new,
                                                 config.degradation_samples, config.seed);
    result.degradation.stages = std::move(state.stages);
    return result;
}

}  // namespace tovrin
