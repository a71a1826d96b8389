#pragma once
// The graph with every arc turned round, for searches that walk toward a
// target: row v lists the arcs u->v, tails in ascending order and parallel
// arcs in CSR order.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

// Incoming arcs of every node as bare CSR arrays. Built once per graph and
// shared by the queries of a call.
struct ReverseAdjacency {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> sources;
    std::vector<double> weights;
    explicit ReverseAdjacency(const ArrayGraph& graph);
};

// The same arcs as a graph of their own (no coordinates), for the searches
// that take a graph.
ArrayGraph reverse_graph(const ArrayGraph& graph);

}  // namespace tovrin
