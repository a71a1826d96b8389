// Which route to the Fiedler value runs when.

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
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

// The Laplacian of the graph on `nodes` (ascending), each of them linked to
// all `outside` nodes not among them: L restricted to them, each degree less
// those links.
SpMat induced(const SpMat& l, const std::vector<int>& nodes, double outside) {
    std::vector<int> index(static_cast<std::size_t>(l.rows()), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) index[static_cast<std::size_t>(nodes[i])] = static_cast<int>(i);
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    const double* value = l.valuePtr();
    const auto size = static_cast<Eigen::Index>(nodes.size());
    SpMat out(size, size);
    // The columns kept, each with its rows kept: ascending still, as the
    // renumbering keeps the order.
    std::vector<int> start(nodes.size() + 1, 0);
    for (std::size_t j = 0; j < nodes.size(); ++j) {
        int kept = 0;
        for (int p = outer[nodes[j]]; p < outer[nodes[j] + 1]; ++p) kept += index[static_cast<std::size_t>(inner[p])] >= 0;
        start[j + 1] = start[j] + kept;
    }
    out.resizeNonZeros(start.back());
    std::copy(start.begin(), start.end(), out.outerIndexPtr());
    int q = 0;
    for (const int u : nodes)
        for (int p = outer[u]; p < outer[u + 1]; ++p) {
            const int v = index[static_cast<std::size_t>(inner[p])];
            if (v < 0) continue;
            out.innerIndexPtr()[q] = v;
            out.valuePtr()[q++] = inner[p] == u ? value[p] - outside : value[p];
        }
    return out;
}

// The pieces of the complement of L's graph, each ascending: nodes in two
// pieces are all linked. Breadth-first search over the links missing, the
// nodes not reached yet in one list, each scan of which takes out a node or
// passes over a link: O(n + m).
std::vector<std::vector<int>> complement_pieces(const SpMat& l) {
    const int n = static_cast<int>(l.rows());
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    std::vector<int> unreached(static_cast<std::size_t>(n));
    std::iota(unreached.begin(), unreached.end(), 0);
    std::vector<char> linked(static_cast<std::size_t>(n), 0);
    std::vector<std::vector<int>> pieces;
    while (!unreached.empty()) {
        std::vector<int> piece{unreached.back()};
        unreached.pop_back();
        for (std::size_t head = 0; head < piece.size() && !unreached.empty(); ++head) {
            const int u = piece[head];
            for (int p = outer[u]; p < outer[u + 1]; ++p) linked[static_cast<std::size_t>(inner[p])] = 1;
            std::size_t kept = 0;
            for (const int w : unreached)
                if (linked[static_cast<std::size_t>(w)])
                    unreached[kept++] = w;
                else
                    piece.push_back(w);
            unreached.resize(kept);
            for (int p = outer[u]; p < outer[u + 1]; ++p) linked[static_cast<std::size_t>(inner[p])] = 0;
        }
        std::sort(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    return pieces;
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
    const Fiedler f = fiedler_by_factor(permuted_once(), d_max, starts, guesses);
    if (f.converged) return std::max(f.value, 0.0);
    // No factor near lambda2 was stable enough to count by: the products,
    // with what they have left. A guess is no answer.
    const Fiedler g = products.run(std::max(MAX_PRODUCTS - products.spent(), TYPICAL_PRODUCTS));
    if (!g.converged) throw std::runtime_error("algebraic_connectivity: eigen-solver did not converge");
    return std::max(g.value, 0.0);
}

}  // namespace fiedler

double algebraic_connectivity(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n < 2 || count_components_capped(graph) > 1) return 0.0;
    const SpMat l = build_laplacian_matrix(graph);
    const auto lambda2 = [](const SpMat& m) {
        if (m.rows() <= DENSE_LIMIT) return std::max(dense_eigenvalues(m)[1], 0.0);
        return fiedler::fiedler_value(m, graph_start_vectors(m));
    };
    // A graph whose complement falls apart into pieces C_1 .. C_r is the join
    // of the graphs G_j on them: every node linked to every node of the other
    // pieces (the hub of a wheel, a fan or a cone is a piece of its own; so
    // is each node of a complete graph). Its Laplacian's eigenvalues are 0,
    // n (r - 1 times) and n - n_j plus each but the least of G_j's, so lambda2
    // is the least of n and n - n_j + lambda2(G_j), which is 0 where G_j
    // falls apart; no G_j is a join again. Solved as one, such a graph
    // crowds lambda2 among its neighbours at a degree near n (a hub over a
    // long path: 1 + 1e-10 beside 1 + 4e-10), which no factor of L - s I
    // tells apart in doubles.
    std::vector<std::vector<int>> pieces = complement_pieces(l);
    if (pieces.size() == 1) return lambda2(l);
    // The largest first: theirs may be the least, and let the rest be passed.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    const auto size = static_cast<double>(n);
    double least = size;
    for (const std::vector<int>& piece : pieces) {
        const double outside = size - static_cast<double>(piece.size());
        // lambda2(G_j) >= 0 cannot bring this piece below the least so far.
        if (piece.size() < 2 || outside >= least) continue;
        const SpMat part = induced(l, piece, outside);
        least = std::min(least, outside + (connected(part) ? lambda2(part) : 0.0));
    }
    return least;
}

}  // namespace tovrin
