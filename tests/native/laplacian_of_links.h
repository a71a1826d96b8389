#pragma once
// The Laplacian of a list of links, for the native tests of the spectral
// routes.

#include <utility>
#include <vector>

#include "analysis/path/spectral_matrices.h"

namespace tovrin::testing {

using Links = std::vector<std::pair<int, int>>;

inline SpMat laplacian(int n, const Links& links) {
    std::vector<Eigen::Triplet<double, int>> entries;
    std::vector<double> degree(n, 0.0);
    for (const auto& [u, v] : links) {
        entries.emplace_back(u, v, -1.0);
        entries.emplace_back(v, u, -1.0);
        ++degree[u];
        ++degree[v];
    }
    for (int u = 0; u < n; ++u) entries.emplace_back(u, u, degree[u]);
    SpMat l(n, n);
    l.setFromTriplets(entries.begin(), entries.end());
    return l;
}

}  // namespace tovrin::testing
