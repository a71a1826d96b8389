// The Fiedler value from shift-and-invert solves with sparse LDL^T factors of
// L - s I, held as lambda2's by the eigenvalue counts the factors' inertia
// gives.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

#include "analysis/path/fiedler.h"
#include "analysis/path/krylov_steps.h"
#include "analysis/path/projected_inverse.h"
#include "core/constants.h"

namespace tovrin::fiedler {

namespace {

// Solves a factor route typically needs, for its forecast, and its
// factorisations: one for a first estimate and one per shift counted, or
// one alone where a factorisation is worth more than FACTOR_HEAVY solves and
// guesses place the shift instead.
constexpr double FACTOR_ROUTE_SOLVES = 40.0;
constexpr double FACTOR_ROUTE_FACTORISATIONS = 6.0;
constexpr double FACTOR_HEAVY = 8.0;

}  // namespace

// ---- what the factor would cost ---------------------------------------------

void FactorForecast::order() {
    const int n = static_cast<int>(l_.rows());
    // L is symmetric: its lower half is all the ordering needs, with no A + A'
    // formed first.
    Eigen::AMDOrdering<int> amd;
    amd(l_.selfadjointView<Eigen::Lower>(), order_);
    position_.resize(n);
    for (int k = 0; k < n; ++k) position_[order_.indices()[k]] = k;
    parent_.assign(n, -1);
    mark_.assign(n, -1);
    column_.assign(n, 0);
    ordered_ = true;
}

double FactorForecast::work() const {
    const double factorisations = factor_heavy() ? 1.0 : FACTOR_ROUTE_FACTORISATIONS;
    return factorisations * factor_work_ + FACTOR_ROUTE_SOLVES * 4.0 * entries_;
}

bool FactorForecast::factor_heavy() const { return factor_work_ > FACTOR_HEAVY * 4.0 * entries_; }

// Counted from the elimination tree alone: the factor is never allocated,
// and the count goes only as far as it is asked (the route is often settled
// long before the end, and a factor that fills in would make the full count
// slow). Row k of the factor holds the nodes met climbing the elimination
// tree from each earlier neighbour of k up to k; every node met adds one
// entry to its column, and a column of c entries costs about c^2 to
// eliminate. Each solve runs forward and back through the factor.
double FactorForecast::work_up_to(double cap) {
    count_while(cap, std::numeric_limits<double>::infinity());
    return work();
}

bool FactorForecast::entries_within(double most) {
    count_while(std::numeric_limits<double>::infinity(), most);
    return entries_ <= most;
}

void FactorForecast::count_while(double work_cap, double entries_cap) {
    if (!ordered_) order();
    const int n = static_cast<int>(l_.rows());
    const int* outer = l_.outerIndexPtr();
    const int* inner = l_.innerIndexPtr();
    for (; next_ < n && work() <= work_cap && entries_ <= entries_cap; ++next_) {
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
}

// The eigenvalues do not depend on the order of the nodes, and the factors
// below need no order of their own. Built in place: position r's entries go
// to the columns of its earlier neighbours, visited by ascending r, so every
// column comes out sorted with its diagonal first.
SpMat FactorForecast::permuted_lower() {
    if (!ordered_) order();
    const int n = static_cast<int>(l_.rows());
    const int* outer = l_.outerIndexPtr();
    const int* inner = l_.innerIndexPtr();
    const double* value = l_.valuePtr();
    SpMat permuted(n, n);
    std::vector<int> next(static_cast<std::size_t>(n) + 1, 0);
    for (int r = 0; r < n; ++r) {
        const int u = order_.indices()[r];
        for (int p = outer[u]; p < outer[u + 1]; ++p)
            if (position_[inner[p]] <= r) ++next[position_[inner[p]] + 1];
    }
    for (int c = 0; c < n; ++c) next[c + 1] += next[c];
    permuted.resizeNonZeros(next[n]);
    std::copy(next.begin(), next.end(), permuted.outerIndexPtr());
    for (int r = 0; r < n; ++r) {
        const int u = order_.indices()[r];
        // The diagonal is the column's first entry: no earlier row exists in it.
        for (int p = outer[u]; p < outer[u + 1]; ++p) {
            const int c = position_[inner[p]];
            if (c <= r) {
                permuted.innerIndexPtr()[next[c]] = r;
                permuted.valuePtr()[next[c]++] = value[p];
            }
        }
    }
    return permuted;
}

Eigen::VectorXd FactorForecast::permuted(const Eigen::VectorXd& x) {
    if (!ordered_) order();
    return order_.inverse() * x;
}

// ---- the factor route ---------------------------------------------------------

namespace {

// Solves of the first estimate of lambda2, at most, and the residual of its
// Ritz pair, against its value, that ends them sooner.
constexpr int ESTIMATE_SOLVES = 12;
constexpr double ESTIMATE_SETTLED = 2e-2;
// The first shift lies this far above the least upper bound on lambda2.
// Where the first solves find lambda2 below FIRST_SOLVES_CROWDED times their
// shift's distance from 0, they are made again from as far below an upper
// bound on it.
constexpr double FIRST_SHIFT_MARGIN = 1e-3;
constexpr double FIRST_SOLVES_CROWDED = 0.5;
// The Lanczos basis, and the Ritz vectors it starts again from when full:
// the route holds about this many vectors of the node count's length beside
// the factor.
constexpr Eigen::Index LANCZOS_BASIS = 10;
constexpr Eigen::Index LANCZOS_KEPT = 3;
// Besides the basis: the kept vectors' new values, the next direction, the
// Ritz vector, the vector of lambda2 so far, a product with L and the
// solves' own.
static_assert(LANCZOS_BASIS + LANCZOS_KEPT + 5 <= FACTOR_ROUTE_VECTORS, "the route holds more vectors than counted");
// A Ritz pair of the inverse has converged once its residual is this small
// against its value: the Rayleigh quotient on L of its vector then lies
// within about the square of it, relative, of its eigenvalue.
constexpr double SOLVED = 1e-10;
// Solves at one shift before it is moved closer to lambda2, the eigen-solves
// made at most, and the shifts factorised at most.
constexpr int SOLVES_PER_SHIFT = 3 * LANCZOS_BASIS;
constexpr int MOST_RUNS = 40;
constexpr int MOST_SHIFTS = 120;
// Eigenvalues between a shift and lambda2's upper bound that the solves take
// on; a window holding more is narrowed by counts first, unless it is already
// narrower than what a count can prove.
constexpr int MOST_IN_WINDOW = 8;
// Eigenvalues packed this much closer than the room above them to the next
// are taken on whatever their number: the solves converge at the pace of
// that room (a spider's legs repeat lambda2 as often as they number).
constexpr double SEPARATED = 4.0;
// A pivot's sign counts only where the pivot stands clear of the terms it
// was summed from by this many machine epsilons. On rings shared by hubs,
// where counts near lambda2 went wrong in double, every wrong one lay below a
// quarter of an epsilon.
constexpr double PIVOT_CLEARANCE = 64.0;
// Shifts a count in double is tried at, each a little further on, before it
// is taken in extended precision.
constexpr int NUDGES = 3;
// Eigenvalues below the first shift above lambda2 that the solves about it
// take on with Lehmann's bound (a repeated lambda2, as on grids and
// cycles), and the runs after the first, each to a hundredth of the last's
// tolerance, before a count is taken instead where the bound falls short.
constexpr int MOST_BELOW_BETA = 2;
constexpr int TIGHTER_SOLVES = 2;

// The LDL^T factor of L - s I, L in the fill-reducing order, the pattern
// analysed once for every shift; in double precision, or in extended
// precision where rounding leaves a count of the double factor unsettled.
template <typename Scalar>
class ShiftedLDLT {
public:
    using Matrix = Eigen::SparseMatrix<Scalar, Eigen::ColMajor, int>;
    using Vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;

    explicit ShiftedLDLT(const Matrix& permuted) : permuted_(permuted), diagonal_(permuted.diagonal()) {
        factor_.analyzePattern(permuted);
    }

    // False where a pivot came out 0: there is no factor to solve with.
    bool set_shift(double s) {
        shift_ = s;
        factor_.setShift(static_cast<Scalar>(-s));
        factor_.factorize(permuted_);
        return factor_.info() == Eigen::Success && factor_.vectorD().allFinite();
    }
    double shift() const { return shift_; }
    void solve(const Vector& b, Eigen::Map<Vector>& x) const { x = factor_.solve(b); }
    // Entries below the factor's diagonal, as the pattern analysed them.
    double entries() const { return static_cast<double>(factor_.matrixL().nestedExpression().nonZeros()); }

    // The eigenvalues of L below the shift, 0 among them: the negative
    // pivots (Sylvester's law of inertia). -1 where a pivot lies so near 0,
    // against the terms it was summed from (|a_kk - s| and l_kj^2 |d_j|),
    // that rounding may have set its sign: each term carries a relative
    // error of about the machine epsilon. Huge terms beside a pivot that
    // stands clear of them do no harm: where the shift lies near an
    // eigenvalue of a leading block that is none of L's (a hub's rim nodes
    // eliminated before the hub), the pivots after it carry the block's near
    // null vector with both signs, and the count holds until its terms
    // reach the pivots' own size over the epsilon.
    int below() const {
        const auto& lower = factor_.matrixL().nestedExpression();
        const Vector& d = factor_.vectorD();
        Vector terms = (diagonal_.array() - static_cast<Scalar>(shift_)).abs().matrix();
        for (Eigen::Index j = 0; j < d.size(); ++j) {
            const Scalar dj = std::abs(d[j]);
            for (auto p = lower.outerIndexPtr()[j]; p < lower.outerIndexPtr()[j + 1]; ++p)
                terms[lower.innerIndexPtr()[p]] += lower.valuePtr()[p] * lower.valuePtr()[p] * dj;
        }
        const Scalar clearance = PIVOT_CLEARANCE * std::numeric_limits<Scalar>::epsilon();
        int negative = 0;
        for (Eigen::Index k = 0; k < d.size(); ++k) {
            if (!(std::abs(d[k]) > clearance * terms[k])) return -1;
            negative += d[k] < 0;
        }
        return negative;
    }

private:
    const Matrix& permuted_;
    const Vector diagonal_;
    double shift_ = 0.0;
    Eigen::SimplicialLDLT<Matrix, Eigen::Lower, Eigen::NaturalOrdering<int>> factor_;
};

using ShiftedFactor = ShiftedLDLT<double>;

// Counts in extended precision, made when first needed: its epsilon, a
// two-thousandth of the double's, settles counts that huge terms beside a
// pivot leave to rounding in double (a ring of 300,000 nodes shared by hubs
// of 150,000 links, whose lambda2 lies 4e-10 above a crowd's edge).
class PreciseCounts {
public:
    // `entries` below the diagonal of the double factor; made only where the
    // copy and its factor take at most `spare_bytes`.
    PreciseCounts(const SpMat& permuted, double entries, double spare_bytes)
        : permuted_(permuted),
          fits_(ENTRY_BYTES * (static_cast<double>(permuted.nonZeros()) + entries) +
                    4.0 * sizeof(long double) * static_cast<double>(permuted.rows()) <=
                spare_bytes) {}

    // The eigenvalues of L below s, 0 among them; -1 where none could be had.
    int below(double s) {
        if (!fits_) return -1;
        if (!factor_) {
            precise_ = permuted_.cast<long double>();
            factor_ = std::make_unique<ShiftedLDLT<long double>>(precise_);
        }
        return factor_->set_shift(s) ? factor_->below() : -1;
    }

private:
    static constexpr double ENTRY_BYTES = sizeof(long double) + sizeof(int);
    const SpMat& permuted_;
    const bool fits_;
    ShiftedLDLT<long double>::Matrix precise_;
    std::unique_ptr<ShiftedLDLT<long double>> factor_;
};

// Which end of the spectrum of P (L - s I)^-1 P a Lanczos run is after: its
// largest eigenvalue, 1 / (lambda2 - s), where the shift lies below lambda2;
// its least, the one negative, where lambda2 alone lies below the shift.
enum class End { largest, least };

// Lanczos on P (L - s I)^-1 P, s the factor's shift, whose eigenvalues are
// 1 / (lambda - s) over the eigenvalues lambda of L but its 0, from a block
// of starts: the basis grows by the operator's image of its oldest vector not
// yet taken, so a block of k starts holds k copies of a repeated eigenvalue
// where a single start's Krylov space holds one. The basis is kept whole,
// each new vector orthogonalised twice against it, and when full it starts
// again from its Ritz vectors nearest the wanted end and the vectors not yet
// taken (a thick restart), so that one run may take any number of solves in
// a fixed amount of memory.
class InverseLanczos {
public:
    InverseLanczos(Eigen::Index n, Eigen::Index capacity) : basis_(n, capacity), h_(capacity, capacity), next_(n) {}

    // From the columns of `start` until the `wanted` Ritz pairs at the wanted
    // end have residuals of at most `tolerance` times their values, `solves`
    // have been made, or `enough(value)` holds of the most extreme pair's
    // value on L. True when converged.
    bool run(const ShiftedFactor& factor, const Eigen::MatrixXd& start, End end, Eigen::Index wanted, int solves,
             double tolerance, const std::function<bool(double)>& enough = {}) {
        const Eigen::Index n = basis_.rows(), capacity = basis_.cols();
        ProjectedInverse<const ShiftedFactor> op(factor, n);
        Eigen::Index size = 0, taken = 0;
        for (Eigen::Index j = 0; j < start.cols() && size < capacity; ++j) {
            next_ = start.col(j);
            next_.array() -= next_.mean();
            const double norm = next_.norm();
            orthogonalise_twice(basis_.leftCols(size), next_);
            const double rest = next_.norm();
            if (rest > 1e-10 * norm) basis_.col(size++) = next_ / rest;
        }
        if (size == 0) return false;
        wanted = std::min<Eigen::Index>(wanted, std::min(size, capacity / 2));
        h_.setZero();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
        for (int made = 0;;) {
            if (size == capacity && taken < size) restart(es, end, wanted, taken, size);
            // The image of the oldest vector not yet taken: its parts along
            // the basis are that vector's column of the projected matrix, and
            // what is left the next vector.
            if (taken < size) {
                op.perform_op(basis_.col(taken).data(), next_.data());
                ++made;
                const double image = next_.norm();
                Eigen::VectorXd c = Eigen::VectorXd::Zero(size);
                orthogonalise_twice(basis_.leftCols(size), next_, [&](const Eigen::VectorXd& part) { c += part; });
                h_.col(taken).head(size) = c;
                h_.row(taken).head(size) = c.transpose();
                const double rest = next_.norm();
                if (rest > 1e-12 * image && size < capacity) {
                    h_(size, taken) = h_(taken, size) = rest;
                    basis_.col(size++) = next_ / rest;
                }
                ++taken;
            }
            if (taken < wanted) continue;
            const auto projected = h_.topLeftCorner(taken, taken);
            es.compute(0.5 * (projected + projected.transpose()));
            if (es.info() != Eigen::Success) return false;
            // The residual of a Ritz pair (theta, y) of the vectors taken lies
            // along the ones not yet taken: |H(rest, taken) y|.
            bool converged = true;
            for (Eigen::Index i = 0; i < wanted; ++i) {
                const Eigen::Index k = at(end, i, taken);
                const double residual = (h_.block(taken, 0, size - taken, taken) * es.eigenvectors().col(k)).norm();
                converged = converged && residual <= tolerance * std::fabs(es.eigenvalues()[k]);
            }
            const double nu = es.eigenvalues()[at(end, 0, taken)];
            value_ = factor.shift() + 1.0 / nu;
            next_value_ = end == End::largest && taken > 1 && es.eigenvalues()[taken - 2] > 0.0
                              ? factor.shift() + 1.0 / es.eigenvalues()[taken - 2]
                              : INF;
            if (converged || made >= solves || (enough && enough(value_)) || taken == n - 1) {
                vectors_.resize(n, wanted);
                for (Eigen::Index i = 0; i < wanted; ++i)
                    vectors_.col(i) = basis_.leftCols(taken) * es.eigenvectors().col(at(end, i, taken));
                Eigen::VectorXd first = vectors_.col(0);
                return centre_and_normalise(first) && converged;
            }
        }
    }

    // The wanted Ritz vectors of the last run, the most extreme first.
    const Eigen::MatrixXd& vectors() const { return vectors_; }
    // The most extreme one, centred and of unit length.
    Eigen::VectorXd vector() const {
        Eigen::VectorXd x = vectors_.col(0);
        centre_and_normalise(x);
        return x;
    }
    // s + 1 / nu for the most extreme Ritz value nu: above lambda2 where the
    // shift lies below it; and at the largest end likewise s + 1 / nu for
    // the next Ritz value, above the next eigenvalue (INF where there is
    // none).
    double value() const { return value_; }
    double next_value() const { return next_value_; }

private:
    // The i-th Ritz pair from the wanted end, of `taken` ascending.
    static Eigen::Index at(End end, Eigen::Index i, Eigen::Index taken) {
        return end == End::largest ? taken - 1 - i : i;
    }

    // Keeps the Ritz vectors of the vectors taken nearest the wanted end,
    // and the vectors not yet taken, with their parts in the projected
    // matrix: the Ritz vectors' images lie along themselves and along those.
    void restart(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& es, End end, Eigen::Index wanted,
                 Eigen::Index& taken, Eigen::Index& size) {
        const Eigen::Index rest = size - taken;
        const Eigen::Index kept = std::min(std::max(wanted + LANCZOS_KEPT - 1, wanted), basis_.cols() - rest - 1);
        const auto projected = h_.topLeftCorner(taken, taken);
        es.compute(0.5 * (projected + projected.transpose()));
        Eigen::MatrixXd y(taken, kept);
        Eigen::VectorXd theta(kept);
        for (Eigen::Index i = 0; i < kept; ++i) {
            y.col(i) = es.eigenvectors().col(at(end, i, taken));
            theta[i] = es.eigenvalues()[at(end, i, taken)];
        }
        const Eigen::MatrixXd coupling = h_.block(taken, 0, rest, taken) * y;
        const Eigen::MatrixXd tail = basis_.middleCols(taken, rest);
        basis_.leftCols(kept) = (basis_.leftCols(taken) * y).eval();
        basis_.middleCols(kept, rest) = tail;
        h_.setZero();
        h_.diagonal().head(kept) = theta;
        h_.block(kept, 0, rest, kept) = coupling;
        h_.block(0, kept, kept, rest) = coupling.transpose();
        taken = kept;
        size = kept + rest;
    }

    Eigen::MatrixXd basis_, h_;
    Eigen::VectorXd next_;
    Eigen::MatrixXd vectors_;
    double value_ = INF, next_value_ = INF;
};

// The Ritz pairs of L on the span of the columns of `x`, each orthogonal to
// the constants: ascending values, unit vectors, and L times each (link by
// link, so that small values keep their precision).
struct RitzPairs {
    Eigen::VectorXd values;
    Eigen::MatrixXd vectors, images;
};

RitzPairs ritz_pairs_on_l(const SpMat& permuted, Eigen::MatrixXd x) {
    // The columns made orthonormal in place, by Gram-Schmidt twice: no more
    // than them, their images and one product are held at once, where a
    // Householder factor would hold as many again (tens of MiB on a cycle
    // of a million nodes). Columns that all but fall in with the others
    // (none, from the solves' Ritz vectors) are made orthonormal whole.
    x.rowwise() -= x.colwise().mean();
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        const double norm = x.col(j).norm();
        orthogonalise_twice(x.leftCols(j), x.col(j));
        const double rest = x.col(j).norm();
        if (!(rest > 1e-8 * norm)) {
            x = Eigen::HouseholderQR<Eigen::MatrixXd>(x).householderQ() * Eigen::MatrixXd::Identity(x.rows(), x.cols());
            break;
        }
        x.col(j) /= rest;
    }
    Eigen::MatrixXd lx = laplacian_times(permuted, x);
    const Eigen::MatrixXd projected = chunked_inner(x, lx);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(0.5 * (projected + projected.transpose()));
    x = (x * es.eigenvectors()).eval();
    lx = (lx * es.eigenvectors()).eval();
    return {es.eigenvalues(), std::move(x), std::move(lx)};
}

// A lower bound on lambda2 from Lehmann's theorem: when exactly k eigenvalues
// of L on the constants' complement lie below `beta` and the k Ritz pairs all
// lie below it too, the least of beta + 1 / mu over the eigenvalues mu of
// (X'(L - beta)X) y = mu (X'(L - beta)^2 X) y bounds the lowest of them,
// lambda2, from below; with k = 1 this is Temple's rho - r^2 / (beta - rho).
// NaN where the bound does not hold.
double lehmann_bound(const RitzPairs& pairs, double beta, Eigen::Index below_beta) {
    // With fewer pairs than eigenvalues below beta, the least value would
    // bound a higher one of them, not lambda2.
    const Eigen::Index k = pairs.values.size();
    if (k == 0 || k != below_beta || !(pairs.values.maxCoeff() < beta))
        return std::numeric_limits<double>::quiet_NaN();
    const Eigen::MatrixXd shifted = pairs.images - beta * pairs.vectors;
    const Eigen::MatrixXd m0 = Eigen::MatrixXd((pairs.values.array() - beta).matrix().asDiagonal());
    const Eigen::MatrixXd m1 = chunked_inner(shifted, shifted);
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(m0, 0.5 * (m1 + m1.transpose()), Eigen::EigenvaluesOnly);
    if (es.info() != Eigen::Success) return std::numeric_limits<double>::quiet_NaN();
    const double top = es.eigenvalues().maxCoeff();
    return top < 0.0 ? beta + 1.0 / top : std::numeric_limits<double>::quiet_NaN();
}

// What the counts and upper bounds have found of lambda2: it lies in
// (lo, hi], no eigenvalue of L but 0 lying below lo; `in` eigenvalues lie
// between lo and the least shift counted above it (-1 where none was), and
// as many up to `top`, so the next one lies above top.
struct Window {
    double lo;
    double hi;
    int in = -1;
    double top = -INF;

    double bottom() const { return std::max(lo, 0.0); }

    // A count of c eigenvalues in (0, s); -1 where none was had.
    void take(double s, int c) {
        if (c == 0) {
            lo = std::max(lo, s);
        } else if (c > 0 && (in < 0 || c < in)) {
            in = c;
            top = s;
            hi = std::min(hi, s);
        } else if (c == in) {
            top = std::max(top, s);
            hi = std::min(hi, s);
        }
    }
    // An upper bound on lambda2.
    void bound(double rho) { hi = std::min(hi, rho); }

    // Whether solves about lo single out the eigenvalues in the window: few
    // enough of them, or packed closer than the room above them, or all
    // within `margin` of each other, relative.
    bool settled(double margin) const {
        return in <= MOST_IN_WINDOW || top - bottom() >= SEPARATED * (hi - bottom()) || hi - bottom() <= margin * hi;
    }
};

}  // namespace

// Three stages. A rough estimate of lambda2 from a few solves about a small
// negative shift, or from guesses; where those solves converge already, a
// count just below their value holds it. Else a count at a shift beta just
// above that upper bound: where it finds lambda2 alone below beta, or with
// one other eigenvalue, the solves about beta single them out at once, and
// Lehmann's bound from beta holds the least of their Rayleigh quotients.
// Where more eigenvalues crowd below beta, a shift lo with no eigenvalue but
// 0 below it is brought up close to lambda2 by counts (bisecting a window
// that holds too many) and by the Ritz values of the solves about lo, until
// those solves single lambda2 out; a count just below the Rayleigh quotient
// of their vector, finding nothing there but 0, then holds it. Nothing here
// rests on a start vector: one blind to lambda2 converges to a larger
// eigenvalue, which that count turns down, and the solves start afresh
// closer to lambda2.
Fiedler fiedler_by_factor(const SpMat& permuted, double d_max, const StartVectors& starts, const Guesses& guesses,
                          const std::function<double()>& upper, double spare_bytes) {
    const Eigen::Index n = permuted.rows();
    const double scale = std::max(1.0, d_max);
    ShiftedFactor factor(permuted);
    PreciseCounts precise(permuted, factor.entries(), spare_bytes);
    InverseLanczos lanczos(n, std::min<Eigen::Index>(n - 1, LANCZOS_BASIS));
    uint64_t drawn = 0;
    int shifts = 0;
    // The eigenvalues of L in (0, s), with the factor left at s. Where a
    // pivot of the double factor lies within rounding of 0, s moves on by
    // `step` and tries again, and in the end the count is taken at the first
    // s in extended precision. -1 where no count could be had.
    const auto of_below = [](double s, int below) {
        if (s <= 0.0) return below == 0 ? 0 : -1;
        return below >= 1 ? below - 1 : -1;
    };
    const auto count = [&](double& s, double step) {
        const double first = s;
        for (int tries = 0; tries < NUDGES && shifts < MOST_SHIFTS; ++tries, ++shifts, s += step) {
            if (!factor.set_shift(s)) continue;
            const int c = of_below(s, factor.below());
            if (c >= 0) return c;
        }
        s = first;
        shifts += 2;
        const int c = of_below(s, precise.below(s));
        return c >= 0 && factor.set_shift(s) ? c : -1;
    };
    // How far below a value a count must find nothing but 0 to hold it:
    // ACCEPTED_ERROR, or what rounding of L (eps times its scale) leaves of a
    // count's place where lambda2 is smaller.
    const auto margin = [&](double rho) {
        return std::max(ACCEPTED_ERROR, std::numeric_limits<double>::epsilon() * 2.0 * d_max / rho);
    };

    // The vector nearest lambda2's so far, and the least upper bound on it.
    Eigen::VectorXd x;
    double best = INF;
    // What is known of lambda2, and whether the solves of the estimate
    // converged on it.
    Window window{-INF, INF};
    bool estimated = false;
    // Held as lambda2 where a count finds nothing but 0 below rho (1 -
    // margin): lo itself may lie that high already.
    const auto held = [&](double rho) {
        double s = rho * (1.0 - margin(rho));
        if (window.lo >= s) return true;
        const int c = count(s, -0.25 * margin(rho) * rho);
        window.take(s, c);
        return c == 0;
    };

    const Eigen::MatrixXd first_guess = guesses ? guesses(1) : Eigen::MatrixXd();
    if (first_guess.cols() > 0) {
        x = first_guess.col(0);
        if (centre_and_normalise(x)) best = rayleigh_quotient(permuted, x);
    }
    if (!(best < INF)) {
        // L + eps I is definite, and its factor stable whatever eps. An eps
        // well below lambda2 lets the first solves tell the lowest
        // eigenvalues apart, and often single lambda2 out at once; one far
        // above it (1e-8 against a long path's 1e-11) crowds them all at
        // 1 / eps. Their value, an upper bound on lambda2, then falls far
        // below eps, and they stop there and are made again from an eps below
        // the depths' bound, searched for only then.
        window.lo = -1e-8 * scale;
        if (!factor.set_shift(window.lo)) return {false, 0.0};
        const double crowded = upper ? FIRST_SOLVES_CROWDED * -window.lo : 0.0;
        estimated = lanczos.run(factor, starts(drawn++), End::largest, 1, ESTIMATE_SOLVES, SOLVED,
                                [&](double value) { return value < crowded; });
        x = lanczos.vector();
        best = std::min(lanczos.value(), rayleigh_quotient(permuted, x));
        if (upper && !(best >= crowded)) {
            const double closer = -FIRST_SHIFT_MARGIN * upper();
            if (closer > window.lo && closer < 0.0) {
                window.lo = closer;
                if (!factor.set_shift(window.lo)) return {false, 0.0};
            }
            estimated = lanczos.run(factor, x, End::largest, 1, ESTIMATE_SOLVES, SOLVED);
            x = lanczos.vector();
            best = std::min(lanczos.value(), rayleigh_quotient(permuted, x));
        }
    }
    if (!(best > 0.0 && best < INF)) best = 2.0 * scale;
    if (!(window.lo > -INF)) window.lo = -FIRST_SHIFT_MARGIN * best;
    if (x.size() == 0) x = starts(drawn++);
    window.bound(best);
    if (estimated) {
        const double rho = rayleigh_quotient(permuted, x);
        if (held(rho)) return {true, rho};
        if (window.in > 0) x = starts(drawn++);
    } else {
        const double beta = window.hi * (1.0 + FIRST_SHIFT_MARGIN);
        double at = beta;
        const int below_beta = count(at, 1e-3 * beta);
        window.take(at, below_beta);
        if (below_beta >= 1 && below_beta <= MOST_BELOW_BETA) {
            // A few eigenvalues below beta, lambda2 among them: the solves
            // about beta, from a block as wide as they are many (a single
            // start's Krylov space holds one copy of a repeated eigenvalue),
            // single them out as fast as beta lies close to them, and
            // Lehmann's bound from beta, with nothing else below it, holds
            // the least of their Ritz values on L: Temple's bound where
            // lambda2 lies alone below beta. The solves go on more tightly
            // where the bound falls short of ACCEPTED_ERROR, and a count
            // just below holds the value where rounding keeps it short
            // (lambda2 far below L's scale).
            Eigen::MatrixXd block(n, below_beta);
            block.col(0) = x;
            for (int j = 1; j < below_beta; ++j) block.col(j) = starts(drawn++);
            double tolerance = SOLVED, short_by = INF;
            for (int tighter = 0; tighter <= TIGHTER_SOLVES; ++tighter, tolerance *= 1e-2) {
                const bool converged = lanczos.run(factor, block, End::least, below_beta,
                                                   below_beta * SOLVES_PER_SHIFT, tolerance);
                block = lanczos.vectors();
                if (!converged) break;
                const RitzPairs pairs = ritz_pairs_on_l(permuted, block);
                x = pairs.vectors.col(0);
                const double rho = pairs.values[0];
                const double gap = rho - lehmann_bound(pairs, at, below_beta);
                if (gap <= ACCEPTED_ERROR * rho) return {true, rho};
                // Tighter solves help only while the bound closes in with
                // them; rounding stops it first where lambda2 is small.
                if (tighter == TIGHTER_SOLVES || !(gap < 0.1 * short_by)) {
                    if (held(rho)) return {true, rho};
                    break;
                }
                short_by = gap;
            }
            window.bound(rayleigh_quotient(permuted, x));
        } else if (below_beta > 1) {
            // Down from the least upper bound in growing steps: lambda2 is
            // near it, with a crowd of eigenvalues just above.
            for (int down = 0; down < 12; ++down) {
                const double step = down < 3 ? std::pow(10.0, -6 + 2 * down) : 1.0 - std::pow(0.5, down - 2);
                double s = window.hi * (1.0 - step);
                if (!(s > window.lo)) break;
                const int c = count(s, -1e-3 * (s - window.bottom()));
                window.take(s, c);
                if (c == 0) break;
            }
        }
    }

    bool missed = false;
    for (int runs = 0; runs < MOST_RUNS && shifts < MOST_SHIFTS && window.lo < window.hi;) {
        // A window holding too many eigenvalues, spread as widely as the room
        // above them, is narrowed by counts; and every solve runs with the
        // factor at lo: where a count left it elsewhere, one count halfway
        // up may find a shift closer to lambda2, and where it finds
        // eigenvalues below it instead, the factor goes back to lo (halving
        // on from above would take as many factors again where lambda2 lies
        // next to lo, as on a hub lacking spokes).
        const bool crowded = !window.settled(margin(window.hi));
        if (!crowded && missed && factor.shift() != window.lo && factor.set_shift(window.lo)) {
            missed = false;
            continue;
        }
        if (crowded || factor.shift() != window.lo) {
            double mid = 0.5 * (window.bottom() + window.hi);
            const int c = count(mid, 1e-3 * (window.hi - window.bottom()));
            window.take(mid, c);
            // No count near the middle: solve at lo as it is, or stop.
            if (c < 0 && (crowded || !factor.set_shift(window.lo))) break;
            missed = !crowded && c > 0;
            continue;
        }
        ++runs;
        const bool converged = lanczos.run(factor, x, End::largest, 1, SOLVES_PER_SHIFT, SOLVED);
        x = lanczos.vector();
        const double rho = rayleigh_quotient(permuted, x);
        best = std::min(best, rho);
        window.bound(best);
        if (converged) {
            if (held(rho)) return {true, rho};
            // The vector found a larger eigenvalue: a start blind to lambda2,
            // or the top of a crowd. Afresh, closer.
            x = starts(drawn++);
            continue;
        }
        // Too far below lambda2 for the solves to single it out: closer, to
        // a quarter of the way from lambda2's Ritz value down to the gap
        // below the next one, where that lies above lo.
        double s = lanczos.value() - 0.25 * (lanczos.next_value() - lanczos.value());
        if (!(s > window.lo && s < window.hi)) s = 0.5 * (window.bottom() + window.hi);
        window.take(s, count(s, 1e-3 * (window.hi - s)));
    }
    return {false, best};
}

}  // namespace tovrin::fiedler
