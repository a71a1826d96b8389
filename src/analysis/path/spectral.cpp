#include "analysis/path/spectral.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Spectra/SymEigsSolver.h>

#include "core/constants.h"
#include "core/random.h"
#include "core/reverse_graph.h"

namespace tovrin {

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Triplet = Eigen::Triplet<double, int>;

constexpr uint32_t DENSE_LIMIT = 64;

// The simple undirected view: every other node joined to u by an arc either
// way, once, in ascending order; self-loops only flagged. Two counting passes
// (the graph's own rows and its reverse rows, both visited by ascending node)
// leave each list sorted with its repeats side by side, which a sort or a
// triplet assembly of Eigen's would cost several times over on dense graphs.
struct UndirectedView {
    std::vector<int> start;  // node count + 1
    std::vector<int> neighbour;
    std::vector<char> loop;
};

UndirectedView undirected_view(const ArrayGraph& g) {
    const uint32_t n = g.node_count();
    const ReverseAdjacency in(g);
    UndirectedView view;
    view.loop.assign(n, 0);
    std::vector<std::size_t> next(static_cast<std::size_t>(n) + 1, 0);
    auto each_neighbour = [&](uint32_t u, auto&& visit) {
        for (uint32_t e = g.offsets()[u]; e < g.offsets()[u + 1]; ++e) visit(g.targets()[e]);
        for (uint32_t e = in.offsets[u]; e < in.offsets[u + 1]; ++e) visit(in.sources[e]);
    };
    for (uint32_t u = 0; u < n; ++u)
        each_neighbour(u, [&](uint32_t v) {
            if (v != u) ++next[v + 1];
        });
    for (uint32_t u = 0; u < n; ++u) next[u + 1] += next[u];
    std::vector<int> listed(next[n]);
    for (uint32_t u = 0; u < n; ++u)
        each_neighbour(u, [&](uint32_t v) {
            if (v == u)
                view.loop[u] = 1;
            else
                listed[next[v]++] = static_cast<int>(u);
        });
    // next[v] now ends v's run; drop the repeats in place.
    view.start.assign(static_cast<std::size_t>(n) + 1, 0);
    std::size_t kept = 0, begin = 0;
    for (uint32_t v = 0; v < n; ++v) {
        for (std::size_t k = begin; k < next[v]; ++k)
            if (kept == static_cast<std::size_t>(view.start[v]) || listed[kept - 1] != listed[k])
                listed[kept++] = listed[k];
        begin = next[v];
        view.start[v + 1] = static_cast<int>(kept);
    }
    listed.resize(kept);
    view.neighbour = std::move(listed);
    return view;
}

// A symmetric matrix with the view's pattern: `off` on every link and
// diagonal(u) on the diagonal (left out where it is 0 unless
// `every_diagonal`), built in place in compressed form.
template <typename Diagonal>
SpMat view_matrix(const UndirectedView& view, double off, bool every_diagonal, Diagonal diagonal) {
    const int n = static_cast<int>(view.loop.size());
    std::size_t entries = view.neighbour.size();
    for (int u = 0; u < n; ++u) entries += every_diagonal || diagonal(u) != 0.0;
    SpMat m(n, n);
    m.resizeNonZeros(static_cast<Eigen::Index>(entries));
    int* outer = m.outerIndexPtr();
    int* inner = m.innerIndexPtr();
    double* value = m.valuePtr();
    int k = 0;
    for (int u = 0; u < n; ++u) {
        outer[u] = k;
        const double d = diagonal(u);
        bool placed = !every_diagonal && d == 0.0;
        for (int p = view.start[u]; p < view.start[u + 1]; ++p) {
            const int v = view.neighbour[p];
            if (!placed && v > u) {
                inner[k] = u;
                value[k++] = d;
                placed = true;
            }
            inner[k] = v;
            value[k++] = off;
        }
        if (!placed) {
            inner[k] = u;
            value[k++] = d;
        }
    }
    outer[n] = k;
    return m;
}

// A(u, v) = 1 when an arc joins u and v either way; a self-loop gives
// A(u, u) = 1.
SpMat build_adjacency_matrix(const ArrayGraph& g) {
    const UndirectedView view = undirected_view(g);
    return view_matrix(view, 1.0, false, [&](int u) { return view.loop[u] ? 1.0 : 0.0; });
}

// L = D - A; a self-loop adds 1 to D(u,u) and to A(u,u), so it cancels.
SpMat build_laplacian_matrix(const ArrayGraph& g) {
    const UndirectedView view = undirected_view(g);
    return view_matrix(view, -1.0, true,
                       [&](int u) { return static_cast<double>(view.start[u + 1] - view.start[u]); });
}

// 0 for no nodes, 1 when the undirected view is connected, else 2. Arc
// direction plays no part: a network with one-way streets is still one piece.
uint32_t count_components_capped(const ArrayGraph& g) {
    const uint32_t n = g.node_count();
    if (n == 0) return 0;
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    uint32_t components = n;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = g.offsets()[u]; e < g.offsets()[u + 1]; ++e) {
            const uint32_t a = find(u), b = find(g.targets()[e]);
            if (a != b) {
                parent[std::max(a, b)] = std::min(a, b);
                --components;
            }
        }
    return components == 1 ? 1 : 2;
}

Eigen::VectorXd dense_eigenvalues(const SpMat& m) {
    const Eigen::MatrixXd dense(m);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(dense, Eigen::EigenvaluesOnly);
    if (es.info() != Eigen::Success) throw std::runtime_error("dense eigen-solver did not converge");
    return es.eigenvalues();  // ascending
}

