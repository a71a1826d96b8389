// The Fiedler value from sparse LDL^T factors of L - s I: counted, bracketed
// and bounded below by the factors' inertia.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Spectra/SymEigsSolver.h>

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

// Lanczos steps of the first estimate of the lowest eigenvalues, at most, and
// the relative change of its least value that ends them sooner.
constexpr int ESTIMATE_STEPS = 12;
constexpr double ESTIMATE_SETTLED = 2e-2;
// Eigenvalues below a shift that one eigen-solve takes on at once; a window
// holding more is narrowed by counts. A window narrowed to NARROW_WINDOW of
// its top takes up to MOST_BELOW_NARROW: lambda2 repeated more than
// MOST_BELOW times (copies of one graph on a hub) is not parted by counts,
// while a band of eigenvalues just above it (as on preferential-attachment
// graphs) is, and solves cheaper so.
constexpr int MOST_BELOW = 8;
constexpr int MOST_BELOW_NARROW = 16;
constexpr double NARROW_WINDOW = 1e-3;
// The first shift lies this far above the least upper bound on lambda2.
// Where the first solves find lambda2 below FIRST_SOLVES_CROWDED times their
// shift's distance from 0, they are made again from as far below an upper
// bound on it.
constexpr double FIRST_SHIFT_MARGIN = 1e-3;
constexpr double FIRST_SOLVES_CROWDED = 0.5;
// Shifts tried, and eigen-solves at one shift, before the route settles for
// what it has.
constexpr int MOST_SHIFTS = 80;
constexpr int MOST_SOLVES = 4;
// Vectors a block Krylov space below a shift keeps before it starts again
// from its Ritz vectors, and the restarts it makes; and what a new vector
// costs per node and vector of the basis besides its solve (orthogonalising
// twice, Rayleigh-Ritz and the Ritz vectors), in multiply-adds.
constexpr Eigen::Index BLOCK_BASIS = 36;
constexpr int BLOCK_RESTARTS = 6;
constexpr double BLOCK_BASIS_WORK = 8.0;
// Where the residuals of the solves at a shift reach rounding, Lehmann's bound
// lies this close to the value at worst on the smallest Fiedler values a
// double tells apart from 0 (a path of a million nodes), and the value is
// taken once it does.
constexpr double ROUNDED_ERROR = 1e-6;
// Counts tried further up for the shift Lehmann's bound is taken from, where
// lambda2 lies below FARTHER_BELOW times L's scale: above it, the residuals
// that rounding leaves meet ACCEPTED_ERROR from the first shift already.
constexpr int FARTHER_TRIES = 3;
constexpr double FARTHER_BELOW = 1e-7;
// A solve with the factor whose backward error exceeds this went through a
// pivot small enough to spoil the factor, and its count with it.
constexpr double STABLE_SOLVE = 1e-10;
// What rounding of a stable factor leaves of an eigenvalue count's place,
// relative to L's scale.
constexpr double COUNTED_ERROR = 1e-13;
// Restarts of the solve for the eigenvalue nearest above a shift: where the
// counts alone narrow lambda2 down, and where a crowd of eigenvalues just
// above lambda2 is first met (it is tried there once, cheaply).
constexpr int NEAREST_RESTARTS = 300;
constexpr int CROWD_RESTARTS = 6;
// The residual, relative to its value, that solve is taken to where the
// counts narrowed lambda2 down, and the least it is taken to anywhere.
constexpr double NEAREST_TOLERANCE = 1e-12;
// A least Ritz value that moved less than this multiple of ACCEPTED_ERROR in
// a step has nearly settled, and less than the second has settled.
constexpr double NEARLY_SETTLED = 1e3;
constexpr double SETTLED = 1e-2;

// The LDL^T factor of L - s I, L in the fill-reducing order, the pattern
// analysed once for every shift.
class ShiftedFactor {
public:
    ShiftedFactor(const SpMat& permuted, double d_max)
        : permuted_(permuted), norm_(2.0 * d_max), probe_(permuted.rows()) {
        factor_.analyzePattern(permuted);
        // Any right side with no structure of its own shows a spoilt factor.
        for (Eigen::Index i = 0; i < probe_.size(); ++i) probe_[i] = 1.0 + 0.5 * std::sin(static_cast<double>(i));
    }

