#include "analysis/path/spectral.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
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

// The products' eigen-solve keeps a Krylov basis of this many vectors and
// gives up after this many restarts.
constexpr Eigen::Index KRYLOV_BASIS = 20;
constexpr Eigen::Index MAX_RESTARTS = 1000;

// The route is chosen by predicted work, counted in multiply-adds. One
// product with (d_max + 1) I - L costs the Laplacian's entries plus about
// this much per node for keeping the Krylov basis orthogonal.
constexpr double PRODUCT_BASIS_WORK = 24.0;
// Products a graph whose lambda2 stands well apart typically needs.
constexpr double TYPICAL_PRODUCTS = 500.0;
// Solves a shift-and-invert eigen-solve typically needs.
constexpr double SHIFT_INVERT_SOLVES = 40.0;
// The shift-and-invert eigen-solve keeps a Krylov basis of this many vectors
// (the Fiedler value stands well apart after the inversion, and a small
// basis spares orthogonalising long vectors), and must converge within this
// many restarts before a smaller shift is tried.
constexpr Eigen::Index SHIFT_INVERT_BASIS = 10;
constexpr Eigen::Index SHIFT_INVERT_RESTARTS = 1000;
// A Ritz value lies within its residual norm of an eigenvalue; a Fiedler
// value from products is taken when that bound is this small relative to it.
constexpr double PRODUCT_ROUTE_ACCEPT = 1e-9;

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

using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

// The Laplacian's fill-reducing order and what its LDL^T factor would cost
// in that order, counted from the elimination tree alone: the factor is
// never allocated, so asking costs about as much as one pass over it and no
// memory beyond a few n-sized arrays.
struct FactorForecast {
    Permutation order;  // order.indices()[k] is the node eliminated k-th
    double work;        // multiply-adds of the factorisation and its solves
};

// Counting stops once `cap` is passed: past it the answer no longer changes
// the route, and a factor that fills in would make the count itself slow.
FactorForecast forecast_factor(const SpMat& l, double cap) {
    const int n = static_cast<int>(l.rows());
    FactorForecast f;
    Eigen::AMDOrdering<int> amd;
    amd(l, f.order);
    std::vector<int> position(n);
    for (int k = 0; k < n; ++k) position[f.order.indices()[k]] = k;
    // Row k of the factor holds the nodes met climbing the elimination tree
    // from each earlier neighbour of k up to k; every node met adds one entry
    // to its column, and a column of c entries costs about c^2 to eliminate.
    std::vector<int> parent(n, -1), mark(n, -1), column(n, 0);
    double factor_work = 0.0, entries = 0.0;
    f.work = 0.0;
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    for (int k = 0; k < n && f.work <= cap; ++k) {
        mark[k] = k;
        const int node = f.order.indices()[k];
        for (int p = outer[node]; p < outer[node + 1]; ++p) {
            for (int i = position[inner[p]]; i < k && mark[i] != k; i = parent[i]) {
                if (parent[i] < 0) parent[i] = k;
                factor_work += 2.0 * column[i] + 1.0;
                ++column[i];
                ++entries;
                mark[i] = k;
            }
        }
        // Each solve runs forward and back through the factor.
        f.work = factor_work + SHIFT_INVERT_SOLVES * 4.0 * entries;
    }
    return f;
}

