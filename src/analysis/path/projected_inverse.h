#pragma once
// The operator of shift-and-invert eigen-solves on a Laplacian.

#include <Eigen/Core>

namespace tovrin::fiedler {

// y = P (L - s I)^-1 P x with P the projection orthogonal to the constant
// vector, `Solver` solving with L - s I: on that subspace the eigenvalues are
// 1 / (lambda - s) over the eigenvalues lambda of L but its 0, so the zero
// eigenvalue never gets in the way of the one sought, whichever side of the
// shift it lies on.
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

}  // namespace tovrin::fiedler
