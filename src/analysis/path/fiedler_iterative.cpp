// The Fiedler value from shift-and-invert solves with preconditioned
// conjugate gradients.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <Eigen/IterativeLinearSolvers>
#include <Spectra/SymEigsSolver.h>

#include "analysis/path/fiedler.h"
#include "analysis/path/projected_inverse.h"

namespace tovrin::fiedler {

namespace {

// Each solve of L + eps I is taken to this residual, relative to the right
// side: the operator is then exact to the eigen-solve's tolerance.
constexpr double ITERATIVE_SOLVE_TOLERANCE = 1e-12;
// The eigen-solve keeps a Krylov basis of this many vectors (the Fiedler
// value stands well apart after the inversion, and a small basis spares
// orthogonalising long vectors), and must converge within this many restarts
// before a smaller shift is tried.
constexpr Eigen::Index SHIFT_INVERT_BASIS = 10;
constexpr Eigen::Index SHIFT_INVERT_RESTARTS = 1000;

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

// The Fiedler value from a shift-and-invert eigen-solve with `solver` set up
// for L + eps I in the permuted order. The value is the Rayleigh quotient of
// the Fiedler vector on L itself: 1 / nu - eps would lose to cancellation what
// eps is larger than lambda2.
Fiedler shift_invert_fiedler(const SpMat& permuted, ShiftedIterativeSolver& solver, const Eigen::VectorXd& start) {
    const Eigen::Index n = permuted.rows();
    ProjectedInverse<ShiftedIterativeSolver> op(solver, n);
    Spectra::SymEigsSolver<ProjectedInverse<ShiftedIterativeSolver>> eigen(op, 1, std::min(n, SHIFT_INVERT_BASIS));
    eigen.init(start.data());
    eigen.compute(Spectra::SortRule::LargestAlge, SHIFT_INVERT_RESTARTS, 1e-10, Spectra::SortRule::LargestAlge);
    if (eigen.info() != Spectra::CompInfo::Successful || !(eigen.eigenvalues()[0] > 0.0)) return {false, 0.0};
    Eigen::VectorXd x = eigen.eigenvectors().col(0);
    if (!centre_and_normalise(x)) return {false, 0.0};
    return {true, rayleigh_quotient(permuted, x)};
}

}  // namespace

// The shift eps only keeps L + eps I definite; the projection removes the
// zero eigenvalue. Far above lambda2 and lambda3 it would crowd
// 1 / (lambda2 + eps) against the next eigenvalue and the solver would crawl:
// when it does not converge, solve again with a smaller shift.
Fiedler fiedler_by_iterative_solves(const SpMat& permuted, double d_max, const StartVectors& starts,
                                    double budget, double& spent) {
    ShiftedIterativeSolver solver(permuted, budget);
    const Eigen::VectorXd start = starts(0);
    Fiedler f{false, 0.0};
    try {
        const double scale = std::max(1.0, d_max);
        const double eps_floor = 1e-15 * scale * static_cast<double>(permuted.rows());
        for (double eps = 1e-8 * scale;; eps = std::max(eps_floor, eps / 1000.0)) {
            solver.set_shift(eps);
            f = shift_invert_fiedler(permuted, solver, start);
            if (f.converged || !(eps > eps_floor)) break;
        }
    } catch (const std::runtime_error&) {
    } catch (const std::logic_error&) {
    }
    spent += budget - solver.budget_left();
    return f;
}

}  // namespace tovrin::fiedler
