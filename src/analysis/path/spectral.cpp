#include "analysis/path/spectral.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>

#include "analysis/path/spectral_matrices.h"
#include "core/constants.h"
#include "core/random.h"

namespace tovrin {

namespace {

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
    std::vector<Eigen::Triplet<double, int>> entries;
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