// L permuted into `order` (its lower triangle): the eigenvalues do not depend
// on the order of the nodes, and the factor needs no order of its own.
SpMat permuted_lower(const SpMat& l, const Permutation& order) {
    SpMat permuted(l.rows(), l.cols());
    permuted.selfadjointView<Eigen::Lower>() = l.selfadjointView<Eigen::Lower>().twistedBy(order.inverse());
    return permuted;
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
Fiedler with_shrinking_shift(const SpMat& l, double d_max, SolveWith solve_with) {
    const double scale = std::max(1.0, d_max);
    const double eps_floor = 1e-15 * scale * static_cast<double>(l.rows());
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

double fiedler_by_factor(const SpMat& l, const Permutation& order, double d_max) {
    const SpMat permuted = permuted_lower(l, order);
    ShiftedFactor factor(permuted);
    const Fiedler f = with_shrinking_shift(l, d_max, [&](double eps) {
        factor.set_shift(eps);
        return shift_invert_fiedler(permuted, factor);
    });
    if (!f.converged) throw std::runtime_error("algebraic_connectivity: eigen-solver did not converge");
    return std::max(f.value, 0.0);
}

// y = ((d_max + 1) I - L) x: its largest eigenvalue d_max + 1 belongs to the
// constant vector, the next one to the Fiedler vector, and both are reached
// with products alone.
class ShiftedNegatedLaplacian {
public:
    using Scalar = double;
    ShiftedNegatedLaplacian(const SpMat& l, double shift) : l_(l), shift_(shift) {}
    Eigen::Index rows() const { return l_.rows(); }
    Eigen::Index cols() const { return l_.cols(); }
    void perform_op(const double* x_in, double* y_out) const {
        Eigen::Map<const Eigen::VectorXd> x(x_in, l_.rows());
        Eigen::Map<Eigen::VectorXd> y(y_out, l_.rows());
        y.noalias() = l_ * x;
        y = shift_ * x - y;
    }

private:
    const SpMat& l_;
    double shift_;
};

// Fiedler value from products with (d_max + 1) I - L within `max_restarts`
// restarts of the eigen-solver; not converged when the budget runs out
// before the residual bound is met.
Fiedler fiedler_by_products(const SpMat& l, double d_max, Eigen::Index max_restarts) {
    const Eigen::Index n = l.rows();
    ShiftedNegatedLaplacian op(l, d_max + 1.0);
    Eigen::VectorXd start;  // none: the solver's own first vector
    double tol = 1e-10;
    Eigen::Index restarts = max_restarts;
    for (int pass = 0; pass < 3 && restarts > 0; ++pass) {
        Spectra::SymEigsSolver<ShiftedNegatedLaplacian> solver(op, 2, std::min(n, KRYLOV_BASIS));
        if (start.size() > 0)
            solver.init(start.data());
        else
            solver.init();
        solver.compute(Spectra::SortRule::LargestAlge, restarts, tol, Spectra::SortRule::LargestAlge);
        if (solver.info() != Spectra::CompInfo::Successful) return {false, 0.0};
        restarts -= solver.num_iterations();
        const Eigen::MatrixXd ritz = solver.eigenvectors();
        // The Ritz vector of the second eigenvalue, freed of the little of
        // the constant vector it still holds; little left means the solver
        // found something else.
        Eigen::VectorXd x = ritz.col(1);
        x.array() -= x.mean();
        const double norm = x.norm();
        if (!(norm > 0.5)) return {false, 0.0};
        x /= norm;
        const double value = rayleigh_quotient(l, x);
        const Eigen::VectorXd residual = l * x - value * x;
        if (residual.norm() <= PRODUCT_ROUTE_ACCEPT * value) return {true, value};
        // Spectra's tolerance is relative to the eigenvalue of M, up to
        // d_max + 1, and lambda2 may be far below that: solve again with a
        // tolerance relative to lambda2, starting from both Ritz vectors, which
        // hold what this pass learnt (the Fiedler one alone lacks the constant
        // vector, and the solver would settle on the third eigenvalue). Below
        // rounding of M's products the bound cannot be met.
        tol = std::min(0.5 * PRODUCT_ROUTE_ACCEPT * value / (d_max + 1.0), 0.5 * tol);
        if (!(tol > 1e-14)) return {false, 0.0};
        start = ritz.col(0) + ritz.col(1);
    }
    return {false, 0.0};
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
    // Two routes, by predicted work. Shift-and-invert converges in a few
    // dozen solves whatever the spectrum, but its factor fills in on random
    // and small-world graphs. Products with (d_max + 1) I - L need no factor
    // but converge slowly when lambda2 is small against d_max, as on roads and
    // grids. The products run first only when the factor would cost more than
    // a typical run of them, and only within the factor's cost: when they do
    // not converge in that budget the factor route runs after all, so a call
    // costs at most about twice the factor route.
    const double product_work = static_cast<double>(l.nonZeros()) + PRODUCT_BASIS_WORK * static_cast<double>(n);
    // The solver's first pass makes KRYLOV_BASIS products, each restart
    // KRYLOV_BASIS - 2 more.
    const double max_products = static_cast<double>(KRYLOV_BASIS + MAX_RESTARTS * (KRYLOV_BASIS - 2));
    const FactorForecast forecast = forecast_factor(l, max_products * product_work);
    if (forecast.work > TYPICAL_PRODUCTS * product_work) {
        const double products = std::min(forecast.work / product_work, max_products);
        const double restarts = std::max(1.0, (products - KRYLOV_BASIS) / (KRYLOV_BASIS - 2));
        const Fiedler f = fiedler_by_products(l, d_max, static_cast<Eigen::Index>(restarts));
        if (f.converged) return std::max(f.value, 0.0);
    }
    return fiedler_by_factor(l, forecast.order, d_max);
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