    // False when a pivot is zero, or so small that the factor's solves are no
    // longer backward stable: its count of negative pivots could be wrong.
    // Below 0, L - s I is definite and its factor stable as it comes.
    bool set_shift(double s) {
        shift_ = s;
        factor_.setShift(-s);
        factor_.factorize(permuted_);
        if (factor_.info() != Eigen::Success) return false;
        if (s < 0.0) return true;
        const Eigen::VectorXd y = factor_.solve(probe_);
        const Eigen::VectorXd r = laplacian_times(permuted_, y) - s * y - probe_;
        const double scale = (norm_ + std::fabs(s)) * y.lpNorm<Eigen::Infinity>() + probe_.lpNorm<Eigen::Infinity>();
        return r.lpNorm<Eigen::Infinity>() <= STABLE_SOLVE * scale;
    }
    // Multiply-adds of one factorisation and of one solve with the factor,
    // from the factor's column counts (the pattern is the same at every
    // shift); after a first factorisation.
    double factorise_work() {
        count_work();
        return factorise_work_;
    }
    double solve_work() {
        count_work();
        return solve_work_;
    }
    // The eigenvalues of L below the shift, 0 among them: the negative pivots
    // (Sylvester's law of inertia).
    int below() const { return static_cast<int>((factor_.vectorD().array() < 0.0).count()); }
    double shift() const { return shift_; }
    void solve(const Eigen::VectorXd& b, Eigen::Map<Eigen::VectorXd>& x) const { x = factor_.solve(b); }

private:
    void count_work() {
        if (solve_work_ > 0.0) return;
        const auto& lower = factor_.matrixL().nestedExpression();
        solve_work_ = static_cast<double>(lower.rows());
        for (Eigen::Index j = 0; j < lower.outerSize(); ++j) {
            const double c = lower.outerIndexPtr()[j + 1] - lower.outerIndexPtr()[j];
            factorise_work_ += (c + 1.0) * (c + 1.0);
            solve_work_ += 2.0 * c;
        }
    }

    const SpMat& permuted_;
    const double norm_;  // no eigenvalue of L exceeds it
    Eigen::VectorXd probe_;
    double shift_ = 0.0;
    double factorise_work_ = 0.0, solve_work_ = 0.0;
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>> factor_;
};

// Vectors orthogonal to the constants and to each other, with their Rayleigh
// quotients on L ascending and their images under L: the Ritz pairs of L on
// the space they span.
struct RitzSpace {
    Eigen::MatrixXd vectors;
    Eigen::VectorXd values;
    Eigen::MatrixXd images;
};

// A lower bound on lambda2 from Lehmann's theorem: when exactly k eigenvalues
// of L on the constants' complement lie below `beta` and the k Ritz pairs of
// `space` all lie below it too, the least of beta + 1 / mu over the
// eigenvalues mu of (X'(L - beta)X) y = mu (X'(L - beta)^2 X) y bounds the
// lowest of them, lambda2, from below; with k = 1 this is Temple's
// rho - r^2 / (beta - rho). NaN when the bound does not hold.
double lehmann_bound(const RitzSpace& space, double beta) {
    const Eigen::Index k = space.vectors.cols();
    const Eigen::MatrixXd shifted = space.images - beta * space.vectors;
    const Eigen::MatrixXd m0 = Eigen::MatrixXd((space.values.array() - beta).matrix().asDiagonal());
    const Eigen::MatrixXd m1 = shifted.transpose() * shifted;
    Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(m0, m1, Eigen::EigenvaluesOnly);
    if (es.info() != Eigen::Success || k == 0) return std::numeric_limits<double>::quiet_NaN();
    const double top = es.eigenvalues().maxCoeff();
    if (!(top < 0.0)) return std::numeric_limits<double>::quiet_NaN();
    return beta + 1.0 / top;
}

