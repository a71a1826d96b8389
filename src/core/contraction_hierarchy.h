#pragma once
// The contraction hierarchy: an upward and a downward search graph over the
// same node ids as the input graph, plus what is needed to expand shortcuts
// back into input arcs. Immutable once built; many threads read it at once.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/object_serial.h"

namespace tovrin {

// Directed pair (source, target) as one 64-bit key: source << 32 | target.
inline uint64_t arc_key(uint32_t source, uint32_t target) {
    return (static_cast<uint64_t>(source) << 32) | target;
}
inline uint32_t arc_key_source(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
inline uint32_t arc_key_target(uint64_t key) { return static_cast<uint32_t>(key & 0xFFFFFFFFu); }

struct ContractionResult {
    uint32_t num_nodes = 0;

    // Upward graph: arc u->v with level[u] < level[v], stored in row u.
    std::vector<uint32_t> up_offsets;
    std::vector<uint32_t> up_targets;
    std::vector<double> up_weights;
    std::vector<uint32_t> up_middle;

    // Downward graph: arc u->v with level[v] < level[u], stored in row v
    // (the lower end) with target u, so a backward search climbs it.
    std::vector<uint32_t> down_offsets;
    std::vector<uint32_t> down_targets;
    std::vector<double> down_weights;
    std::vector<uint32_t> down_middle;

    std::vector<uint32_t> level;  // contraction index of each node
    std::vector<uint32_t> order;  // node ids in contraction order; order[level[v]] == v

    // arc_key(u, v) -> middle of the cheapest u->v arc of the final workspace
    // (INVALID_ID for an input arc), for every pair that has an arc, self-loops included.
    std::unordered_map<uint64_t, uint32_t> shortcut_map;

    ObjectSerial serial;  // identifies this hierarchy to the graph pairing check

    // Hierarchy file "TVCH": writes version 4; reads versions 1 to 4 and checks
    // the structure, so a loaded hierarchy satisfies check_contraction_result().
    // Both throw std::runtime_error naming the path.
    void save(const std::string& path) const;
    static ContractionResult load(const std::string& path);
};

struct CHBuildConfig {
    double edge_difference_weight = 190.0;
    double contracted_neighbors_weight = 120.0;
    double level_weight = 1.0;
    uint32_t contraction_settle_limit = 500;
    uint32_t priority_settle_limit = 50;
    bool parallel = false;   // batch-parallel build on native threads
    uint32_t batch_size = 0; // nodes per batch of the parallel build; 0 = a quarter of the
                             // uncontracted nodes per hardware thread, batch by batch
};

// Receives a percentage of contracted nodes; may be left empty.
using CHProgress = std::function<void(int)>;

// Builds the hierarchy of `graph` (a well-formed CSR graph whose weights are
// not NaN and not negative; +inf, zero weights, parallel arcs and self-loops
// are fine). Hands over to build_ch_parallel when config.parallel is set.
ContractionResult build_ch(const ArrayGraph& graph, const CHBuildConfig& config,
                           const CHProgress& progress = {});

// Contracts batches of non-adjacent nodes, finding each batch's shortcuts on
// native worker threads; the result gives the same distances as build_ch.
ContractionResult build_ch_parallel(const ArrayGraph& graph, const CHBuildConfig& config,
                                    const CHProgress& progress = {});

// Throws std::runtime_error (message prefixed by `who`) unless `ch` is a
// structurally sound hierarchy: CSR shapes, ids below num_nodes, level a
// permutation with order its inverse, upward/downward arcs climbing in level,
// and every middle node strictly below both ends of its arc in level. What
// passes can be searched and unpacked without running out of bounds, and an
// unpacking that follows middle nodes always ends (levels strictly descend).
void check_contraction_result(const ContractionResult& ch, const std::string& who);

}  // namespace tovrin