// x'Lx / x'x summed over the links as (x_u - x_v)^2, each link once from the
// lower triangle (all a factor's permuted copy stores): no cancellation
// against a shift, so a small Fiedler value keeps its relative precision.
double rayleigh_quotient(const SpMat& l, const Eigen::VectorXd& x) {
    double sum = 0.0;
    for (int k = 0; k < l.outerSize(); ++k)
        for (SpMat::InnerIterator it(l, k); it; ++it)
            if (it.row() > k) {
                const double d = x[k] - x[it.row()];
                sum -= it.value() * d * d;
            }
    return sum / x.squaredNorm();
}

// x freed of its constant part and scaled to unit length; false when almost
// nothing is left, as when a solver found the constant vector itself.
bool centre_and_normalise(Eigen::VectorXd& x) {
    x.array() -= x.mean();
    const double norm = x.norm();
    if (!(norm > 0.5)) return false;
    x /= norm;
    return true;
}

struct Fiedler {
    bool converged;
    double value;
};

// ---- matrix-vector products on (c I - L) P --------------------------------

// The products' eigen-solve keeps a Krylov basis of this many vectors (more
// when it asks for more Ritz pairs).
constexpr Eigen::Index KRYLOV_BASIS = 20;
// Ritz pairs the products ask for at first: the Fiedler pair and the next
// one, whose value bounds the gap to the next eigenvalue.
constexpr Eigen::Index PRODUCT_RITZ_PAIRS = 2;
// The value is taken once a bound on its relative error is this small.
constexpr double ACCEPTED_ERROR = 1e-10;
// The first pass stops at this residual relative to d_max + 1, enough to
// tell the pairs apart on most graphs; later passes go down step by step to
// what the bound asks for, but not below rounding of the products.
constexpr double FIRST_PASS_RESIDUAL = 1e-3;
constexpr double RESIDUAL_FLOOR = 1e-14;

// y = (c I - L) P x with P the projection orthogonal to the constant vector
// and c above every eigenvalue of L: on the constants' complement the
// operator is positive definite, its largest eigenvalue c - lambda2, and the
// zero eigenvalue of L is out of the way, so no Ritz pair is spent on it and
// no product ends in the zero vector (on a complete graph c I - L with
// c = d_max + 1 is the all-ones matrix, and its null space breaks the
// solver).
class ProjectedShiftedLaplacian {
public:
    using Scalar = double;
    ProjectedShiftedLaplacian(const SpMat& l, double shift) : l_(l), shift_(shift), buf_(l.rows()) {}
    Eigen::Index rows() const { return l_.rows(); }
    Eigen::Index cols() const { return l_.cols(); }
    void perform_op(const double* x_in, double* y_out) const {
        const Eigen::Index n = l_.rows();
        Eigen::Map<const Eigen::VectorXd> x(x_in, n);
        buf_ = x.array() - x.mean();
        // L is symmetric: row k is column k, gathered without scattered writes.
        const int* outer = l_.outerIndexPtr();
        const int* inner = l_.innerIndexPtr();
        const double* value = l_.valuePtr();
        for (Eigen::Index k = 0; k < n; ++k) {
            double lx = 0.0;
            for (int p = outer[k]; p < outer[k + 1]; ++p) lx += value[p] * buf_[inner[p]];
            y_out[k] = shift_ * buf_[k] - lx;
        }
    }

private:
    const SpMat& l_;
    double shift_;
    mutable Eigen::VectorXd buf_;
};

// What a set of Ritz pairs of L says about lambda2: the Fiedler candidate
// (the smallest value), a bound on its error, whether a next eigenvalue
// stands clearly apart from it, and if so the residual norm at which the
// bound would meet ACCEPTED_ERROR.
struct RitzVerdict {
    double value;
    double error_bound;
    bool separated;
    double wanted_residual;
};

// Pairs (rho_j, r_j) with rho_j the Rayleigh quotient of a unit vector and r_j
// its residual norm. An eigenvalue lies within r_1 of rho_1, and rho_1 is at
// least lambda2 (its vector is orthogonal to the constants), so r_1 bounds
// the error. Closer (Kato-Temple): when no eigenvalue lies strictly between
// lambda2 and beta > rho_1, rho_1 - lambda2 <= r_1^2 / (beta - rho_1). beta
// comes from the next Ritz values, each at least its value less its residual
// from an eigenvalue. A Ritz value whose interval meets rho_1's may be
// another copy of lambda2 (hypercubes, cycles and complete bipartite graphs
// repeat it thousands of times) or an eigenvalue just above it: it joins
// rho_1's cluster, beta comes from the first value clearly beyond, and the
// cluster's spread counts in the bound, which covers eigenvalues inside it.
// The spread of copies shrinks as they converge; distinct eigenvalues leave
// the cluster as residuals shrink.
RitzVerdict judge_ritz_pairs(const std::vector<double>& rho, const std::vector<double>& r) {
    RitzVerdict v{rho[0], r[0], false, 0.0};
    double beta = INF, spread = 0.0;
    for (std::size_t j = 1; j < rho.size(); ++j) {
        if (rho[j] - r[j] <= rho[0] + r[0])
            spread = std::max(spread, rho[j] - rho[0]);
        else
            beta = std::min(beta, rho[j] - r[j]);
    }
    if (beta < INF) {
        const double gap = beta - rho[0];
        v.error_bound = std::min(v.error_bound, r[0] * r[0] / gap + spread);
        // Half the allowance for each part: the residual's and the spread's.
        v.separated = spread <= 0.5 * ACCEPTED_ERROR * rho[0];
        v.wanted_residual = std::sqrt(0.5 * ACCEPTED_ERROR * rho[0] * gap);
    }
    return v;
}