// A few Lanczos steps on P (L - s I)^-1 P from `start`, s below lambda2 (the
// factor's shift): rough Ritz pairs of the lowest eigenvalues of L, enough to
// place a first shift, each value 1 / nu + s an upper bound on an eigenvalue.
// The steps stop once the least value settles, and after ESTIMATE_STEPS
// whatever it does: fixed in cost, the estimate cannot fail to converge as a
// restarted solver can on clustered spectra. They stop as well once the
// least value falls below `crowded`.
RitzSpace lowest_estimate(ShiftedFactor& factor, Eigen::Index n, const Eigen::VectorXd& start, double crowded = 0.0) {
    const Eigen::Index steps = std::min<Eigen::Index>(ESTIMATE_STEPS, n - 1);
    ProjectedInverse<ShiftedFactor> op(factor, n);
    Eigen::MatrixXd basis(n, steps);
    Eigen::VectorXd w(n), alpha(steps), beta(steps);
    basis.col(0) = start.normalized();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
    double last = 0.0;
    Eigen::Index size = 0;
    while (size < steps) {
        op.perform_op(basis.col(size).data(), w.data());
        const double image = w.norm();
        alpha[size] = basis.col(size).dot(w);
        orthogonalise_twice(basis.leftCols(size + 1), w);
        beta[size] = w.norm();
        ++size;
        es.computeFromTridiagonal(alpha.head(size), beta.head(size - 1), Eigen::ComputeEigenvectors);
        if (es.info() != Eigen::Success) return {};
        // The space closed (its Ritz pairs are exact), or the top value of the
        // inverse has settled to a few per cent.
        if (!(beta[size - 1] > 1e-12 * image) || size == steps) break;
        const double top = es.eigenvalues()[size - 1];
        if (size >= 3 && std::fabs(top - last) <= ESTIMATE_SETTLED * top) break;
        if (top > 0.0 && 1.0 / top + factor.shift() < crowded) break;
        last = top;
        basis.col(size) = w / beta[size - 1];
    }
    // Largest nu first: the lowest eigenvalues of L.
    RitzSpace out{Eigen::MatrixXd(n, size), Eigen::VectorXd(size), {}};
    Eigen::Index kept = 0;
    for (Eigen::Index j = size - 1; j >= 0; --j) {
        const double nu = es.eigenvalues()[j];
        if (!(nu > 0.0)) break;
        out.values[kept] = 1.0 / nu + factor.shift();
        out.vectors.col(kept++) = basis.leftCols(size) * es.eigenvectors().col(j);
    }
    out.values.conservativeResize(kept);
    out.vectors.conservativeResize(n, kept);
    return out;
}

// Whether a count just below `rho`, an upper bound on lambda2, finds no
// eigenvalue there but 0: lambda2 then lies within ACCEPTED_ERROR below rho.
// Only where that margin exceeds what rounding of L (eps times its scale)
// leaves of a count's place.
bool count_proves(ShiftedFactor& factor, double rho, double d_max) {
    if (!(ACCEPTED_ERROR * rho >= std::numeric_limits<double>::epsilon() * 2.0 * d_max)) return false;
    return factor.set_shift(rho * (1.0 - ACCEPTED_ERROR)) && factor.below() == 1;
}

// Ritz pairs of L below a shift with Lehmann's bound on the least of them
// (NaN when it does not hold).
struct BoundedPairs {
    RitzSpace space;
    double bound;
    // Whether a count proved the least value instead.
    bool counted = false;
};

