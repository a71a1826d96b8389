#pragma once
// The configuration-independent preparation of one area, cached so that the
// county index can be computed many times for the same boundary: the polygon
// subgraph, optionally with chains of degree-2 nodes contracted, its bridges
// and its entry points.

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/area/county_fragility.h"
#include "core/bridges.h"
#include "core/geodesy.h"
#include "core/subgraph.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

struct AnalysisContextConfig {
    Polygon boundary;
    bool simplify = true;  // contract degree-2 chains in subgraphs of more than 100 nodes
};

struct AnalysisContext {
    SubgraphResult subgraph;                    // always the unsimplified one
    std::shared_ptr<ArrayGraph> working_graph;  // shared with subgraph when not simplified
    std::vector<uint32_t> working_to_original;  // INVALID_ID where a node has none
    BridgeResult bridges;                       // of the working graph
    std::vector<EntryPoint> entry_points;       // of the working graph
    bool simplified = false;
    // Identifies the full graph it was built from: its ids mean nothing for another.
    // The serial number answers for the very object at no cost; the digest
    // accepts an identical copy (a graph loaded again from the same file).
    uint64_t graph_serial = 0;
    uint64_t graph_fingerprint = 0;
    // The boundary it was built for: its area serves no other.
    Polygon boundary;

    bool valid() const { return working_graph && working_graph->node_count() > 0; }
};

// Prepares the area of `config.boundary` in `graph`. The hierarchy and index
// are not used but must belong to the graph (std::invalid_argument), as for
// the county computations the context serves. An area without nodes gives a
// context that is not valid.
AnalysisContext build_analysis_context(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index, const AnalysisContextConfig& config);

// A digest of the whole graph (structure, weights and coordinates), so that a
// context handed back with another graph is caught.
uint64_t graph_fingerprint(const ArrayGraph& graph);

// Throws std::invalid_argument (prefixed by `who`) unless `context` was built
// from `graph`.
void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph, const char* who);

// Throws std::invalid_argument (prefixed by `who`) unless `context` was built
// for a boundary of the same vertices as `boundary`, in the same order.
void check_context_boundary(const AnalysisContext& context, const Polygon& boundary, const char* who);

}  // namespace tovrin