// The Fiedler value from products with (c I - L) P, in passes of the
// eigen-solver. It stops a pass when every pair it was asked for has a
// residual below one tolerance, and the next pair converges more slowly than
// the Fiedler pair: a pass is asked for the residual its pairs need to be
// told apart, and the Fiedler pair is then often well within what the bound
// wants. The next pass, started from every Ritz vector of the last, asks for
// what the bound still lacks.
//
// run() gives up when its budget of products runs out (the passes done so
// far stay, and the next run() goes on from them), and for good when the
// residual the bound asks for lies below rounding of the products or the
// eigen-solver throws (a breakdown the Lanczos process cannot mend).
class FiedlerByProducts {
public:
    // Gershgorin: no eigenvalue of L exceeds 2 d_max.
    FiedlerByProducts(const SpMat& l, double d_max)
        : l_(l),
          shift_(2.0 * d_max + 1.0),
          op_(l, shift_),
          residual_(FIRST_PASS_RESIDUAL * (d_max + 1.0)),
          floor_(RESIDUAL_FLOOR * shift_) {}

    double spent() const { return spent_; }

    Fiedler run(double budget) {
        if (given_up_) return {false, 0.0};
        try {
            return passes(budget);
        } catch (const std::runtime_error&) {
        } catch (const std::logic_error&) {
        }
        given_up_ = true;
        return {false, 0.0};
    }

private:
    Fiedler passes(double budget) {
        const Eigen::Index n = l_.rows();
        for (;;) {
            const Eigen::Index basis = std::min(n, std::max(KRYLOV_BASIS, 4 * pairs_));
            if (!(budget > basis)) return {false, 0.0};
            Spectra::SymEigsSolver<ProjectedShiftedLaplacian> solver(op_, pairs_, basis);
            if (start_.size() > 0)
                solver.init(start_.data());
            else
                solver.init();
            // The first run of the basis takes `basis` products, each restart
            // between (basis - pairs) / 2 and basis - pairs more, fewer as
            // pairs converge: the budget is held to within a factor of two.
            const double restarts = std::max(1.0, 2.0 * (budget - basis) / static_cast<double>(basis - pairs_));
            solver.compute(Spectra::SortRule::LargestAlge, static_cast<Eigen::Index>(std::min(restarts, 1e9)),
                           residual_ / shift_, Spectra::SortRule::LargestAlge);
            budget -= static_cast<double>(solver.num_operations());
            spent_ += static_cast<double>(solver.num_operations());
            if (solver.info() != Spectra::CompInfo::Successful) return {false, 0.0};
            const Eigen::MatrixXd ritz = solver.eigenvectors();
            std::vector<double> rho, r;
            for (Eigen::Index j = 0; j < ritz.cols(); ++j) {
                Eigen::VectorXd x = ritz.col(j);
                if (!centre_and_normalise(x)) throw std::runtime_error("a Ritz vector lies along the constants");
                rho.push_back(rayleigh_quotient(l_, x));
                r.push_back((l_ * x - rho.back() * x).norm());
            }
            const RitzVerdict verdict = judge_ritz_pairs(rho, r);
            if (verdict.error_bound <= ACCEPTED_ERROR * verdict.value) return {true, verdict.value};
            if (residual_ <= floor_) throw std::runtime_error("the bound asks for a residual below rounding");
            if (verdict.separated) {
                // The Fiedler pair runs ahead of the next one, which sets the
                // pace: tighten step by step towards what the bound wants.
                residual_ = std::min(0.1 * residual_, std::max(0.01 * residual_, 0.5 * verdict.wanted_residual));
            } else if (r[0] > 1e-3 * verdict.value) {
                // Too coarse yet to tell the pairs apart.
                residual_ *= 0.01;
            } else {
                // Every pair is a copy of lambda2, or lies close above it:
                // look further up the spectrum.
                pairs_ = std::min<Eigen::Index>(pairs_ + 2, n - 1);
                residual_ *= 0.1;
            }
            residual_ = std::max(residual_, floor_);
            start_ = ritz.rowwise().sum();
        }
    }

    const SpMat& l_;
    const double shift_;
    ProjectedShiftedLaplacian op_;
    Eigen::VectorXd start_;  // none: the solver's own first vector
    Eigen::Index pairs_ = PRODUCT_RITZ_PAIRS;
    double residual_;
    const double floor_;
    double spent_ = 0.0;
    bool given_up_ = false;
};

// Distinct eigenvalues of L, besides 0, that a graph may have and still be
// settled by fiedler_of_few_eigenvalues.
constexpr int FEW_EIGENVALUES = 4;