// The k eigenpairs of L below the factor's shift beta, from block Krylov
// spaces of P (L - beta I)^-1 P started from the columns of `block` and as
// many fresh starts as it lacks independent columns (the `drawn`-th on): that
// operator magnifies them most, apart in sign from all the rest, and a block
// of k vectors holds every copy of a repeated eigenvalue, where a single
// vector's Krylov space holds one. The pairs are L's own Ritz pairs on the
// space, the lowest eigenvalues being L's extreme ones. The space grows a
// block at a time until Lehmann's bound, from `bound_shift` (beta, or a shift
// above it with as many eigenvalues below), meets ACCEPTED_ERROR, or a count
// just below the least value proves it, and starts again from its Ritz
// vectors when BLOCK_BASIS vectors are full; the last pairs and bound come
// back when the restarts run out.
BoundedPairs lowest_below_shift(const SpMat& permuted, ShiftedFactor& factor, double d_max, Eigen::Index k,
                                Eigen::MatrixXd block, const StartVectors& starts, uint64_t& drawn,
                                double& bound_shift, const std::function<double()>& farther) {
    const Eigen::Index n = permuted.rows();
    const double beta = factor.shift();
    ProjectedInverse<ShiftedFactor> op(factor, n);
    const Eigen::Index capacity = std::min(n - 1, std::max(BLOCK_BASIS, 3 * k));
    // The basis, L times it (link by link, so that small Ritz values keep
    // their precision) and the operator times it.
    Eigen::MatrixXd basis(n, capacity), images(n, capacity), inverse(n, capacity);
    BoundedPairs last{{}, std::numeric_limits<double>::quiet_NaN()};
    double settling = INF;
    int count_tries = 0;
    GrowingProjection projection(capacity);
    for (int restart = 0; restart <= BLOCK_RESTARTS; ++restart) {
        Eigen::Index size = 0;
        projection.clear();
        // Adds what of each column of w the basis lacks, but where almost
        // nothing is left. Against the basis so far all columns at once: a
        // pass over a basis of many long vectors costs as much as a product
        // with L (a hub lacking a thousand spokes).
        auto add = [&](Eigen::MatrixXd w) {
            w.rowwise() -= w.colwise().mean();
            const Eigen::VectorXd norms = w.colwise().norm();
            const Eigen::Index before = size;
            for (int twice = 0; twice < 2; ++twice) w -= basis.leftCols(before) * (basis.leftCols(before).transpose() * w);
            for (Eigen::Index j = 0; j < w.cols() && size < capacity; ++j) {
                Eigen::VectorXd v = w.col(j);
                orthogonalise_twice(basis.middleCols(before, size - before), v);
                const double rest = v.norm();
                if (!(rest > 1e-10 * norms[j])) continue;
                basis.col(size) = v / rest;
                images.col(size) = laplacian_times(permuted, basis.col(size));
                ++size;
            }
        };
        add(block);
        for (int tries = 0; size < k && tries < 4 * k; ++tries) add(starts(drawn++));
        Eigen::Index expanded = 0;
        while (size > expanded) {
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
            if (!projection.ritz(basis, images, size, es)) return last;
            if (size >= k && es.eigenvalues()[k - 1] < beta) {
                const Eigen::MatrixXd y = es.eigenvectors().leftCols(k);
                last.space = {basis.leftCols(size) * y, es.eigenvalues().head(k), images.leftCols(size) * y};
                last.bound = lehmann_bound(last.space, bound_shift);
                if (last.bound >= last.space.values[0] * (1.0 - ACCEPTED_ERROR)) return last;
                // The least value settles while the bound lags behind on the
                // others (a crowd just below beta): where a factorisation
                // costs less than the step, a count may prove it, once as it
                // comes near and once more as it settles.
                const double least = last.space.values[0];
                const double moved = std::fabs(least - settling);
                // Settled with the bound still short: the room up to beta is
                // too little for what rounding leaves of the residuals (a long
                // path), and a shift further up may hold the same pairs.
                if (farther && bound_shift == beta && moved <= SETTLED * ACCEPTED_ERROR * least) {
                    bound_shift = farther();
                    last.bound = lehmann_bound(last.space, bound_shift);
                    if (last.bound >= least * (1.0 - ACCEPTED_ERROR)) return last;
                }
                const double step_work = static_cast<double>(k) * (factor.solve_work() +
                                                                   BLOCK_BASIS_WORK * static_cast<double>(n * size));
                if (count_tries < 2 && 2.0 * factor.factorise_work() <= step_work &&
                    moved <= (count_tries == 0 ? NEARLY_SETTLED : SETTLED) * ACCEPTED_ERROR * least) {
                    ++count_tries;
                    if (count_proves(factor, least, d_max)) {
                        last.counted = true;
                        return last;
                    }
                    // Where rounding leaves no count to take, the factor is still at beta.
                    if (factor.shift() != beta && !factor.set_shift(beta)) return last;
                }
                settling = least;
            }
            if (size == capacity) break;
            // The next block: the operator's images of the newest.
            const Eigen::Index newest = expanded;
            for (; expanded < size; ++expanded) op.perform_op(basis.col(expanded).data(), inverse.col(expanded).data());
            add(inverse.middleCols(newest, expanded - newest));
        }
        if (last.space.vectors.cols() != k) return last;
        block = last.space.vectors;
    }
    return last;
}

