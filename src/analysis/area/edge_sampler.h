#pragma once
// Subsets of a graph's arcs (CSR edge indices) under one of five strategies:
// uniform, by class (drawn as uniform), by importance weight, an equal share
// per cell of a grid over the arc midpoints, or spread out by a minimum
// great-circle spacing.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/enum_members.h"

namespace tovrin {

class ArrayGraph;

enum class SamplingStrategy : int32_t {
    UNIFORM_RANDOM = 0,
    STRATIFIED_BY_CLASS = 1,
    IMPORTANCE_WEIGHTED = 2,
    SPATIALLY_STRATIFIED = 3,
    CLUSTER_DISPERSED = 4,
};

template <>
struct EnumMembers<SamplingStrategy> {
    static constexpr const char* name = "SamplingStrategy";
    static constexpr SamplingStrategy last = SamplingStrategy::CLUSTER_DISPERSED;
};

struct SamplerConfig {
    SamplingStrategy strategy = SamplingStrategy::UNIFORM_RANDOM;
    uint32_t target_count = 100;
    std::vector<double> weights;  // per CSR edge index, IMPORTANCE_WEIGHTED
    bool proportional = true;     // kept with the configuration; no strategy reads it
    uint32_t grid_rows = 10;
    uint32_t grid_cols = 10;
    double min_spacing_m = 500.0;
    uint64_t seed = 42;
};

// Refers to the graph without owning it; the graph must outlive the sampler.
// Only reads it, so many threads may sample at once.
class EdgeSampler {
public:
    explicit EdgeSampler(const ArrayGraph& graph) : graph_(&graph) {}

    // Distinct edge indices in the order the strategy picks them. Strategies
    // missing their inputs (weights, coordinates, a grid) draw uniformly.
    // IMPORTANCE_WEIGHTED throws std::invalid_argument for a +inf weight; a
    // NaN one weighs 0, as a negative one does. No distance is below a NaN
    // min_spacing_m, so CLUSTER_DISPERSED then takes target_count edges.
    std::vector<uint32_t> sample(const SamplerConfig& config) const;
    // The same selection as (source, target) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> sample_pairs(const SamplerConfig& config) const;

    const ArrayGraph& graph() const { return *graph_; }

private:
    const ArrayGraph* graph_;
};

}  // namespace tovrin
