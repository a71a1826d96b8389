#pragma once
// Replacement paths without a hierarchy: for every edge of the shortest
// source-target route, the shortest distance once that directed edge (with
// every arc parallel to it) is closed.

#include <cstdint>

#include "analysis/path/route_fragility.h"

namespace tovrin {

class ArrayGraph;

struct BernsteinConfig {
    double epsilon = 0.1;
};

// Exact on every graph. One search from the source and one towards the target
// let each arc outside the source's tree offer a detour to the route edges it
// avoids; that settles every edge whose two trees cannot disagree (all of them
// when each arc has a reverse of the same positive weight). The other edges,
// which directed graphs can have, get a goal-directed search of their own.
// Ids are checked (std::out_of_range).
FragilityResult hershberger_suri(const ArrayGraph& graph, uint32_t source, uint32_t target);

// The same with every replacement distance within a factor 1 + epsilon of the
// exact one (never below it, +inf exactly where no replacement exists): the
// searches for the edges the trees cannot settle stop as soon as their best
// detour is proven within that factor. epsilon must be greater than 0
// (std::invalid_argument); a NaN epsilon stops no search early, which gives
// the exact distances.
FragilityResult bernstein_approx(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                 BernsteinConfig config);

}  // namespace tovrin