// The residual, relative to its value theta, that the solve for the
// eigenvalue nearest above the factor's shift lo is taken to where a crowd is
// first met. With c_i the parts of the Ritz vector along L's eigenvectors and
// mu_i = 1 / (lambda_i - lo), its Rayleigh quotient on L is lo + 1 / theta
// plus sum c_i^2 (theta - mu_i)^2 (lambda_i - lo) / theta^2, at most 2 d_max
// times the relative residual squared; lo + 1 / theta lies above lambda2 by
// the Ritz value's own error, of the order of the same square times
// lambda2 - lo where lambda2 stands apart. Held to a tenth of ACCEPTED_ERROR
// of lo, the quotient lies well within what the count after it proves, and
// solves past that tell digits no count needs (a dozen of the 21 a hub
// lacking spokes took). Where the counts narrowed lambda2 down instead, the
// start may hold nothing of lambda2 but rounding, which only solves to
// NEAREST_TOLERANCE let grow past the eigenvalue next above it.
double crowd_tolerance(double lo, double d_max) {
    return std::max(NEAREST_TOLERANCE, std::sqrt(0.1 * ACCEPTED_ERROR * lo / (2.0 * d_max)));
}

// The largest eigenvalue of P (L - lo I)^-1 P, lo below lambda2 and the
// factor's shift: a vector for lambda2 however tight its cluster, as the
// shift comes close. Its Rayleigh quotient, or INF when the solver fails
// within `restarts` to reach `tolerance`.
double nearest_above(const SpMat& permuted, ShiftedFactor& factor, const Eigen::VectorXd& start,
                     int restarts = NEAREST_RESTARTS, double tolerance = NEAREST_TOLERANCE) {
    const Eigen::Index n = permuted.rows();
    ProjectedInverse<ShiftedFactor> op(factor, n);
    Spectra::SymEigsSolver<ProjectedInverse<ShiftedFactor>> eigen(op, 1, std::min<Eigen::Index>(n, 8));
    eigen.init(start.data());
    eigen.compute(Spectra::SortRule::LargestAlge, restarts, tolerance, Spectra::SortRule::LargestAlge);
    if (eigen.info() != Spectra::CompInfo::Successful) return INF;
    Eigen::VectorXd x = eigen.eigenvectors().col(0);
    return centre_and_normalise(x) ? rayleigh_quotient(permuted, x) : INF;
}

// Lehmann's bound from the factor's shift beta, just above the eigenvalues
// below it, is only as tight as their Ritz pairs' residuals squared over the
// little room left up to beta, which the rounding of the solves keeps far
// from ACCEPTED_ERROR where lambda2 is small (a long path). From a shift
// further up with as many eigenvalues below it, the same pairs bound lambda2
// far more tightly: halfway to `next`, an upper bound on the eigenvalue after
// them (twice beta where none is known), and closer while a count finds more
// below. That shift, or beta where none is found; the factor is left at beta.
double farther_shift(ShiftedFactor& factor, int below, double next) {
    const double beta = factor.shift();
    double t = next < INF ? next : 3.0 * beta;
    double found = beta;
    for (int tries = 0; tries < FARTHER_TRIES; ++tries) {
        t = 0.5 * (beta + t);
        if (factor.set_shift(t) && factor.below() - 1 == below) {
            found = t;
            break;
        }
    }
    // Counted at beta before, so stable there again.
    if (!factor.set_shift(beta)) return beta;
    return found;
}

}  // namespace

