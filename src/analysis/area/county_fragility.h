#pragma once
// The county fragility index: one composite number for the roads inside a
// boundary polygon, from four terms (bridges, spectral connectivity,
// accessibility between the area's entry points, and the inflation of
// sampled origin-destination distances when given edges are closed), with
// the ingredients returned alongside.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/path/betweenness.h"
#include "analysis/path/route_fragility.h"
#include "core/bridges.h"
#include "core/geodesy.h"
#include "core/subgraph.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;
struct AnalysisContext;

struct CountyFragilityWeights {
    double bridge_weight = 0.3;
    double connectivity_weight = 0.25;
    double accessibility_weight = 0.25;
    double fragility_weight = 0.2;
};

struct CountyFragilityConfig {
    Polygon boundary;
    uint32_t betweenness_samples = 0;  // 0: every node is a source
    uint32_t od_sample_count = 100;    // 0: no origin-destination sampling
    uint64_t seed = 42;
    CountyFragilityWeights weights;
    // Set only by the library's own analyses, on copies: undirected full-graph
    // node pairs closed when the sampled pairs are measured, and whether to
    // skip the spectral metrics.
    std::vector<std::pair<uint32_t, uint32_t>> blocked_edges;
    bool skip_spectral = false;
};

// A node of the area with an outgoing arc, in the full graph, to a node
// outside the area.
struct EntryPoint {
    uint32_t original_node = 0;
    uint32_t local_node = 0;
    std::vector<uint32_t> outside_neighbors;  // full-graph ids, in arc order
};

struct EntryPointAnalysis {
    std::vector<EntryPoint> entry_points;
    std::vector<FragilityResult> pair_results;
    double accessibility = 0.0;
};

struct CountyFragilityResult {
    double composite_index = 0.0;
    BridgeResult bridges;
    BetweennessResult betweenness;
    double algebraic_connectivity = 0.0;
    double kirchhoff_index_value = 0.0;
    std::vector<EntryPoint> entry_points;
    std::vector<FragilityResult> entry_pair_results;
    double accessibility = 0.0;
    std::vector<FragilityResult> sampled_fragilities;
    double fragility_p25 = 0.0, fragility_p50 = 0.0, fragility_p75 = 0.0, fragility_p90 = 0.0,
           fragility_p99 = 0.0;
    uint32_t subgraph_nodes = 0;
    uint32_t subgraph_edges = 0;
    uint32_t entry_point_count = 0;
};

// The weights must be finite, graph, hierarchy and index must belong together,
// and a context to the graph and, when usable, to the configuration's boundary
// (std::invalid_argument). Without a usable context the area is found through
// node coordinates, which the graph must have (std::invalid_argument); an area
// without nodes gives the zero result. Messages start with `who`, the call
// that runs the index (several do).
CountyFragilityResult county_fragility_index(const ArrayGraph& graph, const ContractionResult& ch,
                                             const ShortcutIndex& shortcut_index,
                                             const CountyFragilityConfig& config,
                                             const AnalysisContext* context = nullptr,
                                             const char* who = "county_fragility_index");

EntryPointAnalysis analyze_entry_points(const ArrayGraph& graph, const ContractionResult& ch,
                                        const ShortcutIndex& shortcut_index, const SubgraphResult& subgraph);

// ---- Pieces of the computation, for the analyses that rerun it with only
// ---- some inputs changed (scenarios, weight sensitivity).

// The four terms of the composite, before weighting.
struct CompositeTerms {
    double bridge = 0.0;
    double connectivity = 0.0;
    double accessibility = 0.0;
    double fragility = 0.0;
};

// Terms of a finished (or structurally filled and measured) result.
CompositeTerms composite_terms(const CountyFragilityResult& result);
// The weighted sum, in the one order every composite uses.
double combine_terms(const CompositeTerms& terms, const CountyFragilityWeights& weights);

// A term can be 0, and 0 x inf is NaN: every weight must be finite.
// std::invalid_argument "<who>: <name>.bridge_weight must be finite" and so on,
// `name` being where the call's configuration holds the weights.
void check_weights(const CountyFragilityWeights& weights, const char* who, const std::string& name);

// The area graph a computation works on: the context's working graph when the
// context is usable, else the polygon subgraph.
struct CountyArea {
    SubgraphResult subgraph;               // empty when the context serves
    const AnalysisContext* context = nullptr;
    std::shared_ptr<const ArrayGraph> graph;  // null or without nodes: empty area
    const std::vector<uint32_t>& local_to_full() const;
    bool empty() const;
};

// Checks that the inputs belong together (and that the graph has node
// coordinates when the area is to be found through them), then prepares the area.
CountyArea prepare_county_area(const ArrayGraph& graph, const ContractionResult& ch,
                               const ShortcutIndex& shortcut_index, const CountyFragilityConfig& config,
                               const AnalysisContext* context, const char* who);

// Everything but the sampled pairs and the composite: counts, bridges,
// betweenness, spectral values and entry points.
CountyFragilityResult county_structure(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index, const CountyFragilityConfig& config,
                                       const CountyArea& area);

// Draws the configuration's pairs and measures them with `blocked` closed,
// filling `measured`'s sampled pairs and percentiles. When `intact` is given
// it receives the same pairs measured with nothing closed, from the same
// searches.
void measure_sampled_pairs(const CountyArea& area, const CountyFragilityConfig& config,
                           const std::vector<std::pair<uint32_t, uint32_t>>& blocked,
                           CountyFragilityResult& measured, CountyFragilityResult* intact = nullptr);

}  // namespace tovrin
