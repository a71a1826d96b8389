// The routes to the Fiedler value that count eigenvalues, or check the
// traces, under start vectors chosen against them: starts with nothing at all
// in lambda2's eigenspace must not make them give the next eigenvalue.

#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "analysis/path/fiedler.h"
#include "laplacian_of_links.h"

using namespace tovrin;
using namespace tovrin::fiedler;

namespace {

using testing::Links;
using testing::laplacian;

// Random starts from which every vector of `blind` is projected out, in the
// node order of the matrix they are used with.
StartVectors blind_to(Eigen::MatrixXd blind) {
    blind.rowwise() -= blind.colwise().mean();
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(blind).householderQ() *
                              Eigen::MatrixXd::Identity(blind.rows(), blind.cols());
    return [q](uint64_t k) {
        std::mt19937_64 rng(k + 7);
        Eigen::VectorXd x(q.rows());
        for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = std::uniform_real_distribution<double>(-0.5, 0.5)(rng);
        x.array() -= x.mean();
        for (int twice = 0; twice < 2; ++twice) x -= q * (q.transpose() * x);
        return Eigen::VectorXd(x.normalized());
    };
}

struct Case {
    const char* name;
    int n;
    Links links;
    Eigen::MatrixXd eigenspace;  // lambda2's, in node order
    double fiedler;
};

Case path(int n) {
    Case c{"path", n, {}, Eigen::MatrixXd(n, 1), 4.0 * std::pow(std::sin(M_PI / (2.0 * n)), 2)};
    for (int i = 0; i + 1 < n; ++i) c.links.emplace_back(i, i + 1);
    for (int i = 0; i < n; ++i) c.eigenspace(i, 0) = std::cos(M_PI * (i + 0.5) / n);
    return c;
}

// A hub joined to every node of a cycle: lambda2 = lambda3, the cycle's
// lowest pair of modes shifted by 1.
Case wheel(int n) {
    const int m = n - 1;
    Case c{"wheel", n, {}, Eigen::MatrixXd::Zero(n, 2), 1.0 + 4.0 * std::pow(std::sin(M_PI / m), 2)};
    for (int i = 0; i < m; ++i) {
        c.links.emplace_back(0, 1 + i);
        c.links.emplace_back(1 + i, 1 + (i + 1) % m);
        c.eigenspace(1 + i, 0) = std::cos(2.0 * M_PI * i / m);
        c.eigenspace(1 + i, 1) = std::sin(2.0 * M_PI * i / m);
    }
    return c;
}

// The complete graph less the link {a, b}: lambda2 = n - 2, once, along
// e_a - e_b.
Case complete_less_one(int n, int a, int b) {
    Case c{"complete graph less one link", n, {}, Eigen::MatrixXd::Zero(n, 1), n - 2.0};
    for (int u = 0; u < n; ++u)
        for (int v = u + 1; v < n; ++v)
            if (!(u == a && v == b)) c.links.emplace_back(u, v);
    c.eigenspace(a, 0) = 1.0;
    c.eigenspace(b, 0) = -1.0;
    return c;
}

// Two cliques of m nodes sharing node 0: lambda2 = 1, once, one blade
// against the other.
Case windmill(int m) {
    const int n = 2 * m - 1;
    Case c{"windmill", n, {}, Eigen::MatrixXd::Zero(n, 1), 1.0};
    for (int blade = 0; blade < 2; ++blade) {
        std::vector<int> nodes{0};
        for (int i = 1; i < m; ++i) nodes.push_back(blade * (m - 1) + i);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            for (std::size_t j = i + 1; j < nodes.size(); ++j) c.links.emplace_back(nodes[i], nodes[j]);
        for (std::size_t i = 1; i < nodes.size(); ++i) c.eigenspace(nodes[i], 0) = blade ? 1.0 : -1.0;
    }
    return c;
}

// Two hubs, not linked to each other, each joined to every node of a path:
// lambda2 is 2 plus the path's, among its other modes shifted by 2, so close
// together against degrees of m that factors of L - s I near them are not
// stable enough to count by.
Case unlinked_hubs_over_path(int m) {
    Case c{"two unlinked hubs over a path", m + 2, {}, Eigen::MatrixXd::Zero(m + 2, 1),
           2.0 + 4.0 * std::pow(std::sin(M_PI / (2.0 * m)), 2)};
    for (int i = 0; i < m; ++i) {
        c.links.emplace_back(0, 2 + i);
        c.links.emplace_back(1, 2 + i);
        if (i + 1 < m) c.links.emplace_back(2 + i, 3 + i);
        c.eigenspace(2 + i, 0) = std::cos(M_PI * (i + 0.5) / m);
    }
    return c;
}

}  // namespace

TEST_CASE("the factor route calls a value converged only when it has it") {
    const Case c = unlinked_hubs_over_path(100000);
    const SpMat l = laplacian(c.n, c.links);
    FactorForecast forecast(l);
    const Fiedler f = fiedler_by_factor(forecast.permuted_lower(), l.diagonal().maxCoeff(), blind_to(Eigen::MatrixXd(c.n, 0)),
                                        Guesses());
    CHECK((!f.converged || std::fabs(f.value - c.fiedler) <= 1e-9 * c.fiedler));
}