// Three stages. A rough estimate of the lowest eigenvalues from a few solves
// about a small negative shift. A shift beta with between 1 and MOST_BELOW
// eigenvalues of L below it, besides 0, found by counting: past the first
// clear gap in the estimate first, then between a shift with none below
// (lambda2 lies above it) and one with too many; where too many crowd just
// above a shift with none below, the solves about that shift may settle
// lambda2 at once. Then the eigenvalues below beta, from shift-and-invert
// about beta, and their lower bound by Lehmann's theorem: the value is taken
// once the least Ritz value, an upper bound, lies within ACCEPTED_ERROR of
// it, or of a count finding nothing below, or when the solves are as tight as
// rounding lets them be. Nothing here rests on a start vector: one that
// misses an eigenvalue below beta leaves fewer Ritz values below it than the
// count, and the next start is tried; an upper bound a count does not
// confirm is not taken.
Fiedler fiedler_by_factor(const SpMat& permuted, double d_max, const StartVectors& starts, const Guesses& guesses,
                          const std::function<double()>& upper) {
    const Eigen::Index n = permuted.rows();
    ShiftedFactor factor(permuted, d_max);
    const double scale = std::max(1.0, d_max);
    RitzSpace estimate;
    const Eigen::MatrixXd first_guess = guesses ? guesses(1) : Eigen::MatrixXd();
    const Eigen::VectorXd guess = first_guess.cols() > 0 ? Eigen::VectorXd(first_guess.col(0)) : Eigen::VectorXd();
    if (guess.size() == 0) {
        // L + eps I is definite, and its factor stable whatever eps. An eps
        // well below lambda2 lets the first solves tell the lowest
        // eigenvalues apart, where one far above it (1e-8 against a long
        // path's 1e-11) crowds them all at 1 / eps. Their least value, an
        // upper bound on lambda2, then falls far below eps, and they stop
        // there and are made again from an eps below the depths' bound,
        // searched for only then.
        double first_shift = -1e-8 * scale;
        factor.set_shift(first_shift);
        const double crowded = upper ? FIRST_SOLVES_CROWDED * -first_shift : 0.0;
        estimate = lowest_estimate(factor, n, starts(0), crowded);
        if (upper && !(estimate.values.size() > 0 && estimate.values[0] >= crowded)) {
            const double closer = -FIRST_SHIFT_MARGIN * upper();
            if (closer > first_shift && closer < 0.0) {
                first_shift = closer;
                factor.set_shift(first_shift);
            }
            estimate = lowest_estimate(factor, n, starts(0));
        }
    }
    const Eigen::Index found = estimate.values.size();
    // The least upper bound on lambda2 so far.
    const double best = guess.size() > 0 ? rayleigh_quotient(permuted, guess) : found > 0 ? estimate.values[0] : INF;
    // The first shift just past the least upper bound: lambda2 lies below it,
    // and the closer it lies, the faster the solves there single it out.
    double beta = best < INF ? best * (1.0 + FIRST_SHIFT_MARGIN) : scale;
    // lo: a shift with no eigenvalue but 0 below it, so lambda2 > lo; hi: one
    // with more than MOST_BELOW.
    double lo = 0.0, hi = INF;
    int below = 0;
    bool crowded = false, crowd_tried = false;
    for (int tries = 0, nudges = 0, down = 0; tries < MOST_SHIFTS && lo < hi; ++tries) {
        if (!factor.set_shift(beta)) {
            // Next to an eigenvalue, or an unlucky pivot: move a little, or
            // settle for the bracket so far.
            if (++nudges > 8) break;
            beta *= 1.0 + 1e-7 * nudges;
            continue;
        }
        below = factor.below() - 1;
        if (below >= 1 && below <= (hi < INF && hi - lo <= NARROW_WINDOW * hi ? MOST_BELOW_NARROW : MOST_BELOW)) break;
        if (below < 1)
            lo = beta;
        else
            hi = beta;
        crowded |= below > MOST_BELOW;
        below = 0;
        // A crowd of eigenvalues above lo, a shift below lambda2: hubs
        // lacking spokes have one mode per missing spoke, all within rounding
        // of each other, which no count parts. A few solves about lo give
        // lambda2's vector however tight the crowd, and one count proves its
        // value; tried once, before the counts narrow in on it.
        if (crowded && lo > 0.0 && hi < INF && !crowd_tried) {
            crowd_tried = true;
            if (factor.shift() == lo || (factor.set_shift(lo) && factor.below() == 1)) {
                const double rho = nearest_above(permuted, factor,
                                                 found > 0 ? Eigen::VectorXd(estimate.vectors.col(0)) : starts(1),
                                                 CROWD_RESTARTS, crowd_tolerance(lo, d_max));
                if (rho <= hi && count_proves(factor, rho, d_max)) return {true, rho};
            }
        }
        if (!(hi < INF)) {
            beta = std::max(2.0 * lo, best < INF ? best * (1.0 + 1e-6) : scale);
        } else if (lo == 0.0) {
            // Down from the least upper bound in growing steps: lambda2 is
            // near it, often with a crowd of eigenvalues just above.
            const double step = down < 3 ? std::pow(10.0, -6 + 2 * down) : 1.0 - std::pow(0.5, down - 2);
            beta = std::min(best, hi) * (1.0 - step);
            ++down;
        } else {
            beta = 0.5 * (lo + hi);
        }
        if (!(hi - lo > 1e-13 * hi)) break;
    }

    // A shift with lambda2 below it, when one is known.
    double above = below >= 1 ? beta : hi;
    if (below >= 1) {
        // The estimate's vectors for the eigenvalues below beta, or guesses;
        // fresh starts for the rest. The estimate's vectors share one
        // Krylov space and hold one direction of each cluster of nearly
        // equal eigenvalues only (a hub lacking spokes): beyond the first,
        // those whose values lie past beta add nothing the block needs.
        Eigen::Index kept = 0;
        while (kept < std::min<Eigen::Index>(below, found) && (kept == 0 || estimate.values[kept] < beta)) ++kept;
        Eigen::MatrixXd block = found > 0 ? Eigen::MatrixXd(estimate.vectors.leftCols(kept))
                                : guesses ? guesses(below)
                                          : Eigen::MatrixXd(n, 0);
        // Lehmann's bound is taken from beta first, and from a shift further
        // up only where lambda2 lies far below L's scale and the bound from
        // beta falls short once the values settle.
        double bound_shift = beta;
        std::function<double()> farther;
        if (beta < FARTHER_BELOW * scale)
            farther = [&] { return farther_shift(factor, below, found > below ? estimate.values[below] : INF); };
        uint64_t drawn = 1;
        for (int attempt = 0; attempt < MOST_SOLVES; ++attempt) {
            const BoundedPairs pairs =
                lowest_below_shift(permuted, factor, d_max, below, block, starts, drawn, bound_shift, farther);
            if (pairs.counted) return {true, pairs.space.values[0]};
            // Met, or as tight as rounding of the solves lets it be.
            if (pairs.space.values.size() > 0 && pairs.bound >= pairs.space.values[0] * (1.0 - ROUNDED_ERROR))
                return {true, pairs.space.values[0]};
            // A block that missed an eigenvalue below beta: fresh starts.
            block.resize(n, 0);
        }
    }
    // No window, no pairs found in it, or no factor stable near lambda2: the
    // counts alone, which no start vector sways, narrow lambda2 down between
    // lo and above, and a shift-and-invert just below it gives its vector
    // however tight its cluster. Either ends where rounding stops the counts.
    for (int tries = 0; tries < MOST_SHIFTS && above < INF && above - lo > 0.5 * ACCEPTED_ERROR * above; ++tries) {
        const double mid = 0.5 * (lo + above);
        if (!factor.set_shift(mid)) break;
        (factor.below() > 1 ? above : lo) = mid;
    }
    // Counts are good to rounding of the factors, about eps times L's scale.
    const bool counted = above < INF && above - lo <= std::max(ACCEPTED_ERROR * above, COUNTED_ERROR * scale);
    if (lo > 0.0 && factor.set_shift(lo) && factor.below() == 1) {
        const double rho = nearest_above(permuted, factor, found > 0 ? Eigen::VectorXd(estimate.vectors.col(0)) : starts(1));
        // An upper bound on lambda2, taken where the bracket holds it to the
        // accepted error, or where a count just below it finds no eigenvalue
        // but 0: a start blind to lambda2 would have given the next one.
        if (rho <= above * (1.0 + ACCEPTED_ERROR) &&
            (counted || (factor.set_shift(rho * (1.0 - ACCEPTED_ERROR)) && factor.below() == 1)))
            return {true, rho};
    }
    return {counted, lo > 0.0 ? 0.5 * (lo + above) : above};
}

}  // namespace tovrin::fiedler
