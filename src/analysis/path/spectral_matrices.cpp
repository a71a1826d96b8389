#include "analysis/path/spectral_matrices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <Eigen/Dense>

#include "core/random.h"
#include "core/reverse_graph.h"

namespace tovrin {

namespace {

// The simple undirected view: every other node joined to u by an arc either
// way, once, in ascending order; self-loops only flagged. Two counting passes
// (the graph's own rows and its reverse rows, both visited by ascending node)
// leave each list sorted with its repeats side by side, which a sort or a
// triplet assembly of Eigen's would cost several times over on dense graphs.
struct UndirectedView {
    std::vector<int> start;  // node count + 1
    std::vector<int> neighbour;
    std::vector<char> loop;
};

UndirectedView undirected_view(const ArrayGraph& g) {
    const uint32_t n = g.node_count();
    const ReverseAdjacency in(g);
    UndirectedView view;
    view.loop.assign(n, 0);
    std::vector<std::size_t> next(static_cast<std::size_t>(n) + 1, 0);
    auto each_neighbour = [&](uint32_t u, auto&& visit) {
        for (uint32_t e = g.offsets()[u]; e < g.offsets()[u + 1]; ++e) visit(g.targets()[e]);
        for (uint32_t e = in.offsets[u]; e < in.offsets[u + 1]; ++e) visit(in.sources[e]);
    };
    for (uint32_t u = 0; u < n; ++u)
        each_neighbour(u, [&](uint32_t v) {
            if (v != u) ++next[v + 1];
        });
    for (uint32_t u = 0; u < n; ++u) next[u + 1] += next[u];
    std::vector<int> listed(next[n]);
    for (uint32_t u = 0; u < n; ++u)
        each_neighbour(u, [&](uint32_t v) {
            if (v == u)
                view.loop[u] = 1;
            else
                listed[next[v]++] = static_cast<int>(u);
        });
    // next[v] now ends v's run; drop the repeats in place.
    view.start.assign(static_cast<std::size_t>(n) + 1, 0);
    std::size_t kept = 0, begin = 0;
    for (uint32_t v = 0; v < n; ++v) {
        for (std::size_t k = begin; k < next[v]; ++k)
            if (kept == static_cast<std::size_t>(view.start[v]) || listed[kept - 1] != listed[k])
                listed[kept++] = listed[k];
        begin = next[v];
        view.start[v + 1] = static_cast<int>(kept);
    }
    listed.resize(kept);
    view.neighbour = std::move(listed);
    return view;
}

// A symmetric matrix with the view's pattern: `off` on every link and
// diagonal(u) on the diagonal (left out where it is 0 unless
// `every_diagonal`), built in place in compressed form.
template <typename Diagonal>
SpMat view_matrix(const UndirectedView& view, double off, bool every_diagonal, Diagonal diagonal) {
    const int n = static_cast<int>(view.loop.size());
    std::size_t entries = view.neighbour.size();
    for (int u = 0; u < n; ++u) entries += every_diagonal || diagonal(u) != 0.0;
    SpMat m(n, n);
    m.resizeNonZeros(static_cast<Eigen::Index>(entries));
    int* outer = m.outerIndexPtr();
    int* inner = m.innerIndexPtr();
    double* value = m.valuePtr();
    int k = 0;
    for (int u = 0; u < n; ++u) {
        outer[u] = k;
        const double d = diagonal(u);
        bool placed = !every_diagonal && d == 0.0;
        for (int p = view.start[u]; p < view.start[u + 1]; ++p) {
            const int v = view.neighbour[p];
            if (!placed && v > u) {
                inner[k] = u;
                value[k++] = d;
                placed = true;
            }
            inner[k] = v;
            value[k++] = off;
        }
        if (!placed) {
            inner[k] = u;
            value[k++] = d;
        }
    }
    outer[n] = k;
    return m;
}

// Visits every link (u, v), u > v, of `l` once with its weight -L(u, v):
// the entries below the diagonal, at the end of each sorted column.
template <typename Visit>
void each_link(const SpMat& l, Visit visit) {
    const int* outer = l.outerIndexPtr();
    const int* inner = l.innerIndexPtr();
    const double* value = l.valuePtr();
    for (int k = 0; k < l.outerSize(); ++k)
        for (int p = static_cast<int>(std::upper_bound(inner + outer[k], inner + outer[k + 1], k) - inner);
             p < outer[k + 1]; ++p)
            visit(inner[p], k, -value[p]);
}

}  // namespace

SpMat build_adjacency_matrix(const ArrayGraph& g) {
    const UndirectedView view = undirected_view(g);
    return view_matrix(view, 1.0, false, [&](int u) { return view.loop[u] ? 1.0 : 0.0; });
}

SpMat build_laplacian_matrix(const ArrayGraph& g) {
    const UndirectedView view = undirected_view(g);
    return view_matrix(view, -1.0, true,
                       [&](int u) { return static_cast<double>(view.start[u + 1] - view.start[u]); });
}

uint32_t count_components_capped(const ArrayGraph& g) {
    const uint32_t n = g.node_count();
    if (n == 0) return 0;
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    uint32_t components = n;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = g.offsets()[u]; e < g.offsets()[u + 1]; ++e) {
            const uint32_t a = find(u), b = find(g.targets()[e]);
            if (a != b) {
                parent[std::max(a, b)] = std::min(a, b);
                --components;
            }
        }
    return components == 1 ? 1 : 2;
}

