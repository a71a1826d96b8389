// Which route to the Fiedler value runs when.

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/path/fiedler.h"
#include "analysis/path/spectral.h"
#include "core/constants.h"

namespace tovrin {

namespace {

using fiedler::Fiedler;
using fiedler::PRODUCT_BASIS_WORK;

// The route is chosen by predicted work, counted in multiply-adds (one
// product with L costs fiedler::PRODUCT_BASIS_WORK per node besides the
// Laplacian's entries). Products a graph whose lambda2 stands well apart
// typically needs, those an expander is given before anything else is tried
// (the factor is no alternative there, and its forecast costs more than the
// products), and the most the products route is ever given.
constexpr double TYPICAL_PRODUCTS = 500.0;
constexpr double EXPANDER_PRODUCTS = 1000.0;
constexpr double MAX_PRODUCTS = 18000.0;
// The products go first on a long graph unless its Fiedler value, as a
// breadth-first search foretells it, lies this far below the largest
// eigenvalue: they would crawl.
constexpr double CRAWLING_RATIO = 4e3;

// Breadth-first search over L's pattern from `source`, given up as soon as
// it goes deeper than `limit`: the depth of the deepest node (the last one in
// `queue`), or -1.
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
        if (depth[u] >= limit) continue;
        for (int p = outer[u]; p < outer[u + 1]; ++p)
            if (depth[inner[p]] < 0) {
                depth[inner[p]] = depth[u] + 1;
                queue[tail++] = inner[p];
            }
    }
    return tail == n ? depth[queue[n - 1]] : -1;
}

// Whether every node lies within 2 log2(n) + 1 links of a far node, as on
// random, small-world and hub-and-spoke graphs: there a Krylov space reaches
// across the graph in a few products. On roads, grids and long paths it
// takes as many products as the graph is long, and every restart of the
// solver starts the walk again. Two breadth-first searches, the second from
// the deepest node of the first, each given up when it goes too deep.
bool is_small_world(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    const int limit = static_cast<int>(2.0 * std::log2(static_cast<double>(n))) + 1;
    std::vector<int> queue, depth;
    return deepest_from(l, 0, limit, queue, depth) >= 0 && deepest_from(l, queue[n - 1], limit, queue, depth) >= 0;
}