TEST_CASE("the factor route finds lambda2 from starts blind to it") {
    for (const Case& c : {path(3000), wheel(2000), complete_less_one(150, 17, 93), windmill(80)}) {
        CAPTURE(c.name);
        const SpMat l = laplacian(c.n, c.links);
        double d_max = l.diagonal().maxCoeff();
        FactorForecast forecast(l);
        const SpMat permuted = forecast.permuted_lower();
        Eigen::MatrixXd blind(c.n, c.eigenspace.cols());
        for (Eigen::Index j = 0; j < blind.cols(); ++j) blind.col(j) = forecast.permuted(c.eigenspace.col(j));
        const Fiedler f = fiedler_by_factor(permuted, d_max, blind_to(blind), Guesses());
        CHECK(f.converged);
        CHECK(std::fabs(f.value - c.fiedler) <= 1e-9 * c.fiedler);
    }
}

TEST_CASE("the traces turn down a closed space that missed lambda2") {
    for (const Case& c : {complete_less_one(150, 17, 93), windmill(80)}) {
        CAPTURE(c.name);
        const SpMat l = laplacian(c.n, c.links);
        const Fiedler f = fiedler_of_few_eigenvalues(l, l.diagonal().maxCoeff(), blind_to(c.eigenspace));
        CHECK((!f.converged || std::fabs(f.value - c.fiedler) <= 1e-9 * c.fiedler));
        // Starts that see it are taken.
        const Fiedler seen = fiedler_of_few_eigenvalues(l, l.diagonal().maxCoeff(), graph_start_vectors(l));
        CHECK(seen.converged);
        CHECK(std::fabs(seen.value - c.fiedler) <= 1e-9 * c.fiedler);
    }
}

TEST_CASE("the starts are drawn afresh for every numbering of a graph, and for every k") {
    // A start that does not change with the numbering could be split against
    // once and for all, as a single fixed start once was.
    const Case c = windmill(80);
    Links renumbered;
    for (const auto& [u, v] : c.links) renumbered.emplace_back((u * 37 + 11) % c.n, (v * 37 + 11) % c.n);
    const SpMat l = laplacian(c.n, c.links);
    const StartVectors starts = graph_start_vectors(l);
    CHECK((starts(0) - graph_start_vectors(laplacian(c.n, c.links))(0)).norm() == 0.0);
    CHECK((starts(0) - graph_start_vectors(laplacian(c.n, renumbered))(0)).norm() > 0.5);
    CHECK((starts(0) - starts(1)).norm() > 0.5);
}

// A dense weighted Laplacian with the given spectrum (0 and `values`), its
// eigenvectors a random orthonormal basis of the constants' complement.
SpMat laplacian_with_spectrum(const std::vector<double>& values, unsigned seed) {
    const int n = static_cast<int>(values.size()) + 1;
    std::mt19937_64 rng(seed);
    Eigen::MatrixXd x(n, n);
    for (Eigen::Index i = 0; i < x.size(); ++i) x.data()[i] = std::uniform_real_distribution<double>(-0.5, 0.5)(rng);
    x.col(0).setOnes();
    const Eigen::MatrixXd q = Eigen::HouseholderQR<Eigen::MatrixXd>(x).householderQ();
    Eigen::VectorXd spectrum(n);
    spectrum[0] = 0.0;
    for (int k = 1; k < n; ++k) spectrum[k] = values[k - 1];
    const Eigen::MatrixXd dense = q * spectrum.asDiagonal() * q.transpose();
    return dense.sparseView();
}

TEST_CASE("a closed Krylov space does not take two nearly equal eigenvalues for one") {
    // lambda2 and lambda3 1e-11 apart, far below 1e-10 (2 d_max + 1) but
    // 1e-8 of lambda2: their mean is no answer.
    const double lambda2 = 1e-3;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        CAPTURE(seed);
        const SpMat l = laplacian_with_spectrum({lambda2, lambda2 + 1e-11, 1.0, 2.0, 3.0, 3.0, 3.0}, seed);
        const Fiedler f = fiedler_of_few_eigenvalues(l, l.diagonal().maxCoeff(), blind_to(Eigen::MatrixXd(l.rows(), 0)));
        CHECK((!f.converged || std::fabs(f.value - lambda2) <= 1e-10 * lambda2));
    }
}

TEST_CASE("a closed Krylov space is judged by its Ritz vector's residual, not by rounding of the closing products") {
    // K_30 with two pendant nodes on each of its nodes: four distinct
    // eigenvalues besides 0, lambda2 = (33 - sqrt(969)) / 2. Its space
    // closes on rounding of products with c I - L near 1e-10, against a
    // value near 0.94; the value itself is good to far better than that.
    const int m = 30, p = 2, n = m * (1 + p);
    const double fiedler = (m + p + 1 - std::sqrt((m + p + 1.0) * (m + p + 1.0) - 4.0 * m)) / 2.0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        CAPTURE(seed);
        std::vector<int> id(n);
        for (int i = 0; i < n; ++i) id[i] = i;
        std::shuffle(id.begin(), id.end(), std::mt19937_64(seed));
        Links links;
        for (int u = 0; u < m; ++u) {
            for (int v = u + 1; v < m; ++v) links.emplace_back(id[u], id[v]);
            for (int k = 0; k < p; ++k) links.emplace_back(id[u], id[m + u * p + k]);
        }
        const SpMat l = laplacian(n, links);
        const Fiedler f = fiedler_of_few_eigenvalues(l, l.diagonal().maxCoeff(), graph_start_vectors(l));
        CHECK(f.converged);
        CHECK(std::fabs(f.value - fiedler) <= 1e-10 * fiedler);
    }
}
