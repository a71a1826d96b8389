#pragma once
// How travel between two adjacent regions of a reduced geography graph
// degrades as the arcs crossing their common border are cut: for every pair of
// regions that share crossing arcs, random removal orders are replayed and the
// central-to-central distance is recorded after each number of removed arcs.

#include <cstdint>
#include <string>
#include <vector>

#include "geo/reduced_graph.h"

namespace tovrin {

struct InterRegionFragilityConfig {
    uint32_t k_max = 20;            // largest number of crossing arcs removed per pair
    uint32_t monte_carlo_runs = 10; // random removal orders per pair
    uint64_t seed = 42;             // run r of every pair draws from seed + r
};

struct InterRegionLevel {
    uint32_t k = 0;                 // crossing arcs removed
    double mean_seconds = 0.0;      // over the runs that stayed connected
    double std_seconds = 0.0;       // sample standard deviation of the same runs
    double disconnected_frac = 0.0; // share of runs that lost the target central
    // Every run's distance in run order; SSSP_UNREACHED for a lost target.
    std::vector<double> run_values;
};

struct InterRegionPairResult {
    std::string source_region;  // region of the source end of the pair's first crossing arc
    std::string target_region;  // region of its target end
    double baseline_seconds = 0.0;
    std::vector<InterRegionLevel> curve;  // k = k_used down to k = 0
    double auc_inflation = 0.0;
    double auc_disconnection = 0.0;
    uint32_t shared_border_edges = 0;  // crossing arcs, each direction counted
    uint32_t k_used = 0;
};

struct InterRegionFragilityResult {
    std::vector<InterRegionPairResult> pairs;  // by (smaller, larger) region index
};

// Pairs that cannot be evaluated (no crossing arcs, unnamed or central-less
// regions, centrals out of reach of each other) are left out. Never throws on
// a reduced graph built by build_reduced_graph.
InterRegionFragilityResult inter_region_fragility(const ReducedGraph& reduced, const InterRegionFragilityConfig& config);

// Mean, sample deviation and disconnected share of a level from its run values.
void summarize_inter_region_level(InterRegionLevel& level);

}  // namespace tovrin
