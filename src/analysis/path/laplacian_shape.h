#pragma once
// What the shape of a Laplacian's graph says before any eigen-solve:
// breadth-first depths over its pattern, and the kinds of graph they tell
// apart, by which the routes to the Fiedler value are chosen.

#include <vector>

#include <Eigen/Core>

#include "analysis/path/spectral_matrices.h"

namespace tovrin::fiedler {

// Breadth-first search over L's pattern from `source`, given up as soon as
// it goes deeper than `limit`: the depth of the deepest node (the last one in
// `queue`), or -1.
int deepest_from(const SpMat& l, int source, int limit, std::vector<int>& queue, std::vector<int>& depth);

// Whether the graph of a Laplacian is in one piece.
bool connected(const SpMat& l);

// Whether every node lies within 2 log2(n) + 1 links of a far node, as on
// random, small-world and hub-and-spoke graphs: there a Krylov space reaches
// across the graph in a few products. On roads, grids and long paths it
// takes as many products as the graph is long, and every restart of the
// solver starts the walk again. Two breadth-first searches, the second from
// the deepest node of the first, each given up when it goes too deep.
bool is_small_world(const SpMat& l);

// Depths from k far-apart nodes, each centred and of unit length: the first
// from a far node (the end of a search from node 0), each next from the node
// farthest from all the sources before it and from the far end of the first
// (whose depths only mirror the first's). The first's Rayleigh quotient
// bounds lambda2 from above and comes near it on grids, and lies far below
// d_max where a long path hangs off the graph; together they come near the
// lowest eigenvectors on grids, where those are repeated.
Eigen::MatrixXd far_depths(const SpMat& l, int k);

// The largest degree, the diagonal's largest entry.
double largest_degree(const SpMat& l);

double mean_degree(const SpMat& l);

// Whether some degrees lie far above the mean, as at the hubs of a network.
bool uneven_degrees(const SpMat& l, double d_max);

// Whether the view looks like an expander, on which the factor fills in and
// the products converge within their typical run: a small world with even
// degrees (none above a few times the mean, a mean of 3 at least). Roads and
// grids are too long, hub-and-spoke networks too uneven and trees too sparse.
bool looks_like_expander(const SpMat& l, double d_max, bool small_world);

}  // namespace tovrin::fiedler
