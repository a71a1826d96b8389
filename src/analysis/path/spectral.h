#pragma once
// Whole-network robustness numbers from the spectrum of the graph's simple
// undirected, unweighted view: an arc in either direction joins two nodes,
// parallel arcs and both directions merge into one link, weights are ignored.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

struct KirchhoffConfig {
    uint32_t num_probes = 30;  // kept for compatibility: the index is computed exactly
    uint64_t seed = 42;
};

// Second-smallest Laplacian eigenvalue (Fiedler value); 0 for fewer than two
// nodes or a disconnected undirected view.
double algebraic_connectivity(const ArrayGraph& graph);

// n x (sum of 1/lambda over the non-zero Laplacian eigenvalues) = sum of the
// effective resistances over all node pairs; 0 for fewer than two nodes,
// +inf when the undirected view is disconnected.
double kirchhoff_index(const ArrayGraph& graph, KirchhoffConfig config);

// ln(mean of exp(lambda)) over the adjacency eigenvalues: exact up to 64 nodes,
// stochastic Lanczos quadrature above. Throws std::invalid_argument when
// num_probes or lanczos_steps is 0.
double natural_connectivity(const ArrayGraph& graph, uint32_t num_probes, uint32_t lanczos_steps,
                            uint64_t seed);

// The Ritz pairs of a Lanczos run: the eigenvalues of the symmetric
// tridiagonal matrix with diagonal `diag` and off-diagonal `sub` (one entry
// shorter), and the first component of each eigenvector. Throws
// std::runtime_error when the eigen-solver does not converge.
struct RitzPairs {
    std::vector<double> values;
    std::vector<double> first_components;
};
RitzPairs tridiagonal_ritz_pairs(const std::vector<double>& diag, const std::vector<double>& sub);

}  // namespace tovrin
