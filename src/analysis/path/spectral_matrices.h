#pragma once
// The simple undirected view of a graph as Eigen's sparse matrices, and the
// sums over its links that the spectral measures and the routes to the
// Fiedler value share.

#include <cstdint>
#include <functional>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "core/array_graph.h"

namespace tovrin {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Up to this many nodes a spectrum is computed whole, from a dense matrix.
inline constexpr uint32_t DENSE_LIMIT = 64;

// A(u, v) = 1 when an arc joins u and v either way; a self-loop gives
// A(u, u) = 1.
SpMat build_adjacency_matrix(const ArrayGraph& g);

// L = D - A; a self-loop adds 1 to D(u,u) and to A(u,u), so it cancels.
SpMat build_laplacian_matrix(const ArrayGraph& g);

// 0 for no nodes, 1 when the undirected view is connected, else 2. Arc
// direction plays no part: a network with one-way streets is still one piece.
uint32_t count_components_capped(const ArrayGraph& g);

// All eigenvalues of a small symmetric matrix, ascending.
Eigen::VectorXd dense_eigenvalues(const SpMat& m);

// The sums below run over the links of a Laplacian `l`, each once from its
// strictly lower triangle (all a factor's permuted copy stores), and take
// differences across each link before anything else: no cancellation
// against the degrees, so a small eigenvalue keeps its relative precision.

// x'Lx / x'x.
double rayleigh_quotient(const SpMat& l, const Eigen::VectorXd& x);

// LX.
Eigen::MatrixXd laplacian_times(const SpMat& l, const Eigen::MatrixXd& x);

// x freed of its constant part and scaled to unit length; false when almost
// nothing is left, as when a solver found the constant vector itself.
bool centre_and_normalise(Eigen::VectorXd& x);

// Start vectors for Krylov solvers: the k-th, k = 0, 1, ..., of the node
// count's length.
using StartVectors = std::function<Eigen::VectorXd(uint64_t)>;

// Start vectors drawn from a generator seeded by every link of `l`: a fixed
// start could be missed by a numbering chosen against it, while any other
// numbering of the nodes here draws other vectors. Each is centred and of
// unit length.
StartVectors graph_start_vectors(const SpMat& l);

}  // namespace tovrin
