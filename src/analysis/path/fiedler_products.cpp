// The Fiedler value from matrix-vector products with the Laplacian alone.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
#include <Spectra/SymEigsSolver.h>

#include "analysis/path/fiedler.h"
#include "analysis/path/krylov_steps.h"
#include "core/constants.h"

namespace tovrin::fiedler {

namespace {

// The eigen-solve keeps a Krylov basis of this many vectors (more when it
// asks for more Ritz pairs). A pass still restarting after CRAWLING_RESTARTS
// is run again with a basis wider by KRYLOV_WIDENING, up to MOST_KRYLOV_BASIS:
// a crowd of eigenvalues just above lambda2 (a random geometric graph in 3-D)
// held one pass to 660 restarts of 20 vectors, while a wider basis costs
// every other graph more per product.
constexpr Eigen::Index KRYLOV_BASIS = 20;
constexpr Eigen::Index KRYLOV_WIDENING = 20;
constexpr Eigen::Index MOST_KRYLOV_BASIS = 60;
constexpr double CRAWLING_RESTARTS = 60.0;
// Ritz pairs the products ask for at first: the Fiedler pair and the next
// one, whose value bounds the gap to the next eigenvalue; and the most the
// preconditioned block takes on, for lambda2 repeated or crowded.
constexpr Eigen::Index PRODUCT_RITZ_PAIRS = 2;
constexpr Eigen::Index MOST_BLOCK_PAIRS = 16;
// The first pass stops at this residual relative to d_max + 1, enough to
// tell the pairs apart on most graphs; later passes go down step by step to
// what the bound asks for, but not below rounding of the products.
constexpr double FIRST_PASS_RESIDUAL = 1e-3;
constexpr double RESIDUAL_FLOOR = 1e-14;

// What a set of Ritz pairs of L says about lambda2: the Fiedler candidate
// (the smallest value), a bound on its error, whether a next eigenvalue
// stands clearly apart from it, and if so the residual norm at which the
// bound would meet ACCEPTED_ERROR.
struct RitzVerdict {
    double value;
    double error_bound;
    bool separated;
    double wanted_residual;
    double beta;  // the lower limit taken for the next eigenvalue (INF: none)
};

// The Fiedler pair (rho, r) judged against a lower limit beta for the next
// eigenvalue beyond its cluster and the cluster's spread, as below.
RitzVerdict judge_fiedler_pair(double rho, double r, double beta, double spread) {
    RitzVerdict v{rho, r, false, 0.0, beta};
    if (beta > rho) {
        const double gap = beta - rho;
        v.error_bound = std::min(v.error_bound, r * r / gap + spread);
        // Half the allowance for each part: the residual's and the spread's.
        v.separated = spread <= 0.5 * ACCEPTED_ERROR * rho;
        v.wanted_residual = std::sqrt(0.5 * ACCEPTED_ERROR * rho * gap);
    }
    return v;
}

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
// the cluster as residuals shrink. That no eigenvalue hides below the pairs
// rests on the start vector, drawn afresh for every graph.
RitzVerdict judge_ritz_pairs(const std::vector<double>& rho, const std::vector<double>& r) {
    double beta = INF, spread = 0.0;
    for (std::size_t j = 1; j < rho.size(); ++j) {
        if (rho[j] - r[j] <= rho[0] + r[0])
            spread = std::max(spread, rho[j] - rho[0]);
        else
            beta = std::min(beta, rho[j] - r[j]);
    }
    return judge_fiedler_pair(rho[0], r[0], beta, spread);
}

}  // namespace

// Gershgorin: no eigenvalue of L exceeds 2 d_max.
FiedlerByProducts::FiedlerByProducts(const SpMat& l, double d_max, const StartVectors& starts, bool preconditioned)
    : l_(l),
      shift_(2.0 * d_max + 1.0),
      starts_(starts),
      preconditioned_(preconditioned),
      start_(starts(0)),
      pairs_(PRODUCT_RITZ_PAIRS),
      krylov_basis_(KRYLOV_BASIS),
      residual_(FIRST_PASS_RESIDUAL * (d_max + 1.0)),
      floor_(RESIDUAL_FLOOR * shift_) {}

Fiedler FiedlerByProducts::run(double budget) {
    if (given_up_) return {false, 0.0};
    try {
        return preconditioned_ ? preconditioned_passes(budget) : passes(budget);
    } catch (const std::runtime_error&) {
    } catch (const std::logic_error&) {
    }
    given_up_ = true;
    return {false, 0.0};
}

// LOBPCG: the block X of Ritz vectors, its residuals R = LX - X Theta
// preconditioned by the degrees, W = D^-1 R, and the last step P span the
// space of the next Rayleigh-Ritz step on L. Every vector is kept orthogonal
// to the constants, and L times each is carried along, so that a step costs
// a product per column of W. The images carried drift from L X by rounding
// as steps add up: a verdict that would take the value is checked on vectors
// multiplied afresh.
Fiedler FiedlerByProducts::preconditioned_passes(double budget) {
    const Eigen::Index n = l_.rows();
    const double links = static_cast<double>(l_.nonZeros());
    const Eigen::VectorXd inverse_degree = l_.diagonal().cwiseInverse();
    // What a step's dense work costs, in products.
    const auto dense = [&](double columns) {
        return columns * static_cast<double>(n) / (links + PRODUCT_BASIS_WORK * static_cast<double>(n));
    };
    const auto products = [&](double columns) {
        return columns * links / (links + PRODUCT_BASIS_WORK * static_cast<double>(n));
    };
    Eigen::MatrixXd basis(n, 3 * pairs_), images(n, 3 * pairs_);
    Eigen::Index size = 0;
    // Appends what of v the basis lacks, and the same of L v, twice against
    // the basis to stay orthogonal to rounding; false when almost nothing is
    // left.
    const auto add = [&](Eigen::VectorXd v, Eigen::VectorXd lv) {
        const double norm = v.norm();
        orthogonalise_twice(basis.leftCols(size), v, [&](const Eigen::VectorXd& c) { lv -= images.leftCols(size) * c; });
        const double rest = v.norm();
        if (!(rest > 1e-10 * norm)) return false;
        basis.col(size) = v / rest;
        images.col(size) = lv / rest;
        ++size;
        return true;
    };
    const auto centred = [](Eigen::MatrixXd x) {
        x.rowwise() -= x.colwise().mean();
        return x;
    };
    // The first block: fresh starts, and their Ritz vectors.
    const auto restart = [&](Eigen::MatrixXd x) {
        size = 0;
        for (Eigen::Index j = 0; j < x.cols(); ++j) add(x.col(j), laplacian_times(l_, x.col(j)));
        spent_ += products(static_cast<double>(x.cols())) + dense(8.0 * pairs_ * pairs_);
        if (size < pairs_) throw std::runtime_error("the starts of the block are dependent");
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
        if (!rayleigh_ritz(basis.leftCols(size), images.leftCols(size), es))
            throw std::runtime_error("Rayleigh-Ritz failed");
        block_ = basis.leftCols(size) * es.eigenvectors().leftCols(pairs_);
        image_ = images.leftCols(size) * es.eigenvectors().leftCols(pairs_);
        step_.resize(n, 0);
        step_image_.resize(n, 0);
    };
    const double spent_before = spent_;
    if (block_.cols() != pairs_) {
        Eigen::MatrixXd x(n, pairs_);
        for (Eigen::Index j = 0; j < pairs_; ++j)
            x.col(j) = j < block_.cols() ? Eigen::VectorXd(block_.col(j)) : starts_(static_cast<uint64_t>(j));
        restart(x);
    }
    for (;;) {
        if (!(spent_ - spent_before < budget)) return {false, 0.0};
        // The block's Ritz values and residuals, as carried.
        const Eigen::VectorXd theta = (block_.array() * image_.array()).colwise().sum().transpose();
        const Eigen::MatrixXd residual = image_ - block_ * theta.asDiagonal();
        std::vector<double> rho(theta.data(), theta.data() + pairs_), r(static_cast<std::size_t>(pairs_));
        for (Eigen::Index j = 0; j < pairs_; ++j) r[static_cast<std::size_t>(j)] = residual.col(j).norm();
        RitzVerdict verdict = judge_ritz_pairs(rho, r);
        if (verdict.error_bound <= ACCEPTED_ERROR * verdict.value) {
            // Checked on L itself, link by link.
            image_ = laplacian_times(l_, block_);
            spent_ += products(static_cast<double>(pairs_));
            for (Eigen::Index j = 0; j < pairs_; ++j) {
                Eigen::VectorXd x = block_.col(j);
                if (!centre_and_normalise(x)) throw std::runtime_error("a Ritz vector lies along the constants");
                rho[static_cast<std::size_t>(j)] = rayleigh_quotient(l_, x);
                r[static_cast<std::size_t>(j)] = (laplacian_times(l_, x) - rho[static_cast<std::size_t>(j)] * x).norm();
            }
            spent_ += products(static_cast<double>(pairs_));
            verdict = judge_ritz_pairs(rho, r);
            if (verdict.error_bound <= ACCEPTED_ERROR * verdict.value) return {true, verdict.value};
            if (r[0] <= RESIDUAL_FLOOR * shift_) throw std::runtime_error("the bound asks for a residual below rounding");
        } else if (!(verdict.beta < INF) && *std::max_element(r.begin(), r.end()) <= 1e-3 * verdict.value &&
                   pairs_ + 2 <= MOST_BLOCK_PAIRS) {
            // Every pair is a copy of lambda2, or lies close above it: look
            // further up the spectrum with a larger block.
            pairs_ += 2;
            basis.resize(n, 3 * pairs_);
            images.resize(n, 3 * pairs_);
            Eigen::MatrixXd x(n, pairs_);
            x << block_, starts_(static_cast<uint64_t>(pairs_ - 2)), starts_(static_cast<uint64_t>(pairs_ - 1));
            restart(x);
            continue;
        }
        // The space of the step: the block, its preconditioned residuals and
        // the last step, with L times each.
        const Eigen::MatrixXd w = centred(inverse_degree.asDiagonal() * residual);
        const Eigen::MatrixXd lw = laplacian_times(l_, w);
        size = 0;
        for (Eigen::Index j = 0; j < pairs_; ++j) {
            basis.col(size) = block_.col(j);
            images.col(size++) = image_.col(j);
        }
        for (Eigen::Index j = 0; j < pairs_; ++j) add(w.col(j), lw.col(j));
        for (Eigen::Index j = 0; j < step_.cols(); ++j) add(step_.col(j), step_image_.col(j));
        const double columns = static_cast<double>(size);
        spent_ += products(static_cast<double>(pairs_)) + dense(4.0 * columns * columns + 8.0 * columns * pairs_);
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
        if (!rayleigh_ritz(basis.leftCols(size), images.leftCols(size), es))
            throw std::runtime_error("Rayleigh-Ritz failed");
        const Eigen::MatrixXd c = es.eigenvectors().leftCols(pairs_);
        block_ = basis.leftCols(size) * c;
        image_ = images.leftCols(size) * c;
        // The step: what the new block took from beyond the old one.
        step_ = basis.middleCols(pairs_, size - pairs_) * c.bottomRows(size - pairs_);
        step_image_ = images.middleCols(pairs_, size - pairs_) * c.bottomRows(size - pairs_);
    }
}

// Each pass stops when every pair it was asked for has a residual below one
// tolerance, and the next pair converges more slowly than the Fiedler pair: a
// pass is asked for the residual its pairs need to be told apart, and the
// Fiedler pair is then often well within what the bound wants. The next
// pass, started from every Ritz vector of the last, asks for what the bound
// still lacks. Gives up for good (by throwing) when the residual the bound
// asks for lies below rounding of the products, or the eigen-solver throws (a
// breakdown the Lanczos process cannot mend).
Fiedler FiedlerByProducts::passes(double budget) {
    const Eigen::Index n = l_.rows();
    ProjectedShiftedLaplacian op(l_, shift_);
    for (;;) {
        const Eigen::Index basis = std::min(n, std::max(krylov_basis_, 4 * pairs_));
        if (!(budget > basis)) return {false, 0.0};
        Spectra::SymEigsSolver<ProjectedShiftedLaplacian> solver(op, pairs_, basis);
        solver.init(start_.data());
        // The first run of the basis takes `basis` products, each restart
        // between (basis - pairs) / 2 and basis - pairs more, fewer as pairs
        // converge: the budget is held to within a factor of two.
        const double restarts = std::max(1.0, 2.0 * (budget - basis) / static_cast<double>(basis - pairs_));
        const bool widens = basis < n && krylov_basis_ < MOST_KRYLOV_BASIS && restarts > CRAWLING_RESTARTS;
        solver.compute(Spectra::SortRule::LargestAlge,
                       static_cast<Eigen::Index>(std::min(widens ? CRAWLING_RESTARTS : restarts, 1e9)),
                       residual_ / shift_, Spectra::SortRule::LargestAlge);
        budget -= static_cast<double>(solver.num_operations());
        spent_ += static_cast<double>(solver.num_operations());
        if (solver.info() != Spectra::CompInfo::Successful) {
            if (!widens) return {false, 0.0};
            krylov_basis_ += KRYLOV_WIDENING;
            continue;
        }
        const Eigen::MatrixXd ritz = solver.eigenvectors();
        std::vector<double> rho, r;
        for (Eigen::Index j = 0; j < ritz.cols(); ++j) {
            Eigen::VectorXd x = ritz.col(j);
            if (!centre_and_normalise(x)) throw std::runtime_error("a Ritz vector lies along the constants");
            rho.push_back(rayleigh_quotient(l_, x));
            r.push_back((laplacian_times(l_, x) - rho.back() * x).norm());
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
            // Every pair is a copy of lambda2, or lies close above it: look
            // further up the spectrum.
            pairs_ = std::min<Eigen::Index>(pairs_ + 2, n - 1);
            residual_ *= 0.1;
        }
        residual_ = std::max(residual_, floor_);
        start_ = ritz.rowwise().sum();
    }
}

}  // namespace tovrin::fiedler
