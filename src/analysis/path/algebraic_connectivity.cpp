// Which route to the Fiedler value runs when.

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "analysis/path/fiedler.h"
#include "analysis/path/laplacian_shape.h"
#include "analysis/path/spectral.h"
#include "core/constants.h"

namespace tovrin {

namespace fiedler {

namespace {

// Work is counted in multiply-adds (one product with L costs
// PRODUCT_BASIS_WORK per node besides the Laplacian's entries). Products a
// graph whose lambda2 stands well apart typically needs, those an expander is
// given before anything else is tried (the factor is no alternative there,
// and its forecast costs more than the products), and the most the products
// route is ever given.
constexpr double TYPICAL_PRODUCTS = 500.0;
constexpr double EXPANDER_PRODUCTS = 1000.0;
constexpr double MAX_PRODUCTS = 18000.0;
// The products go first on a long graph unless its Fiedler value, as a
// breadth-first search foretells it, lies this far below the largest
// eigenvalue: they would crawl.
constexpr double CRAWLING_RATIO = 4e3;
// The factor route is not run where its factor would take more memory than
// the larger of these: a few hundred megabytes any machine that runs the
// call can spare, or a few dozen times the Laplacian itself, which the
// caller has already found room for several times over.
constexpr double FACTOR_MEMORY_FLOOR = 256.0 * 1024.0 * 1024.0;
constexpr double FACTOR_MEMORY_RATIO = 32.0;
// Bytes an entry of the factor takes (its value and row index, as the
// sparse LDL^T factor stores them), and of the Laplacian likewise.
constexpr double ENTRY_BYTES = sizeof(SpMat::Scalar) + sizeof(SpMat::StorageIndex);

// Three routes that find the value, and the one that also proves it. Sparse
// LDL^T factors of L - s I count the eigenvalues below s, so the factor route
// brackets lambda2 whatever its start vectors, and its shift-and-invert
// solves converge in a few dozen solves whatever the spectrum; but the factor
// fills in on random and small-world graphs. Products with L need no factor
// but converge slowly when lambda2 is small against d_max and close to
// lambda3, as on roads, grids and hub-heavy graphs, and crawl along long
// paths. Shift-and-invert by preconditioned conjugate gradients needs no full
// factor and minds no paths, but its solves cost many products each. Where
// no factor is made, the value rests on Krylov spaces from start vectors that
// the graph's own links seed.
//
// The products and the iterative solves also run as a pair, in the order the
// graph's shape gives: the products first on small worlds and on long graphs
// they keep pace on, the iterative solves first on other long graphs. That
// order is told only where one of the pair runs: on a long graph it takes
// depths searched across the whole graph.
enum class Route { products, iterative_solves, factor, first_of_pair, second_of_pair };

// What a step of the plan may spend, in multiply-adds, besides what the steps
// before it spent: a run of products on a graph that looks like an expander;
// what the factor route would cost, up to MAX_PRODUCTS products, where that is
// more than a typical run of products (the step is passed over otherwise, or
// where no typical run is left of it); no limit; and the products' last
// resort, what they have left of MAX_PRODUCTS products but a typical run at
// least. Where the factor's memory is past its ceiling, the factor route's
// no limit is passed over, and the routes that take over are given what the
// refused factor would have cost at least, as far as it was counted (passed
// over where the factor was not refused).
enum class Budget { expander_run, below_factor, unlimited_within_memory, past_refused_factor, last_resort };

struct Step {
    Route route;
    Budget budget;
};

// The plan. The factor route runs when the factor would cost less than a
// typical run of products. Otherwise the other two run first as a pair,
// within what the factor would cost; when neither converges the factor route
// runs after all. On a graph that looks like an expander the products get a
// run of their own before the fill-reducing order is even computed. Where
// the factor would not fit its memory ceiling, the pair runs again in its
// place, with what it would have cost. Where no factor near lambda2 was stable
// enough to count by, the products take what they have left.
std::vector<Step> plan(const SpMat& l, double d_max, bool small_world) {
    std::vector<Step> steps;
    if (looks_like_expander(l, d_max, small_world)) steps.push_back({Route::products, Budget::expander_run});
    steps.push_back({Route::first_of_pair, Budget::below_factor});
    steps.push_back({Route::second_of_pair, Budget::below_factor});
    steps.push_back({Route::factor, Budget::unlimited_within_memory});
    steps.push_back({Route::first_of_pair, Budget::past_refused_factor});
    steps.push_back({Route::second_of_pair, Budget::past_refused_factor});
    steps.push_back({Route::products, Budget::last_resort});
    return steps;
}

// The routes on one Laplacian, with what they share: the products' passes
// so far, the factor's forecast and L in its fill-reducing order (made once
// for both routes that solve with it), and the work spent.
class Routes {
public:
    Routes(const SpMat& l, double d_max, const StartVectors& starts, bool small_world)
        : l_(l),
          d_max_(d_max),
          starts_(starts),
          small_world_(small_world),
          product_work_(static_cast<double>(l.nonZeros()) + PRODUCT_BASIS_WORK * static_cast<double>(l.rows())),
          products_(l, d_max, starts, uneven_degrees(l, d_max)),
          forecast_(l) {}

    // An upper bound on lambda2, the Rayleigh quotient of far depths: near it
    // on long graphs. Searched for when first asked.
    double upper() {
        if (std::isnan(upper_)) {
            const Eigen::MatrixXd depths = far_depths(l_, 1);
            upper_ = depths.cols() > 0 ? rayleigh_quotient(l_, depths.col(0)) : INF;
        }
        return upper_;
    }