// The Krylov space of (c I - L) P from a random start holds one direction per
// distinct eigenvalue the start touches, so on a graph with few distinct
// eigenvalues (complete, complete bipartite and multipartite graphs, stars)
// it closes within as many products, and its Ritz values are then the
// eigenvalues themselves. Spectra's restarts break down on such a space (the
// shifts they take are its eigenvalues, every one repeated), so these graphs
// are settled here. Not converged when the space does not close, or when
// the Ritz vector is not an eigenvector to ACCEPTED_ERROR.
Fiedler fiedler_of_few_eigenvalues(const SpMat& l, double shift) {
    const Eigen::Index n = l.rows();
    ProjectedShiftedLaplacian op(l, shift);
    Eigen::MatrixXd basis(n, FEW_EIGENVALUES), image(n, FEW_EIGENVALUES);
    Rng64 rng(1);
    for (Eigen::Index i = 0; i < n; ++i) basis(i, 0) = unit_double(rng) - 0.5;
    basis.col(0).array() -= basis.col(0).mean();
    basis.col(0).normalize();
    for (Eigen::Index k = 0; k < FEW_EIGENVALUES; ++k) {
        op.perform_op(basis.col(k).data(), image.col(k).data());
        // Twice against the basis, which keeps it orthogonal to rounding.
        Eigen::VectorXd rest = image.col(k);
        for (int twice = 0; twice < 2; ++twice)
            rest -= basis.leftCols(k + 1) * (basis.leftCols(k + 1).transpose() * rest);
        if (rest.norm() <= 1e-10 * image.col(k).norm()) {
            const Eigen::MatrixXd h = basis.leftCols(k + 1).transpose() * image.leftCols(k + 1);
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (h + h.transpose()));
            if (es.info() != Eigen::Success) return {false, 0.0};
            // The largest eigenvalue of c I - L belongs to lambda2.
            Eigen::VectorXd x = basis.leftCols(k + 1) * es.eigenvectors().col(k);
            if (!centre_and_normalise(x)) return {false, 0.0};
            const double rho = rayleigh_quotient(l, x);
            if ((l * x - rho * x).norm() <= ACCEPTED_ERROR * rho) return {true, rho};
            return {false, 0.0};
        }
        if (k + 1 < FEW_EIGENVALUES) basis.col(k + 1) = rest / rest.norm();
    }
    return {false, 0.0};
}

// ---- shift-and-invert with a sparse factor of L --------------------------

using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

// Solves a shift-and-invert eigen-solve typically needs.
constexpr double SHIFT_INVERT_SOLVES = 40.0;
// The shift-and-invert eigen-solve keeps a Krylov basis of this many vectors
// (the Fiedler value stands well apart after the inversion, and a small
// basis spares orthogonalising long vectors), and must converge within this
// many restarts before a smaller shift is tried.
constexpr Eigen::Index SHIFT_INVERT_BASIS = 10;
constexpr Eigen::Index SHIFT_INVERT_RESTARTS = 1000;

// What the LDL^T factor of L would cost in the fill-reducing order, counted
// from the elimination tree alone: the factor is never allocated, and the
// count goes only as far as it is asked (the route is often settled long
// before the end, and a factor that fills in would make the full count slow).
// The order itself is computed when first needed.
class FactorForecast {
public:
    explicit FactorForecast(const SpMat& l) : l_(l) {}

    // Multiply-adds of the factorisation and its solves, counted until they
    // pass `cap` or the count ends.
    double work_up_to(double cap) {
        const int n = static_cast<int>(l_.rows());
        if (!ordered_) {
            Eigen::AMDOrdering<int> amd;
            amd(l_, order_);
            position_.resize(n);
            for (int k = 0; k < n; ++k) position_[order_.indices()[k]] = k;
            parent_.assign(n, -1);
            mark_.assign(n, -1);
            column_.assign(n, 0);
            ordered_ = true;
        }
        // Row k of the factor holds the nodes met climbing the elimination
        // tree from each earlier neighbour of k up to k; every node met adds
        // one entry to its column, and a column of c entries costs about c^2
        // to eliminate. Each solve runs forward and back through the factor.
        const int* outer = l_.outerIndexPtr();
        const int* inner = l_.innerIndexPtr();
        for (; next_ < n && work() <= cap; ++next_) {
            const int k = next_;
            mark_[k] = k;
            const int node = order_.indices()[k];
            for (int p = outer[node]; p < outer[node + 1]; ++p) {
                for (int i = position_[inner[p]]; i < k && mark_[i] != k; i = parent_[i]) {
                    if (parent_[i] < 0) parent_[i] = k;
                    factor_work_ += 2.0 * column_[i] + 1.0;
                    ++column_[i];
                    ++entries_;
                    mark_[i] = k;
                }
            }
        }
        return work();
    }

    // The order, computed now if no count asked for it yet.
    const Permutation& order() {
        if (!ordered_) work_up_to(-1.0);
        return order_;
    }

private:
    double work() const { return factor_work_ + SHIFT_INVERT_SOLVES * 4.0 * entries_; }

    const SpMat& l_;
    bool ordered_ = false;
    Permutation order_;  // order_.indices()[k] is the node eliminated k-th
    std::vector<int> position_, parent_, mark_, column_;
    int next_ = 0;
    double factor_work_ = 0.0, entries_ = 0.0;
};

// L permuted into `order` (its lower triangle, each column sorted, as the
// incomplete factor wants it): the eigenvalues do not depend on the order of
// the nodes, and the factors below need no order of their own.
SpMat permuted_lower(const SpMat& l, const Permutation& order) {
    SpMat permuted(l.rows(), l.cols());
    permuted.selfadjointView<Eigen::Lower>() = l.selfadjointView<Eigen::Lower>().twistedBy(order.inverse());
    // Eigen's transpose comes out sorted.
    const SpMat upper = permuted.transpose();
    return upper.transpose();
}

// y = P (L + eps I)^-1 P x with P the projection orthogonal to the constant
// vector: on that subspace the largest eigenvalue is 1 / (lambda2 + eps), so
// the Fiedler vector comes out of a shift-and-invert solve without the zero
// eigenvalue getting in the way. `Solver` solves with L + eps I.
template <typename Solver>
class ProjectedInverse {
public:
    using Scalar = double;
    ProjectedInverse(Solver& solver, Eigen::Index n) : solver_(solver), n_(n), buf_(n) {}
    Eigen::Index rows() const { return n_; }
    Eigen::Index cols() const { return n_; }
    void perform_op(const double* x_in, double* y_out) const {
        Eigen::Map<const Eigen::VectorXd> x(x_in, n_);
        Eigen::Map<Eigen::VectorXd> y(y_out, n_);
        buf_ = x.array() - x.mean();
        solver_.solve(buf_, y);
        y.array() -= y.mean();
    }

private:
    Solver& solver_;
    Eigen::Index n_;
    mutable Eigen::VectorXd buf_;
};

