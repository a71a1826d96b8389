#pragma once
// The routes to the Fiedler value of a connected Laplacian above the dense
// size, each in its own file; fiedler_value() chooses between them, and
// fiedler_of_join() takes a join apart first.

#include <functional>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "analysis/path/spectral_matrices.h"

namespace tovrin::fiedler {

struct Fiedler {
    bool converged;
    double value;
};

// A value is taken once a bound on its relative error is this small.
inline constexpr double ACCEPTED_ERROR = 1e-10;

// One product with L costs the Laplacian's entries plus about this much per
// node for keeping a Krylov basis orthogonal.
inline constexpr double PRODUCT_BASIS_WORK = 24.0;

// Vectors of the node count's length that the factor route holds at once
// beside its factors, at most.
inline constexpr double FACTOR_ROUTE_VECTORS = 18.0;

// Distinct eigenvalues of L, besides 0, that a graph may have and still be
// settled by fiedler_of_few_eigenvalues.
inline constexpr int FEW_EIGENVALUES = 4;

// On a graph with at most FEW_EIGENVALUES distinct non-zero eigenvalues the
// Krylov space of a start closes within a few products and its Ritz values
// are the eigenvalues themselves. Not converged when the space does not
// close, when the values found do not account for the traces of L and L^2 or
// a second start holds more, or when the residual on L of the Fiedler Ritz
// vector exceeds ACCEPTED_ERROR times its value.
Fiedler fiedler_of_few_eigenvalues(const SpMat& l, double d_max, const StartVectors& starts);

// The Fiedler value from matrix-vector products with L alone, in passes of a
// restarted Lanczos solver: run() gives up when its budget of products runs
// out (the passes done so far stay, and the next run() goes on from them),
// and for good when it cannot make progress. On a graph whose degrees differ
// widely (hubs), a block iteration preconditioned by the degrees takes the
// passes' place: the largest eigenvalues, which follow the largest degrees,
// then no longer set the pace.
class FiedlerByProducts {
public:
    FiedlerByProducts(const SpMat& l, double d_max, const StartVectors& starts, bool preconditioned);

    Fiedler run(double budget);
    // Products spent so far, with the dense work beside them counted as
    // products too.
    double spent() const { return spent_; }

private:
    Fiedler passes(double budget);
    Fiedler preconditioned_passes(double budget);

    const SpMat& l_;
    const double shift_;
    const StartVectors& starts_;
    const bool preconditioned_;
    Eigen::VectorXd start_;
    Eigen::Index pairs_;
    Eigen::Index krylov_basis_;
    double residual_;
    const double floor_;
    double spent_ = 0.0;
    bool given_up_ = false;
    // The preconditioned iteration's block, L times it, and its last step.
    Eigen::MatrixXd block_, image_, step_, step_image_;
};

// What a sparse LDL^T factor of L would cost in the fill-reducing order,
// counted from the elimination tree alone; the order is computed when first
// needed.
class FactorForecast {
public:
    explicit FactorForecast(const SpMat& l) : l_(l) {}

    // Multiply-adds of the factorisations and solves of the factor route,
    // counted until they pass `cap` or the count ends.
    double work_up_to(double cap);
    // Whether the factor holds at most `most` entries below its diagonal,
    // counted only as far as it takes to know.
    bool entries_within(double most);
    // Work counted so far: a lower bound on what the factor route would cost.
    double work_counted() const { return work(); }
    // Entries below the factor's diagonal counted so far.
    double entries() const { return entries_; }
    // The lower triangle of L in the fill-reducing order, each column sorted,
    // and a vector of node values in that order.
    SpMat permuted_lower();
    Eigen::VectorXd permuted(const Eigen::VectorXd& x);
    // Whether one factorisation costs as much as many solves with the
    // factor, as far as the count went.
    bool factor_heavy() const;

private:
    using Permutation = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;
    void order();
    // Counts columns until the work passes `work_cap`, the entries pass
    // `entries_cap`, or the count ends.
    void count_while(double work_cap, double entries_cap);
    double work() const;

    const SpMat& l_;
    bool ordered_ = false;
    Permutation order_;  // order_.indices()[k] is the node eliminated k-th
    std::vector<int> position_, parent_, mark_, column_;
    int next_ = 0;
    double factor_work_ = 0.0, entries_ = 0.0;
};

// The Fiedler value from shift-and-invert solves with conjugate gradients,
// `permuted` as FactorForecast::permuted_lower gives it. Not converged when
// the work, counted in multiply-adds, runs past `budget`; the work done is
// added to `spent`.
Fiedler fiedler_by_iterative_solves(const SpMat& permuted, double d_max, const StartVectors& starts,
                                    double budget, double& spent);

// The Fiedler value of a connected graph's Laplacian `l` above the dense
// size, by whichever route fits the graph, the Krylov solvers started from
// `starts`.
double fiedler_value(const SpMat& l, const StartVectors& starts);

// The Fiedler value of a connected Laplacian, however found.
using ConnectedFiedler = std::function<double(const SpMat&)>;

// The Fiedler value of a connected graph's Laplacian `l`, taken apart where
// the graph is a join of others, each of which `lambda2` is asked for only
// where it is connected; `lambda2` of `l` itself where it is no join.
double fiedler_of_join(const SpMat& l, const ConnectedFiedler& lambda2);

// Vectors near the lowest eigenvectors of L, in the order of the factor's
// matrix, each orthogonal to the constants: guesses(k) gives k of them.
using Guesses = std::function<Eigen::MatrixXd(int)>;

// The Fiedler value from sparse LDL^T factors of L - s I, `permuted` as
// FactorForecast::permuted_lower gives it: the Rayleigh quotient of a
// shift-and-invert vector, held as lambda2's by eigenvalue counts. The number
// of negative pivots of such a factor is the number of eigenvalues of L below
// s (Sylvester's law of inertia), so a count just below the value finding
// nothing but 0, or one above it finding lambda2 with at most one other
// eigenvalue (with Lehmann's bound from there), holds it whatever the start
// vectors: only rounding of the factors limits it. The first shift is placed
// by the Rayleigh quotient of the first of `guesses` where they are given,
// else by a few solves with a first factor shifted a little below 0, and again
// a fraction of `upper()`, an upper bound on lambda2, below it where those
// solves find lambda2 far below their shift. Counts that rounding of the
// double factor leaves unsettled are taken in extended precision where that
// factor fits in `spare_bytes`. Not converged where no count could hold the
// value.
Fiedler fiedler_by_factor(const SpMat& permuted, double d_max, const StartVectors& starts, const Guesses& guesses,
                          const std::function<double()>& upper = {},
                          double spare_bytes = std::numeric_limits<double>::infinity());

}  // namespace tovrin::fiedler
