#pragma once
// Landmark tables: exact distances from and to a few well-spread nodes, which
// give a cheap lower bound on any distance through the triangle inequality.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct LandmarkData {
    uint32_t num_landmarks = 0;
    // One row per landmark in the order chosen, one value per node (+inf when unreachable).
    std::vector<std::vector<double>> dist_from;  // landmark -> node
    std::vector<std::vector<double>> dist_to;    // node -> landmark

    // A lower bound on the distance from source to target: for every landmark L
    // d(s,t) >= d(L,t) - d(L,s) and d(s,t) >= d(s,L) - d(t,L); terms with an
    // infinite distance are skipped. 0 without landmarks. Ids outside the
    // tables throw std::out_of_range.
    double lower_bound(uint32_t source, uint32_t target) const;
};

// Picks up to num_landmarks landmarks: the first uniformly at random from
// `seed`, each further one the node farthest (finite) from those chosen so far.
// The two searches of each further landmark run as two OpenMP sections.
LandmarkData precompute_landmarks(const ArrayGraph& graph, uint32_t num_landmarks, uint64_t seed);

}  // namespace tovrin