// The Fiedler value from a shift-and-invert eigen-solve, `solver` set up for
// L + eps I in the permuted order. The value is the Rayleigh quotient of the
// Fiedler vector on L itself: 1 / nu - eps would lose to cancellation what
// eps is larger than lambda2.
template <typename Solver>
Fiedler shift_invert_fiedler(const SpMat& permuted, Solver& solver) {
    const Eigen::Index n = permuted.rows();
    ProjectedInverse<Solver> op(solver, n);
    Spectra::SymEigsSolver<ProjectedInverse<Solver>> eigen(op, 1, std::min(n, SHIFT_INVERT_BASIS));
    eigen.init();
    eigen.compute(Spectra::SortRule::LargestAlge, SHIFT_INVERT_RESTARTS, 1e-10, Spectra::SortRule::LargestAlge);
    if (eigen.info() != Spectra::CompInfo::Successful || !(eigen.eigenvalues()[0] > 0.0)) return {false, 0.0};
    Eigen::VectorXd x = eigen.eigenvectors().col(0);
    if (!centre_and_normalise(x)) return {false, 0.0};
    return {true, rayleigh_quotient(permuted, x)};
}

// The shift eps only keeps L + eps I definite; the projection removes the
// zero eigenvalue. Far above lambda2 and lambda3 it would crowd
// 1 / (lambda2 + eps) against the next eigenvalue and the solver would crawl:
// when it does not converge, solve again with a smaller shift. `solve_with`
// sets up the solver for a shift and runs the eigen-solve.
template <typename SolveWith>
Fiedler with_shrinking_shift(Eigen::Index n, double d_max, SolveWith solve_with) {
    const double scale = std::max(1.0, d_max);
    const double eps_floor = 1e-15 * scale * static_cast<double>(n);
    for (double eps = 1e-8 * scale;; eps = std::max(eps_floor, eps / 1000.0)) {
        const Fiedler f = solve_with(eps);
        if (f.converged || !(eps > eps_floor)) return f;
    }
}

// The LDL^T factor of L + eps I, L already permuted into the fill-reducing
// order; the pattern is analysed once for every shift.
class ShiftedFactor {
public:
    explicit ShiftedFactor(const SpMat& permuted) : permuted_(permuted) { factor_.analyzePattern(permuted); }
    void set_shift(double eps) {
        factor_.setShift(eps);
        factor_.factorize(permuted_);
        if (factor_.info() != Eigen::Success)
            throw std::runtime_error("algebraic_connectivity: sparse factorisation of the Laplacian failed");
    }
    void solve(const Eigen::VectorXd& b, Eigen::Map<Eigen::VectorXd>& x) { x = factor_.solve(b); }

private:
    const SpMat& permuted_;
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>> factor_;
};

double fiedler_by_factor(const SpMat& permuted, double d_max) {
    ShiftedFactor factor(permuted);
    const Fiedler f = with_shrinking_shift(permuted.rows(), d_max, [&](double eps) {
        factor.set_shift(eps);
        return shift_invert_fiedler(permuted, factor);
    });
    if (!f.converged) throw std::runtime_error("algebraic_connectivity: eigen-solver did not converge");
    return std::max(f.value, 0.0);
}

// ---- shift-and-invert with preconditioned conjugate gradients -------------

// Each solve of L + eps I is taken to this residual, relative to the right
// side: the operator is then exact to the eigen-solve's tolerance.
constexpr double ITERATIVE_SOLVE_TOLERANCE = 1e-12;

// Conjugate gradients on L + eps I preconditioned by an incomplete Cholesky
// factor with the pattern of L in the fill-reducing order. Where L is a tree
// or a path that factor is exact, and where it is an expander L is well
// conditioned: on an expander with long paths hanging off it (the products
// crawl along the paths, the full factor fills in on the expander) a solve
// takes a few dozen iterations. Throws when a solve does not converge or the
// work runs past `budget`: the route is then given up.
class ShiftedIterativeSolver {
public:
    ShiftedIterativeSolver(const SpMat& permuted, double budget) : shifted_(permuted), budget_(budget) {
        diagonal_.reserve(static_cast<std::size_t>(permuted.rows()));
        for (int k = 0; k < permuted.outerSize(); ++k)
            for (SpMat::InnerIterator it(shifted_, k); it; ++it)
                if (it.row() == k) diagonal_.push_back(&it.valueRef());
        // Matrix, factor and vector updates of one iteration.
        iteration_work_ = 3.0 * static_cast<double>(permuted.nonZeros()) + 10.0 * static_cast<double>(permuted.rows());
    }
    void set_shift(double eps) {
        // Each column of the incomplete factor merges the columns that update
        // it, each about as long as a column of L: a dense graph's factor
        // costs n^3, and is given up before it starts.
        const double entries = static_cast<double>(shifted_.nonZeros());
        budget_ -= entries * entries / static_cast<double>(shifted_.rows());
        if (budget_ < 0.0) throw std::runtime_error("algebraic_connectivity: incomplete factor over budget");
        for (double* d : diagonal_) *d += eps - shift_;
        shift_ = eps;
        cg_.setTolerance(ITERATIVE_SOLVE_TOLERANCE);
        cg_.compute(shifted_);
        if (cg_.preconditioner().info() != Eigen::Success)
            throw std::runtime_error("algebraic_connectivity: incomplete factor failed");
    }
    double budget_left() const { return budget_; }
    void solve(const Eigen::VectorXd& b, Eigen::Map<Eigen::VectorXd>& x) {
        cg_.setMaxIterations(static_cast<Eigen::Index>(std::max(1.0, budget_ / iteration_work_)));
        x = cg_.solve(b);
        budget_ -= static_cast<double>(cg_.iterations()) * iteration_work_;
        if (cg_.info() != Eigen::Success || budget_ < 0.0)
            throw std::runtime_error("algebraic_connectivity: conjugate gradients did not converge");
    }

private:
    using IncompleteFactor = Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>>;
    SpMat shifted_;
    std::vector<double*> diagonal_;
    double shift_ = 0.0;
    double budget_, iteration_work_;
    Eigen::ConjugateGradient<SpMat, Eigen::Lower, IncompleteFactor> cg_;
};