// Depths from k far-apart nodes, each centred and of unit length: the first
// from a far node (the end of a search from node 0), each next from the node
// farthest from all the sources before it and from the far end of the first
// (whose depths only mirror the first's). The first's Rayleigh quotient
// bounds lambda2 from above and comes near it on grids, and lies far below
// d_max where a long path hangs off the graph; together they come near the
// lowest eigenvectors on grids, where those are repeated.
Eigen::MatrixXd far_depths(const SpMat& l, int k) {
    const int n = static_cast<int>(l.rows());
    std::vector<int> queue, depth;
    deepest_from(l, 0, n, queue, depth);
    int source = queue[n - 1];
    std::vector<int> nearest(n, n);
    Eigen::MatrixXd out(n, k);
    for (int j = 0; j < k; ++j) {
        deepest_from(l, source, n, queue, depth);
        Eigen::VectorXd x(n);
        for (int i = 0; i < n; ++i) {
            x[i] = depth[i];
            nearest[i] = std::min(nearest[i], depth[i]);
        }
        if (!centre_and_normalise(x)) return out.leftCols(j);
        out.col(j) = x;
        if (j == 0) {
            // The far end's own depths would mirror these.
            deepest_from(l, queue[n - 1], n, queue, depth);
            for (int i = 0; i < n; ++i) nearest[i] = std::min(nearest[i], depth[i]);
        }
        source = static_cast<int>(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
    }
    return out;
}

double mean_degree(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    return static_cast<double>(l.nonZeros() - n) / n;
}

// Whether some degrees lie far above the mean, as at the hubs of a network.
bool uneven_degrees(const SpMat& l, double d_max) { return d_max > 4.0 * mean_degree(l); }

// Whether the view looks like an expander, on which the factor fills in and
// the products converge within their typical run: a small world with even
// degrees (none above a few times the mean, a mean of 3 at least). Roads and
// grids are too long, hub-and-spoke networks too uneven and trees too sparse.
bool looks_like_expander(const SpMat& l, double d_max, bool small_world) {
    return small_world && mean_degree(l) >= 3.0 && !uneven_degrees(l, d_max);
}

// The Laplacian of the graph on the nodes `rest` (ascending) of a graph
// whose other k nodes are joined to every node: L restricted to them, each
// degree less the k links to the nodes taken out.
SpMat without_nodes(const SpMat& l, const std::vector<int>& rest, double k) {
    std::vector<int> index(static_cast<std::size_t>(l.rows()), -1);
    for (std::size_t i = 0; i < rest.size(); ++i) index[static_cast<std::size_t>(rest[i])] = static_cast<int>(i);
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    const double* value = l.valuePtr();
    const auto size = static_cast<Eigen::Index>(rest.size());
    SpMat out(size, size);
    // The columns kept, each with its rows kept: ascending still, as the
    // renumbering keeps the order.
    std::vector<int> start(rest.size() + 1, 0);
    for (std::size_t j = 0; j < rest.size(); ++j) {
        int kept = 0;
        for (int p = outer[rest[j]]; p < outer[rest[j] + 1]; ++p) kept += index[static_cast<std::size_t>(inner[p])] >= 0;
        start[j + 1] = start[j] + kept;
    }
    out.resizeNonZeros(start.back());
    std::copy(start.begin(), start.end(), out.outerIndexPtr());
    int q = 0;
    for (const int u : rest)
        for (int p = outer[u]; p < outer[u + 1]; ++p) {
            const int v = index[static_cast<std::size_t>(inner[p])];
            if (v < 0) continue;
            out.innerIndexPtr()[q] = v;
            out.valuePtr()[q++] = inner[p] == u ? value[p] - k : value[p];
        }
    return out;
}

// Whether the graph of a Laplacian is in one piece.
bool connected(const SpMat& l) {
    std::vector<int> queue, depth;
    return deepest_from(l, 0, static_cast<int>(l.rows()), queue, depth) >= 0;
}

}  // namespace

