#pragma once
// Synthetic networks for tests and benchmarks: a grid, a random connected
// graph and a random tree with extra edges. Every edge is stored in both
// directions with one weight; the random ones are reproducible per seed.

#include <cstdint>
#include <memory>

#include "core/array_graph.h"

namespace tovrin {

// rows x cols lattice, node r * cols + c, unit weights. Throws
// std::overflow_error when the node or arc count does not fit in 32 bits.
std::shared_ptr<ArrayGraph> make_grid_graph(uint32_t rows, uint32_t cols);

// Random spanning tree plus max(0, m - (n - 1)) random extra edges, weights
// in [min_w, max_w). Throws std::invalid_argument for bounds that could give
// a NaN or negative weight, std::overflow_error when the arc count does not
// fit in 32 bits. A single node has no second end, so it gets no extra edge.
std::shared_ptr<ArrayGraph> make_random_graph(uint32_t n, uint32_t m, double min_w, double max_w,
                                              uint64_t seed);

// Random spanning tree plus extra_edges random edges, weights in [1, 50).
// Fewer than two nodes get no extra edge; std::overflow_error as above.
std::shared_ptr<ArrayGraph> make_tree_with_bridges(uint32_t n, uint32_t extra_edges, uint64_t seed);

}  // namespace tovrin
