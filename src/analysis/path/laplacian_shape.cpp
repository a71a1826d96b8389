/*
 * Every routine here builds on one breadth-first search over the Laplacian's sparsity pattern,
 * which hands back the filled queue and depth arrays for reuse. Connectivity, the small-world test
 * and the far-apart starting vectors for the eigen-solvers all come from such searches. The degree
 * figures are read from the diagonal and the count of stored entries.
 */
#include "analysis/path/laplacian_shape.h"

#include <algorithm>
#include <cmath>

namespace tovrin::fiedler {

int deepest_from(const SpMat& l, int source, int limit, std::vector<int>& queue, std::vector<int>& depth) {
    const int n = static_cast<int>(l.rows());
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    queue.resize(n);
    depth.assign(n, -1);
    int head = 0, tail = 0;
    depth[source] = 0;
    queue[tail++] = source;
    while (head < tail) {
        const int u = queue[head++];
        // A node at the limit is dequeued but not expanded, so nothing deeper is ever queued, and
        // a graph deeper than the limit leaves the queue short of n.
        if (depth[u] >= limit) continue;
        for (int p = outer[u]; p < outer[u + 1]; ++p)
            if (depth[inner[p]] < 0) {
                depth[inner[p]] = depth[u] + 1;
                queue[tail++] = inner[p];
            }
    }
    // Depths in the queue never decrease, so its last entry is a deepest node; a short queue means
    // some node was never reached.
    return tail == n ? depth[queue[n - 1]] : -1;
}

bool is_small_world(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    // For n = 1024, log2 gives 10, so the limit is 21.
    const int limit = static_cast<int>(2.0 * std::log2(static_cast<double>(n))) + 1;
    std::vector<int> queue, depth;
    // The second search runs only after the first reached every node, so queue[n - 1] is a real
    // far node.
    return deepest_from(l, 0, limit, queue, depth) >= 0 && deepest_from(l, queue[n - 1], limit, queue, depth) >= 0;
}

Eigen::MatrixXd far_depths(const SpMat& l, int k) {
    const int n = static_cast<int>(l.rows());
    std::vector<int> queue, depth;
    deepest_from(l, 0, n, queue, depth);
    int source = queue[n - 1];
    // The least depth of each node from any source so far; n lies above every depth.
    std::vector<int> nearest(n, n);
    Eigen::MatrixXd out(n, k);
    for (int j = 0; j < k; ++j) {
        deepest_from(l, source, n, queue, depth);
        Eigen::VectorXd x(n);
        for (int i = 0; i < n; ++i) {
            x[i] = depth[i];
            nearest[i] = std::min(nearest[i], depth[i]);
        }
        // When centring fails, only the columns already filled are returned.
        if (!centre_and_normalise(x)) return out.leftCols(j);
        out.col(j) = x;
        if (j + 1 == k) break;
        if (j == 0) {
            // The far end's own depths would mirror these.
            deepest_from(l, queue[n - 1], n, queue, depth);
            for (int i = 0; i < n; ++i) nearest[i] = std::min(nearest[i], depth[i]);
        }
        // The next source is the node farthest from all the earlier sources, the lowest index on
        // ties.
        source = static_cast<int>(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
    }
    return out;
}

double mean_degree(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    // Stored entries less the n diagonal ones leave one entry per arc end: a path of 3 nodes has 7
    // entries, so (7 - 3) / 3 gives about 1.33.
    return static_cast<double>(l.nonZeros() - n) / n;
}

// With a mean degree of 3, a largest degree above 12 counts as uneven.
bool uneven_degrees(const SpMat& l, double d_max) { return d_max > 4.0 * mean_degree(l); }

bool looks_like_expander(const SpMat& l, double d_max, bool small_world) {
    return small_world && mean_degree(l) >= 3.0 && !uneven_degrees(l, d_max);
}

bool connected(const SpMat& l) {
    std::vector<int> queue, depth;
    return deepest_from(l, 0, static_cast<int>(l.rows()), queue, depth) >= 0;
}

double largest_degree(const SpMat& l) {
    double d_max = 0.0;
    for (int i = 0; i < l.outerSize(); ++i) d_max = std::max(d_max, l.coeff(i, i));
    return d_max;
}

}  // namespace tovrin::fiedler