namespace fiedler {

double fiedler_value(const SpMat& l, const StartVectors& starts) {
    const Eigen::Index n = l.rows();
    double d_max = 0.0;
    for (int i = 0; i < l.outerSize(); ++i) d_max = std::max(d_max, l.coeff(i, i));
    // A graph with k distinct eigenvalues has a diameter below k.
    std::vector<int> queue, depth;
    if (deepest_from(l, 0, FEW_EIGENVALUES, queue, depth) >= 0) {
        const Fiedler f = fiedler_of_few_eigenvalues(l, d_max, starts);
        if (f.converged) return std::max(f.value, 0.0);
    }
    // Three routes that find the value, and the one that also proves it.
    // Sparse LDL^T factors of L - s I count the eigenvalues below s, so the
    // factor route brackets lambda2 whatever its start vectors, and its
    // shift-and-invert solves converge in a few dozen solves whatever the
    // spectrum; but the factor fills in on random and small-world graphs.
    // Products with L need no factor but converge slowly when lambda2 is
    // small against d_max and close to lambda3, as on roads, grids and
    // hub-heavy graphs, and crawl along long paths. Shift-and-invert by
    // preconditioned conjugate gradients needs no full factor and minds no
    // paths, but its solves cost many products each. Where no factor is
    // made, the value rests on Krylov spaces from start vectors that the
    // graph's own links seed.
    //
    // The factor route runs when the factor would cost less than a typical
    // run of products. Otherwise the other two run first, each within what
    // the factor route would cost and MAX_PRODUCTS products at most, the
    // products first on small worlds and on long graphs they keep pace on,
    // the iterative solves first on other long graphs; when neither
    // converges the factor route runs after all. On a graph that looks like
    // an expander the products get a run of their own before the
    // fill-reducing order is even computed. On a graph with hubs the products
    // are preconditioned by the degrees.
    const double product_work = static_cast<double>(l.nonZeros()) + PRODUCT_BASIS_WORK * static_cast<double>(n);
    const double typical = TYPICAL_PRODUCTS * product_work;
    const bool small_world = is_small_world(l);
    FiedlerByProducts products(l, d_max, starts, uneven_degrees(l, d_max));
    if (looks_like_expander(l, d_max, small_world)) {
        const Fiedler f = products.run(EXPANDER_PRODUCTS);
        if (f.converged) return std::max(f.value, 0.0);
    }
    FactorForecast forecast(l);
    // L in the fill-reducing order, made once for both routes that solve with it.
    SpMat permuted;
    const auto permuted_once = [&]() -> const SpMat& {
        if (permuted.rows() == 0) permuted = forecast.permuted_lower();
        return permuted;
    };
    Eigen::VectorXd depths;
    const auto depths_once = [&]() -> const Eigen::VectorXd& {
        if (depths.size() == 0) {
            const Eigen::MatrixXd first = far_depths(l, 1);
            if (first.cols() > 0) depths = first.col(0);
        }
        return depths;
    };
    if (forecast.work_up_to(typical) > typical) {
        const double budget = std::min(forecast.work_up_to(MAX_PRODUCTS * product_work), MAX_PRODUCTS * product_work);
        const bool products_first =
            small_world || (depths_once().size() > 0 && rayleigh_quotient(l, depths) * CRAWLING_RATIO >= 2.0 * d_max);
        double iterative_spent = 0.0;
        for (const bool products_now : {products_first, !products_first}) {
            const double left = budget - products.spent() * product_work - iterative_spent;
            if (!(left > typical)) break;
            const Fiedler f = products_now
                                  ? products.run(left / product_work)
                                  : fiedler_by_iterative_solves(permuted_once(), d_max, starts, left, iterative_spent);
            if (f.converged) return std::max(f.value, 0.0);
        }
    }
    // Where a factorisation costs many solves, depths place the first shift
    // instead of a first factor; they come close enough to the lowest
    // eigenvectors on long graphs only.
    Guesses guesses;
    if (forecast.factor_heavy() && !small_world)
        guesses = [&](int k) {
            Eigen::MatrixXd x = far_depths(l, k);
            for (Eigen::Index j = 0; j < x.cols(); ++j) x.col(j) = forecast.permuted(x.col(j));
            return x;
        };
    return std::max(fiedler_by_factor(permuted_once(), d_max, starts, guesses), 0.0);
}

}  // namespace fiedler

double algebraic_connectivity(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n < 2 || count_components_capped(graph) > 1) return 0.0;
    SpMat l = build_laplacian_matrix(graph);
    // Nodes joined to every other node (the hub of a wheel, fan or cone, all
    // of a complete graph) make the graph the join of the rest with a
    // complete graph on k nodes, whose Laplacian has the eigenvalues 0, n
    // (k times) and k plus each non-zero one of the rest's: lambda2 is k plus
    // that of the rest, or k where the rest falls apart. Taken out, they no
    // longer crowd lambda2 against its neighbours at a degree of n - 1 (a hub
    // over a long path: 1 + 1e-10 beside 1 + 4e-10), which no factor of
    // L - s I tells apart in doubles.
    double joined = 0.0;
    for (;;) {
        const Eigen::Index size = l.rows();
        std::vector<int> rest;
        for (Eigen::Index u = 0; u < size; ++u)
            if (l.coeff(u, u) < static_cast<double>(size - 1)) rest.push_back(static_cast<int>(u));
        const auto k = static_cast<double>(size) - static_cast<double>(rest.size());
        if (k == 0.0) break;
        joined += k;
        // A complete graph: every node joined to every other.
        if (rest.size() < 2) return joined + static_cast<double>(rest.size());
        l = without_nodes(l, rest, k);
        if (!connected(l)) return joined;
    }
    if (l.rows() <= DENSE_LIMIT) {
        const Eigen::VectorXd ev = dense_eigenvalues(l);
        return joined + std::max(ev[1], 0.0);
    }
    return joined + fiedler::fiedler_value(l, graph_start_vectors(l));
}

}  // namespace tovrin
