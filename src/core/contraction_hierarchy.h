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

class ContractionResult;

namespace ch_detail {
struct ContractionGraph;  // core/ch_build_internals.h
ContractionResult assemble_contraction_result(const ContractionGraph& g, uint32_t n,
                                              const std::vector<uint32_t>& level,
                                              const std::vector<uint32_t>& order);
}  // namespace ch_detail

// Filled by the build and the file reader only; everything else reads it
// through const accessors, so a hierarchy never changes under its serial
// number and a remembered graph pairing stays true.
class ContractionResult {
public:
    uint32_t num_nodes() const { return num_nodes_; }

    // Upward graph: arc u->v with level[u] < level[v], stored in row u.
    const std::vector<uint32_t>& up_offsets() const { return up_offsets_; }
    const std::vector<uint32_t>& up_targets() const { return up_targets_; }
    const std::vector<double>& up_weights() const { return up_weights_; }
    const std::vector<uint32_t>& up_middle() const { return up_middle_; }

    // Downward graph: arc u->v with level[v] < level[u], stored in row v
    // (the lower end) with target u, so a backward search climbs it.
    const std::vector<uint32_t>& down_offsets() const { return down_offsets_; }
    const std::vector<uint32_t>& down_targets() const { return down_targets_; }
    const std::vector<double>& down_weights() const { return down_weights_; }
    const std::vector<uint32_t>& down_middle() const { return down_middle_; }

    // The contraction index of each node, and the node ids in contraction
    // order: order[level[v]] == v.
    const std::vector<uint32_t>& level() const { return level_; }
    const std::vector<uint32_t>& order() const { return order_; }

    // arc_key(u, v) -> middle of the cheapest u->v arc of the final workspace
    // (INVALID_ID for an input arc), for every pair that has an arc, self-loops included.
    const std::unordered_map<uint64_t, uint32_t>& shortcut_map() const { return shortcut_map_; }

    // Identifies this hierarchy to the graph pairing check.
    const ObjectSerial& serial() const { return serial_; }

    // Hierarchy file "TVCH": writes version 4; reads versions 1 to 4 and checks
    // the structure, so a loaded hierarchy satisfies check_contraction_result().
    // Both throw std::runtime_error naming the path.
    void save(const std::string& path) const;
    static ContractionResult load(const std::string& path);

private:
    friend ContractionResult ch_detail::assemble_contraction_result(const ch_detail::ContractionGraph& g, uint32_t n,
                                                                    const std::vector<uint32_t>& level,
                                                                    const std::vector<uint32_t>& order);

    uint32_t num_nodes_ = 0;
    std::vector<uint32_t> up_offsets_;
    std::vector<uint32_t> up_targets_;
    std::vector<double> up_weights_;
    std::vector<uint32_t> up_middle_;
    std::vector<uint32_t> down_offsets_;
    std::vector<uint32_t> down_targets_;
    std::vector<double> down_weights_;
    std::vector<uint32_t> down_middle_;
    std::vector<uint32_t> level_;
    std::vector<uint32_t> order_;
    std::unordered_map<uint64_t, uint32_t> shortcut_map_;
    ObjectSerial serial_;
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
