#pragma once
// Bridges of the undirected view of a directed graph: every arc u->v with
// u != v joins the pair {min, max}; a pair carried by three or more arcs is
// never a bridge, self-loops are ignored.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

// Answers whether CSR edge e is kept; may be empty.
using EdgeFilter = std::function<bool(uint32_t)>;

struct BridgeResult {
    // (smaller id, larger id), each pair once, sorted ascending.
    std::vector<std::pair<uint32_t, uint32_t>> bridges;
};

// Aligned with CSR edge order.
struct EdgeBridgeInfo {
    std::vector<uint8_t> is_bridge;
    // Nodes on the smaller side of the cut within the arc's component; 0 off bridges.
    std::vector<uint32_t> cut_size;
};

enum class BridgeType : uint8_t { STRUCTURAL = 0, FILTER_INDUCED = 1 };

struct BridgeClassification {
    std::vector<std::pair<uint32_t, uint32_t>> bridges;
    std::vector<BridgeType> types;
    uint32_t structural_count = 0;
    uint32_t filter_induced_count = 0;
};

BridgeResult find_bridges(const ArrayGraph& graph);
EdgeBridgeInfo bridge_edge_info(const ArrayGraph& graph);
// Calls edge_filter once per arc in CSR order; an empty filter throws
// std::bad_function_call at the first arc.
BridgeClassification classify_bridges(const ArrayGraph& graph, const EdgeFilter& edge_filter);

}  // namespace tovrin
