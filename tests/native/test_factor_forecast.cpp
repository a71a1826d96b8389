// The factor's entries as FactorForecast counts them from the elimination
// tree, against the factor Eigen's sparse LDL^T makes of the same matrix:
// the memory ceiling on the factor route rests on this count.

#include <doctest/doctest.h>

#include <random>
#include <utility>
#include <vector>

#include <Eigen/SparseCholesky>

#include "analysis/path/fiedler.h"
#include "laplacian_of_links.h"

using namespace tovrin;
using namespace tovrin::fiedler;

namespace {

using testing::laplacian;

// A path through every node, so the graph is connected, and `extra` random
// links besides: a little fill or a lot, as `extra` grows.
SpMat random_laplacian(int n, int extra, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> node(0, n - 1);
    std::vector<std::pair<int, int>> links;
    for (int u = 1; u < n; ++u) links.emplace_back(u - 1, u);
    while (extra > 0) {
        const int u = node(rng), v = node(rng);
        if (u == v) continue;
        links.emplace_back(u, v);
        --extra;
    }
    return laplacian(n, links);
}

// Entries below the diagonal of the LDL^T factor of L + I in the forecast's
// own order: the shift keeps it definite, and changes no entry's place.
double factor_entries(FactorForecast& forecast) {
    const SpMat permuted = forecast.permuted_lower();
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>> factor;
    factor.setShift(1.0);
    factor.compute(permuted);
    REQUIRE(factor.info() == Eigen::Success);
    return static_cast<double>(factor.matrixL().nestedExpression().nonZeros());
}

}  // namespace

TEST_CASE("the factor's entries are within a ceiling exactly when Eigen's factor holds no more") {
    struct Graph {
        int n, extra;
    };
    for (const Graph g : {Graph{2, 0}, Graph{50, 0}, Graph{300, 40}, Graph{600, 600}, Graph{800, 3000}}) {
        CAPTURE(g.n);
        CAPTURE(g.extra);
        const SpMat l = random_laplacian(g.n, g.extra, 11);
        FactorForecast reference(l);
        const double entries = factor_entries(reference);
        FactorForecast at(l), below(l), after_work(l);
        CHECK(at.entries_within(entries));
        if (entries > 0.0) CHECK_FALSE(below.entries_within(entries - 1.0));
        // The count goes on from where a forecast of the work stopped it.
        after_work.work_up_to(1.0);
        CHECK(after_work.entries_within(entries));
        CHECK_FALSE(after_work.entries_within(entries - 1.0));
    }
}