    // What `budget` allows a step now; not above 0 when the step is passed.
    double allowance(Budget budget) {
        const double typical = TYPICAL_PRODUCTS * product_work_;
        const double most = MAX_PRODUCTS * product_work_;
        switch (budget) {
            case Budget::expander_run:
                return EXPANDER_PRODUCTS * product_work_;
            case Budget::below_factor: {
                if (!(forecast_.work_up_to(typical) > typical)) return 0.0;
                const double left = std::min(forecast_.work_up_to(most), most) - spent();
                return left > typical ? left : 0.0;
            }
            case Budget::unlimited_within_memory: {
                const double n = static_cast<double>(l_.rows()), links = static_cast<double>(l_.nonZeros());
                const double laplacian = ENTRY_BYTES * links + sizeof(SpMat::StorageIndex) * (n + 1.0);
                const double ceiling = std::max(FACTOR_MEMORY_FLOOR, FACTOR_MEMORY_RATIO * laplacian);
                // Beside its factor the route holds L's lower half in the
                // fill-reducing order and its vectors; what is left of the
                // ceiling after them and the factor may take counts in
                // extended precision.
                const double beside = ENTRY_BYTES * 0.5 * (links + n) + sizeof(double) * FACTOR_ROUTE_VECTORS * n;
                refused_factor_ = !(ceiling > beside && forecast_.entries_within((ceiling - beside) / ENTRY_BYTES));
                factor_spare_ = ceiling - beside - ENTRY_BYTES * forecast_.entries();
                return refused_factor_ ? 0.0 : INF;
            }
            case Budget::past_refused_factor:
                // Each in turn: the forecast's count stopped past the
                // ceiling, so what it counted is less than the factor route
                // would have cost.
                return refused_factor_ ? std::max(forecast_.work_counted(), typical) : 0.0;
            case Budget::last_resort:
                // What the products themselves have left: the iterative
                // solves' spending does not shorten their last run.
                return std::max(most - products_.spent() * product_work_, typical);
        }
        return 0.0;
    }

    Fiedler run(Route route, double allowed) {
        switch (route) {
            case Route::first_of_pair:
                return run(products_first() ? Route::products : Route::iterative_solves, allowed);
            case Route::second_of_pair:
                return run(products_first() ? Route::iterative_solves : Route::products, allowed);
            case Route::products:
                return products_.run(allowed / product_work_);
            case Route::iterative_solves:
                return fiedler_by_iterative_solves(permuted(), d_max_, starts_, allowed, iterative_spent_);
            case Route::factor:
                return fiedler_by_factor(permuted(), d_max_, starts_, guesses(), [this] { return upper(); }, factor_spare_);
        }
        return {false, 0.0};
    }

private:
    double spent() const { return products_.spent() * product_work_ + iterative_spent_; }

    bool products_first() { return small_world_ || upper() * CRAWLING_RATIO >= 2.0 * d_max_; }

    const SpMat& permuted() {
        if (permuted_.rows() == 0) permuted_ = forecast_.permuted_lower();
        return permuted_;
    }

    // Where a factorisation costs many solves, depths place the first shift
    // instead of a first factor; they come close enough to the lowest
    // eigenvectors on long graphs only.
    Guesses guesses() {
        if (!forecast_.factor_heavy() || small_world_) return {};
        return [this](int k) {
            Eigen::MatrixXd x = far_depths(l_, k);
            for (Eigen::Index j = 0; j < x.cols(); ++j) x.col(j) = forecast_.permuted(x.col(j));
            return x;
        };
    }

    const SpMat& l_;
    const double d_max_;
    const StartVectors& starts_;
    const bool small_world_;
    const double product_work_;
    FiedlerByProducts products_;
    FactorForecast forecast_;
    SpMat permuted_;
    double upper_ = std::numeric_limits<double>::quiet_NaN();
    double iterative_spent_ = 0.0;
    bool refused_factor_ = false;
    double factor_spare_ = INF;
};

}  // namespace

double fiedler_value(const SpMat& l, const StartVectors& starts) {
    const double d_max = largest_degree(l);
    // A graph with k distinct eigenvalues has a diameter below k.
    std::vector<int> queue, depth;
    if (deepest_from(l, 0, FEW_EIGENVALUES, queue, depth) >= 0) {
        const Fiedler f = fiedler_of_few_eigenvalues(l, d_max, starts);
        if (f.converged) return std::max(f.value, 0.0);
    }
    const bool small_world = is_small_world(l);
    Routes routes(l, d_max, starts, small_world);
    for (const Step& step : plan(l, d_max, small_world)) {
        const double allowed = routes.allowance(step.budget);
        if (!(allowed > 0.0)) continue;
        const Fiedler f = routes.run(step.route, allowed);
        if (f.converged) return std::max(f.value, 0.0);
    }
    throw std::runtime_error("algebraic_connectivity: eigen-solver did not converge");
}

}  // namespace fiedler

double algebraic_connectivity(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n < 2 || count_components_capped(graph) > 1) return 0.0;
    return fiedler::fiedler_of_join(build_laplacian_matrix(graph), [](const SpMat& m) {
        if (m.rows() <= DENSE_LIMIT) return std::max(dense_eigenvalues(m)[1], 0.0);
        return fiedler::fiedler_value(m, graph_start_vectors(m));
    });
}

}  // namespace tovrin