// Not converged when the work, counted in multiply-adds, runs past `budget`;
// the work done is added to `spent`.
Fiedler fiedler_by_iterative_solves(const SpMat& permuted, double d_max, double budget, double& spent) {
    ShiftedIterativeSolver solver(permuted, budget);
    Fiedler f{false, 0.0};
    try {
        f = with_shrinking_shift(permuted.rows(), d_max, [&](double eps) {
            solver.set_shift(eps);
            return shift_invert_fiedler(permuted, solver);
        });
    } catch (const std::runtime_error&) {
    } catch (const std::logic_error&) {
    }
    spent += budget - solver.budget_left();
    return f;
}

// ---- choosing the route ----------------------------------------------------

// The route is chosen by predicted work, counted in multiply-adds. One
// product with (c I - L) P costs the Laplacian's entries plus about this much
// per node for keeping the Krylov basis orthogonal.
constexpr double PRODUCT_BASIS_WORK = 24.0;
// Products a graph whose lambda2 stands well apart typically needs, and the
// most the products route is ever given.
constexpr double TYPICAL_PRODUCTS = 500.0;
constexpr double MAX_PRODUCTS = 18000.0;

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

// Whether the view looks like an expander, on which the factor fills in and
// the products converge within their typical run: a small world with even
// degrees (none above a few times the mean, a mean of 3 at least). Roads and
// grids are too long, hub-and-spoke networks too uneven and trees too sparse.
bool looks_like_expander(const SpMat& l, double d_max, bool small_world) {
    const int n = static_cast<int>(l.rows());
    const double mean = static_cast<double>(l.nonZeros() - n) / n;
    return small_world && mean >= 3.0 && d_max <= 4.0 * mean;
}

// Sum of the diagonal of A^-1 for a symmetric positive definite A, from its
// sparse LDL^T factor by the Takahashi recurrence: only the entries of the
// inverse inside the factor's pattern are formed, so it is exact and costs
// about as much as the factorisation.
double trace_of_inverse(const Eigen::SimplicialLDLT<SpMat>& ldlt) {
    const SpMat& lmat = ldlt.matrixL().nestedExpression();
    const Eigen::VectorXd d = ldlt.vectorD();
    const int n = static_cast<int>(lmat.cols());
    const int* lp = lmat.outerIndexPtr();
    const int* li = lmat.innerIndexPtr();
    const double* lx = lmat.valuePtr();
    // Z(k, i) for every stored L(k, i), k > i, and the diagonal of Z.
    std::vector<double> zx(static_cast<std::size_t>(lp[n]), 0.0);
    std::vector<double> zdiag(n, 0.0);
    std::vector<int> pos(n, -1);  // position of a row inside the current column's pattern
    std::vector<double> acc;
    double trace = 0.0;
    for (int i = n - 1; i >= 0; --i) {
        const int begin = lp[i], end = lp[i + 1];
        const int len = end - begin;
        acc.assign(len, 0.0);
        for (int p = begin; p < end; ++p) pos[li[p]] = p - begin;
        // acc[a] = -sum_b L(b,i) Z(a,b) over a, b in the pattern of column i.
        for (int pb = begin; pb < end; ++pb) {
            const int b = li[pb];
            const double wb = lx[pb];
            acc[pb - begin] -= wb * zdiag[b];
            for (int q = lp[b]; q < lp[b + 1]; ++q) {
                const int r = li[q];
                const int pr = pos[r];
                if (pr < 0) continue;
                const double z = zx[q];  // Z(r, b), r > b
                acc[pr] -= wb * z;
                acc[pb - begin] -= lx[begin + pr] * z;
            }
        }
        double zii = 1.0 / d[i];
        for (int p = begin; p < end; ++p) {
            zx[p] = acc[p - begin];
            zii -= lx[p] * zx[p];
            pos[li[p]] = -1;
        }
        zdiag[i] = zii;
        trace += zii;
    }
    return trace;
}

