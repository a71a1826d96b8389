// The Fiedler value of a graph with few distinct eigenvalues, from a Krylov
// space that closes.

#include <cmath>
#include <vector>

#include <Eigen/Dense>

#include "analysis/path/fiedler.h"
#include "analysis/path/krylov_steps.h"

namespace tovrin::fiedler {

namespace {

// The multiplicities m_j of the distinct non-zero eigenvalues `lambda` of a
// connected graph's L, were they all of them: sum m_j lambda_j^p is the trace
// of L^p, which is n - 1, the sum of the degrees d and the sum of d^2 + d
// for p = 0, 1, 2. Up to two values are overdetermined by these and a third
// is fixed by them; false when they are not met by whole multiplicities of at
// least 1, as when an eigenvalue was missed.
bool accounts_for_traces(const std::vector<double>& lambda, const SpMat& l) {
    const auto k = static_cast<Eigen::Index>(lambda.size());
    if (k > 3) return true;
    double trace[3] = {static_cast<double>(l.rows() - 1), 0.0, 0.0};
    for (Eigen::Index i = 0; i < l.rows(); ++i) {
        const double d = l.coeff(i, i);
        trace[1] += d;
        trace[2] += d * d + d;
    }
    const double top = lambda.back();
    // Enough for the rounding of the Ritz values, far below the whole
    // eigenvalue a missed one takes from the sums.
    auto tolerance = [&](int p) { return 1e-9 * trace[0] * std::pow(top, p) + 1e-9; };
    Eigen::MatrixXd v(3, k);
    for (Eigen::Index j = 0; j < k; ++j) {
        v(0, j) = 1.0;
        v(1, j) = lambda[j];
        v(2, j) = lambda[j] * lambda[j];
    }
    const Eigen::Vector3d t(trace[0], trace[1], trace[2]);
    const Eigen::VectorXd m = v.topRows(k).fullPivLu().solve(t.head(k));
    for (Eigen::Index j = 0; j < k; ++j)
        if (!(std::fabs(m[j] - std::round(m[j])) <= 1e-3 && std::round(m[j]) >= 1.0)) return false;
    const Eigen::VectorXd sums = v * m;
    for (int p = 0; p < 3; ++p)
        if (!(std::fabs(sums[p] - t[p]) <= tolerance(p))) return false;
    return true;
}

}  // namespace

// The Krylov space of (c I - L) P from a start holds one direction per
// distinct eigenvalue the start touches, so on a graph with few distinct
// eigenvalues (complete, complete bipartite and multipartite graphs, stars)
// it closes within that many products, and its Ritz values are then the
// eigenvalues themselves. Spectra's restarts break down on such a space (the
// shifts they take are its eigenvalues, every one repeated), so these graphs
// are settled here. Up to two values found, the traces of L and L^2 tell
// whether any was missed; past that a second start must hold nothing but
// eigenvectors of the values found.
Fiedler fiedler_of_few_eigenvalues(const SpMat& l, double d_max, const StartVectors& starts) {
    const Eigen::Index n = l.rows();
    const double shift = 2.0 * d_max + 1.0;
    ProjectedShiftedLaplacian op(l, shift);
    const Eigen::Index capacity = std::min<Eigen::Index>(n - 1, FEW_EIGENVALUES + 1);
    Eigen::MatrixXd basis(n, capacity), image(n, capacity);
    Eigen::Index size = 0;
    basis.col(size++) = starts(0);
    // Closed once what a product adds is down to rounding, which eigenvalues
    // of c I - L close together magnify: a direction the space misses is
    // caught by the traces or the second start below.
    for (Eigen::Index k = 0;; ++k) {
        op.perform_op(basis.col(k).data(), image.col(k).data());
        Eigen::VectorXd rest = image.col(k);
        orthogonalise_twice(basis.leftCols(size), rest);
        const double closing = rest.norm();
        if (closing <= 1e-8 * image.col(k).norm()) break;
        if (size == capacity) return {false, 0.0};
        basis.col(size++) = rest / closing;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es;
    if (!rayleigh_ritz(basis.leftCols(size), image.leftCols(size), es)) return {false, 0.0};
    // The largest eigenvalue of c I - L belongs to lambda2.
    Eigen::VectorXd x = basis.leftCols(size) * es.eigenvectors().col(size - 1);
    if (!centre_and_normalise(x)) return {false, 0.0};
    const double rho = rayleigh_quotient(l, x);
    const double r = (laplacian_times(l, x) - rho * x).norm();
    // The values found, ascending, the Fiedler value first as the Rayleigh
    // quotient gives it; each is one direction of the closed space.
    std::vector<double> lambda{rho};
    for (Eigen::Index j = size - 2; j >= 0; --j) lambda.push_back(shift - es.eigenvalues()[j]);
    if (size > 2) {
        // Every product with (c I - L - mu I) over the values mu found leaves
        // nothing of the second start's new part unless it holds an
        // eigenvector of another eigenvalue.
        Eigen::VectorXd w = starts(1), next(n);
        orthogonalise_twice(basis.leftCols(size), w);
        double scale = w.norm();
        for (const double value : lambda) {
            op.perform_op(w.data(), next.data());
            w = next - (shift - value) * w;
            scale *= shift;
        }
        if (!(w.norm() <= 1e-10 * scale)) return {false, 0.0};
    }
    if (!accounts_for_traces(lambda, l)) return {false, 0.0};
    // Two distinct eigenvalues lambda < mu close enough for the space to
    // close on them as one give a Ritz vector a u + b v, with b^2 + a^2 = 1,
    // and rho = lambda + b^2 (mu - lambda): neither the traces (off by a^2
    // b^2 (mu - lambda)^2) nor a second start (left with (mu - lambda) of its
    // own part) would tell. That vector's residual on L is |ab| (mu -
    // lambda), so a residual within ACCEPTED_ERROR of rho keeps rho - lambda
    // = |b / a| r within it too wherever the start holds as much of lambda's
    // eigenvector as of mu's; and where no eigenvalue was missed, the same
    // residual bounds the value's error, and Kato-Temple's bound from the next
    // value found, r^2 / (lambda_next - rho), far more closely. The residual
    // is taken on L itself, on the value's own scale; the norm the space
    // closed on says less of the value (a clique of 30 with two pendant nodes
    // on each closed on 1e-10 to 1.4e-8 against a value of 0.94, its Ritz
    // vector's residual 2e-11 to 6e-11).
    if (!(r <= ACCEPTED_ERROR * rho)) return {false, 0.0};
    return {true, rho};
}

}  // namespace tovrin::fiedler