Eigen::VectorXd dense_eigenvalues(const SpMat& m) {
    const Eigen::MatrixXd dense(m);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(dense, Eigen::EigenvaluesOnly);
    if (es.info() != Eigen::Success) throw std::runtime_error("dense eigen-solver did not converge");
    return es.eigenvalues();  // ascending
}

double rayleigh_quotient(const SpMat& l, const Eigen::VectorXd& x) {
    double sum = 0.0;
    each_link(l, [&](int u, int v, double w) {
        const double d = x[u] - x[v];
        sum += w * d * d;
    });
    return sum / x.squaredNorm();
}

Eigen::MatrixXd laplacian_times(const SpMat& l, const Eigen::MatrixXd& x) {
    Eigen::MatrixXd y = Eigen::MatrixXd::Zero(x.rows(), x.cols());
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        const double* xj = x.col(j).data();
        double* yj = y.col(j).data();
        each_link(l, [&](int u, int v, double w) {
            const double d = w * (xj[u] - xj[v]);
            yj[u] += d;
            yj[v] -= d;
        });
    }
    return y;
}

bool centre_and_normalise(Eigen::VectorXd& x) {
    x.array() -= x.mean();
    const double norm = x.norm();
    if (!(norm > 0.5)) return false;
    x /= norm;
    return true;
}

StartVectors graph_start_vectors(const SpMat& l) {
    // Every index of the pattern goes into the seed, two to a word, each word
    // into one of four lanes by a multiply and a rotation (the lanes do not
    // wait on each other), and the lanes into the seed by full mixes.
    uint64_t a = 1, b = 2, c = 3, d = 4;
    auto step = [](uint64_t h, uint64_t word) {
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        return (h << 31) | (h >> 33);
    };
    auto fold = [&](const int* v, Eigen::Index count) {
        auto word = [&](Eigen::Index i) {
            return static_cast<uint64_t>(static_cast<uint32_t>(v[i])) |
                   static_cast<uint64_t>(static_cast<uint32_t>(v[i + 1])) << 32;
        };
        Eigen::Index i = 0;
        for (; i + 8 <= count; i += 8) {
            a = step(a, word(i));
            b = step(b, word(i + 2));
            c = step(c, word(i + 4));
            d = step(d, word(i + 6));
        }
        for (; i < count; ++i) a = step(a, static_cast<uint32_t>(v[i]));
    };
    fold(l.outerIndexPtr(), l.outerSize() + 1);
    fold(l.innerIndexPtr(), l.nonZeros());
    uint64_t seed = 0;
    for (uint64_t x : {a, b, c, d}) seed = mix64(seed ^ mix64(x));
    const Eigen::Index n = l.rows();
    return [seed, n](uint64_t k) {
        Rng64 rng(mix64(seed + k));
        Eigen::VectorXd x(n);
        for (Eigen::Index i = 0; i < n; ++i) x[i] = unit_double(rng) - 0.5;
        // Uniform draws of n > 2 entries keep most of their length once
        // centred, whatever the seed.
        x.array() -= x.mean();
        x.normalize();
        return x;
    };
}

}  // namespace tovrin