// Polar-method standard normal draws from the library's engine, written out
// so a seed gives the same values everywhere.
class PolarNormal {
public:
    double operator()(Rng64& rng) {
        if (has_saved_) {
            has_saved_ = false;
            return saved_;
        }
        double u1, u2, s;
        do {
            u1 = 2.0 * unit_double(rng) - 1.0;
            u2 = 2.0 * unit_double(rng) - 1.0;
            s = u2 * u2 + u1 * u1;
        } while (!(s < 1.0) || u1 == 0.0 || u2 == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        saved_ = f * u2;
        has_saved_ = true;
        return f * u1;
    }

private:
    bool has_saved_ = false;
    double saved_ = 0.0;
};

// ln(sum exp(t)) without overflow.
double log_sum_exp(const std::vector<double>& terms) {
    double hi = -INF;
    for (double t : terms) hi = std::max(hi, t);
    if (!std::isfinite(hi)) return hi;
    double sum = 0.0;
    for (double t : terms) sum += std::exp(t - hi);
    return hi + std::log(sum);
}

// log(sum of exp(t)) over terms added one at a time; the same value as
// log_sum_exp over all of them.
class RunningLogSumExp {
public:
    void add(double t) {
        if (std::isnan(t)) {
            sum_ = t;
        } else if (t == -std::numeric_limits<double>::infinity() || hi_ == std::numeric_limits<double>::infinity()) {
            // adds nothing, or the sum is already infinite
        } else if (t <= hi_) {
            sum_ += std::exp(t - hi_);
        } else if (t == std::numeric_limits<double>::infinity()) {
            hi_ = t;
        } else {
            sum_ = sum_ * std::exp(hi_ - t) + 1.0;
            hi_ = t;
        }
    }
    double value() const { return std::isfinite(hi_) ? hi_ + std::log(sum_) : hi_; }

private:
    double hi_ = -std::numeric_limits<double>::infinity();
    double sum_ = 0.0;
};

// Relative size of a Lanczos residual, against the norm of A q, below which
// it is taken as rounding noise.
constexpr double LANCZOS_BREAKDOWN = 1e-10;

}  // namespace

double algebraic_connectivity(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n < 2 || count_components_capped(graph) > 1) return 0.0;
    const SpMat l = build_laplacian_matrix(graph);
    if (n <= DENSE_LIMIT) {
        const Eigen::VectorXd ev = dense_eigenvalues(l);
        return std::max(ev[1], 0.0);
    }
    double d_max = 0.0;
    for (int i = 0; i < l.outerSize(); ++i) d_max = std::max(d_max, l.coeff(i, i));
    // A graph with k distinct eigenvalues has a diameter below k.
    std::vector<int> queue, depth;
    if (deepest_from(l, 0, FEW_EIGENVALUES, queue, depth) >= 0) {
        const Fiedler f = fiedler_of_few_eigenvalues(l, 2.0 * d_max + 1.0);
        if (f.converged) return std::max(f.value, 0.0);
    }
    // Three routes, by predicted work. Shift-and-invert with a sparse factor
    // converges in a few dozen solves whatever the spectrum, but the factor
    // fills in on random and small-world graphs. Products with (c I - L) P
    // need no factor but converge slowly when lambda2 is small against d_max
    // and close to lambda3, as on roads, grids and hub-heavy graphs, and
    // crawl along long paths. Shift-and-invert by preconditioned conjugate
    // gradients needs no full factor and minds no paths, but its solves cost
    // many products each.
    //
    // The factor route is taken when the factor would cost less than a
    // typical run of products. Otherwise the other two run first, within the
    // factor's cost, products first on small worlds and the iterative solves
    // first on long graphs; when neither converges in that budget the factor
    // route runs after all, so a call costs at most about twice the factor
    // route. On a graph that looks like an expander the products get their
    // typical run before the fill-reducing order is even computed, which
    // there costs more than the products.
    const double product_work = static_cast<double>(l.nonZeros()) + PRODUCT_BASIS_WORK * static_cast<double>(n);
    const double typical = TYPICAL_PRODUCTS * product_work;
    const bool small_world = is_small_world(l);
    FiedlerByProducts products(l, d_max);
    if (looks_like_expander(l, d_max, small_world)) {
        const Fiedler f = products.run(TYPICAL_PRODUCTS);
        if (f.converged) return std::max(f.value, 0.0);
    }
    FactorForecast forecast(l);
    // L in the fill-reducing order, made once for both routes that solve with it.
    SpMat permuted;
    const auto permuted_once = [&]() -> const SpMat& {
        if (permuted.rows() == 0) permuted = permuted_lower(l, forecast.order());
        return permuted;
    };
    if (forecast.work_up_to(typical) > typical) {
        const double budget = std::min(forecast.work_up_to(MAX_PRODUCTS * product_work), MAX_PRODUCTS * product_work);
        double iterative_spent = 0.0;
        for (const bool products_now : {small_world, !small_world}) {
            const double left = budget - products.spent() * product_work - iterative_spent;
            if (!(left > typical)) break;
            const Fiedler f = products_now
                                  ? products.run(left / product_work)
                                  : fiedler_by_iterative_solves(permuted_once(), d_max, left, iterative_spent);
            if (f.converged) return std::max(f.value, 0.0);
        }
    }
    return fiedler_by_factor(permuted_once(), d_max);
}

double kirchhoff_index(const ArrayGraph& graph, KirchhoffConfig /*config*/) {
    const uint32_t n = graph.node_count();
    if (n < 2) return 0.0;
    // Two nodes in different pieces are at infinite resistance.
    if (count_components_capped(graph) > 1) return INF;
    const SpMat l = build_laplacian_matrix(graph);
    const double nd = static_cast<double>(n);
    if (n <= DENSE_LIMIT) {
        const Eigen::VectorXd ev = dense_eigenvalues(l);
        double sum = 0.0;
        for (Eigen::Index i = 1; i < ev.size(); ++i)
            if (ev[i] > 1e-10) sum += 1.0 / ev[i];
        return nd * sum;
    }
    // Ground the node of highest degree: the reduced Laplacian G is positive
    // definite and L^+ = P G^-1 P (P the centring projection, G^-1 padded with
    // a zero row and column), so trace(L^+) = trace(G^-1) - 1'G^-1 1 / n and
    // the index is n trace(G^-1) - 1'G^-1 1.
    int ground = 0;
    for (int i = 1; i < l.outerSize(); ++i)
        if (l.coeff(i, i) > l.coeff(ground, ground)) ground = i;
    std::vector<Triplet> entries;
    entries.reserve(static_cast<std::size_t>(l.nonZeros()));
    for (int k = 0; k < l.outerSize(); ++k) {
        if (k == ground) continue;
        const int col = k < ground ? k : k - 1;
        for (SpMat::InnerIterator it(l, k); it; ++it) {
            const int r = static_cast<int>(it.row());
            if (r == ground) continue;
            entries.emplace_back(r < ground ? r : r - 1, col, it.value());
        }
    }
    SpMat grounded(n - 1, n - 1);
    grounded.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<SpMat> ldlt;
    ldlt.compute(grounded);
    if (ldlt.info() != Eigen::Success)
        throw std::runtime_error("kirchhoff_index: sparse factorisation of the grounded Laplacian failed");
    const double trace = trace_of_inverse(ldlt);
    const Eigen::VectorXd x = ldlt.solve(Eigen::VectorXd::Ones(n - 1));
    return nd * trace - x.sum();
}

