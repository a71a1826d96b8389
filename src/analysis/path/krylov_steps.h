#pragma once
// The steps the Krylov routes to the Fiedler value share: products with
// (c I - L) P, orthogonalising against a basis, and Rayleigh-Ritz on it.

#include <algorithm>

#include <Eigen/Dense>

#include "analysis/path/spectral_matrices.h"

namespace tovrin::fiedler {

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

// Takes from v its part along the orthonormal columns of `basis`, twice,
// which keeps a basis orthogonal to rounding; `taken(c)` is called with the
// coefficients of each pass, so that the same can be taken from an image of v.
template <typename Taken>
void orthogonalise_twice(const Eigen::Ref<const Eigen::MatrixXd>& basis, Eigen::Ref<Eigen::VectorXd> v, Taken taken) {
    for (int twice = 0; twice < 2; ++twice) {
        const Eigen::VectorXd c = basis.transpose() * v;
        v -= basis * c;
        taken(c);
    }
}

inline void orthogonalise_twice(const Eigen::Ref<const Eigen::MatrixXd>& basis, Eigen::Ref<Eigen::VectorXd> v) {
    orthogonalise_twice(basis, v, [](const Eigen::VectorXd&) {});
}

// Rayleigh-Ritz on the orthonormal columns of `basis`, `images` being an
// operator times them: the eigenpairs of the projected matrix, symmetrised
// against rounding, ascending. False when the dense solver fails.
inline bool rayleigh_ritz(const Eigen::Ref<const Eigen::MatrixXd>& basis, const Eigen::Ref<const Eigen::MatrixXd>& images,
                          Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& es) {
    const Eigen::MatrixXd h = basis.transpose() * images;
    es.compute(0.5 * (h + h.transpose()));
    return es.info() == Eigen::Success;
}

// a' b summed over rows in chunks, the chunks' sums added last: each entry
// then keeps its relative precision over a million rows, as the Ritz values
// of a long path need (summed row after row, as a product with one column
// may be, its rounding grows with the rows).
inline Eigen::MatrixXd chunked_inner(const Eigen::Ref<const Eigen::MatrixXd>& a,
                                     const Eigen::Ref<const Eigen::MatrixXd>& b) {
    constexpr Eigen::Index CHUNK = 512;
    Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(a.cols(), b.cols());
    for (Eigen::Index row = 0; row < a.rows(); row += CHUNK) {
        const Eigen::Index rows = std::min(CHUNK, a.rows() - row);
        sum.noalias() += a.middleRows(row, rows).transpose() * b.middleRows(row, rows);
    }
    return sum;
}

// Rayleigh-Ritz on a basis that grows by columns: the projected matrix is
// kept, and only its rows and columns for the new columns are formed, which
// spares a pass over the whole basis at each step.
class GrowingProjection {
public:
    explicit GrowingProjection(Eigen::Index capacity) : h_(capacity, capacity) {}

    // The basis is now `size` columns long, `images` the operator times them;
    // the columns from `known_` on are new. Empties the projection where
    // `size` is below what it holds (a restart).
    bool ritz(const Eigen::Ref<const Eigen::MatrixXd>& basis, const Eigen::Ref<const Eigen::MatrixXd>& images,
              Eigen::Index size, Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>& es) {
        if (size < known_) known_ = 0;
        const Eigen::Index fresh = size - known_;
        h_.block(0, known_, size, fresh) = chunked_inner(basis.leftCols(size), images.middleCols(known_, fresh));
        h_.block(known_, 0, fresh, known_) = chunked_inner(basis.middleCols(known_, fresh), images.leftCols(known_));
        known_ = size;
        const auto h = h_.topLeftCorner(size, size);
        es.compute(0.5 * (h + h.transpose()));
        return es.info() == Eigen::Success;
    }

    void clear() { known_ = 0; }

private:
    Eigen::MatrixXd h_;
    Eigen::Index known_ = 0;
};

}  // namespace tovrin::fiedler