RitzPairs tridiagonal_ritz_pairs(const std::vector<double>& diag, const std::vector<double>& sub) {
    const auto k = static_cast<Eigen::Index>(diag.size());
    const Eigen::VectorXd d = Eigen::Map<const Eigen::VectorXd>(diag.data(), k);
    const Eigen::VectorXd s = Eigen::Map<const Eigen::VectorXd>(sub.data(), static_cast<Eigen::Index>(sub.size()));
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
    es.computeFromTridiagonal(d, s, Eigen::ComputeEigenvectors);
    if (es.info() != Eigen::Success) {
        // The implicit QR steps on T as given can stall on rounding (seen with
        // 100 Lanczos steps on a 2,869-node grid); the dense route first
        // reduces T with Householder reflections and converges on the same
        // matrix. Ritz pairs that the first route finds stay bit for bit.
        Eigen::MatrixXd t = Eigen::MatrixXd::Zero(k, k);
        t.diagonal() = d;
        t.diagonal(1) = s;
        t.diagonal(-1) = s;
        es.compute(t, Eigen::ComputeEigenvectors);
        if (es.info() != Eigen::Success)
            throw std::runtime_error("natural_connectivity: tridiagonal eigen-solver did not converge");
    }
    RitzPairs out;
    out.values.assign(es.eigenvalues().data(), es.eigenvalues().data() + k);
    out.first_components.resize(static_cast<std::size_t>(k));
    for (Eigen::Index i = 0; i < k; ++i) out.first_components[static_cast<std::size_t>(i)] = es.eigenvectors()(0, i);
    return out;
}

double natural_connectivity(const ArrayGraph& graph, uint32_t num_probes, uint32_t lanczos_steps,
                            uint64_t seed) {
    if (num_probes == 0) throw std::invalid_argument("natural_connectivity: num_probes must be at least 1");
    if (lanczos_steps == 0)
        throw std::invalid_argument("natural_connectivity: lanczos_steps must be at least 1");
    const uint32_t n = graph.node_count();
    if (n < 2) return 0.0;
    const SpMat a = build_adjacency_matrix(graph);
    const double nd = static_cast<double>(n);
    if (n <= DENSE_LIMIT) {
        const Eigen::VectorXd ev = dense_eigenvalues(a);
        std::vector<double> terms(ev.data(), ev.data() + ev.size());
        return log_sum_exp(terms) - std::log(nd);
    }
    Rng64 rng(seed);
    PolarNormal normal;
    const uint32_t m = std::min(n, lanczos_steps);
    Eigen::VectorXd q(n), w(n), v_prev(n);
    std::vector<double> alpha(m), beta(m + 1);
    // ln(tau^2) + theta of every Ritz pair of every probe, summed as it comes
    // by a running log-sum-exp: large eigenvalues cannot overflow exp(), and
    // memory does not grow with the number of probes.
    RunningLogSumExp total;
    for (uint32_t probe = 0; probe < num_probes; ++probe) {
        for (uint32_t i = 0; i < n; ++i) q[i] = normal(rng);
        const double sq = q.squaredNorm();
        if (sq > 0.0) q /= std::sqrt(sq);
        v_prev.setZero();
        uint32_t k = m;
        for (uint32_t j = 0; j < m; ++j) {
            w.noalias() = a * q;
            const double image = w.norm();
            if (j > 0) w -= beta[j] * v_prev;
            alpha[j] = q.dot(w);
            w -= alpha[j] * q;
            const double e = q.dot(w);  // one more projection against drift
            w -= e * q;
            alpha[j] += e;
            beta[j + 1] = w.norm();
            // Breakdown: the Krylov space of this probe is invariant (a
            // complete graph or a star has only two or three distinct
            // eigenvalues), and what is left of w is rounding noise. Going on
            // with it would fill T with garbage; the T built so far already
            // makes the quadrature exact for this probe.
            if (beta[j + 1] < 1e-14 || beta[j + 1] <= LANCZOS_BREAKDOWN * image) {
                k = j + 1;
                break;
            }
            v_prev = q;
            q = w / beta[j + 1];
        }
        const RitzPairs ritz = tridiagonal_ritz_pairs(std::vector<double>(alpha.begin(), alpha.begin() + k),
                                                      std::vector<double>(beta.begin() + 1, beta.begin() + k));
        for (uint32_t i = 0; i < k; ++i) {
            const double tau = ritz.first_components[i];
            if (tau != 0.0) total.add(2.0 * std::log(std::fabs(tau)) + ritz.values[i]);
        }
    }
    // ln(((n / probes) * S) / n) = ln(S) - ln(probes)
    return total.value() - std::log(static_cast<double>(num_probes));
}

}  // namespace tovrin
