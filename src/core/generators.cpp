/*
 * Builds each synthetic graph as a flat list of EdgeRecord, with every undirected edge pushed as
 * two arcs, then hands it to the ArrayGraph constructor. Node and arc counts are computed in 64
 * bits and checked against 32-bit limits before anything is reserved. The two random generators
 * take one path from a single Rng64 seeded once: shuffle the node ids, hang each shuffled node
 * under an earlier one, then add extra edges. The fixed order of these draws is what makes a seed
 * reproducible.
 */
#include "core/generators.h"

#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/setting_checks.h"

namespace tovrin {

namespace {

constexpr uint64_t MAX_U32 = std::numeric_limits<uint32_t>::max();

// CSR offsets are 32-bit, so the arc count must fit as well as the node count.
void check_arc_count(uint64_t arcs, const char* who) {
    if (arcs > MAX_U32)
        throw std::overflow_error(std::string(who) + ": " + std::to_string(arcs) +
                                  " arcs do not fit in 32-bit edge offsets");
}

void add_both_ways(std::vector<EdgeRecord>& edges, uint32_t a, uint32_t b, double w) {
    edges.push_back({a, b, w, 0.0, {}});
    edges.push_back({b, a, w, 0.0, {}});
}

std::vector<uint32_t> shuffled_order(uint32_t n, Rng64& rng) {
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    shuffle(perm, rng);
    return perm;
}

// One undirected edge between two distinct random nodes; needs n >= 2, or the
// redraw for a distinct second end could never succeed.
template <typename WeightDraw>
void add_random_extra_edge(std::vector<EdgeRecord>& edges, uint32_t n, Rng64& rng, WeightDraw weight) {
    // Only the second end is redrawn, which avoids a self-loop. An edge that repeats an existing
    // pair is not avoided, so parallel edges can occur.
    const auto a = static_cast<uint32_t>(bounded(rng, n));
    auto b = static_cast<uint32_t>(bounded(rng, n));
    while (b == a) b = static_cast<uint32_t>(bounded(rng, n));
    add_both_ways(edges, a, b, weight());
}

// Node perm[i] hangs under a node placed before it, so the tree is connected.
template <typename WeightDraw>
void add_random_spanning_tree(std::vector<EdgeRecord>& edges, const std::vector<uint32_t>& perm, Rng64& rng,
                              WeightDraw weight) {
    for (std::size_t i = 1; i < perm.size(); ++i) {
        const auto p = static_cast<std::size_t>(bounded(rng, i));
        add_both_ways(edges, perm[i], perm[p], weight());
    }
}

}  // namespace

std::shared_ptr<ArrayGraph> make_grid_graph(uint32_t rows, uint32_t cols) {
    // The product is taken in 64 bits: 65536 x 65536 is 2^32 nodes, which would wrap to 0 in 32
    // bits and pass the check.
    const uint64_t nodes = static_cast<uint64_t>(rows) * cols;
    if (nodes > MAX_U32)
        throw std::overflow_error("make_grid_graph: rows * cols = " + std::to_string(nodes) +
                                  " nodes do not fit in 32-bit node ids");
    // Horizontal edges number rows * (cols - 1) and vertical ones (rows - 1) * cols, two arcs
    // each: 3 x 4 gives 9 + 8 = 17 edges, 34 arcs. When either dimension is 0, cols - 1 or rows -
    // 1 would wrap, hence the guard.
    const uint64_t arcs =
        nodes == 0 ? 0 : 2 * (static_cast<uint64_t>(rows) * (cols - 1) + static_cast<uint64_t>(rows - 1) * cols);
    check_arc_count(arcs, "make_grid_graph");

    std::vector<EdgeRecord> edges;
    edges.reserve(static_cast<std::size_t>(arcs));
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            // Both e and e + cols stay below nodes, which was already checked to fit in 32 bits.
            const uint32_t e = r * cols + c;
            if (c + 1 < cols) add_both_ways(edges, e, e + 1, 1.0);
            if (r + 1 < rows) add_both_ways(edges, e, e + cols, 1.0);
        }
    }
    return std::make_shared<ArrayGraph>(static_cast<uint32_t>(nodes), std::move(edges));
}

std::shared_ptr<ArrayGraph> make_random_graph(uint32_t n, uint32_t m, double min_w, double max_w, uint64_t seed) {
    // Negative bounds give negative weights; an infinite one gives inf - inf
    // or 0 * inf, both NaN.
    check_finite_not_negative(min_w, "make_random_graph", "min_w");
    check_finite_not_negative(max_w, "make_random_graph", "max_w");
    const uint64_t tree_edges = n == 0 ? 0 : n - 1;
    // m counts all edges, tree included. For example, n = 5 and m = 7 give 4 tree edges and 3
    // extras, 14 arcs. Any m at or below n - 1 gives only the tree.
    const uint64_t extra_edges = (n >= 2 && m > tree_edges) ? m - tree_edges : 0;
    check_arc_count(2 * (tree_edges + extra_edges), "make_random_graph");

    Rng64 rng(seed);
    std::vector<EdgeRecord> edges;
    edges.reserve(static_cast<std::size_t>(2 * (tree_edges + extra_edges)));
    const std::vector<uint32_t> perm = shuffled_order(n, rng);
    const double span = max_w - min_w;
    // Each weight is one unit_double draw from the same rng that picks the structure, so weight
    // draws interleave with parent and endpoint draws.
    auto weight = [&] { return unit_double(rng) * span + min_w; };
    add_random_spanning_tree(edges, perm, rng, weight);
    for (uint64_t k = 0; k < extra_edges; ++k) add_random_extra_edge(edges, n, rng, weight);
    return std::make_shared<ArrayGraph>(n, std::move(edges));
}

std::shared_ptr<ArrayGraph> make_tree_with_bridges(uint32_t n, uint32_t extra_edges, uint64_t seed) {
    const uint64_t tree_edges = n == 0 ? 0 : n - 1;
    // With fewer than two nodes, add_random_extra_edge could never find a distinct second end and
    // would loop forever, so the extras are dropped.
    const uint64_t extras = n >= 2 ? extra_edges : 0;
    check_arc_count(2 * (tree_edges + extras), "make_tree_with_bridges");

    Rng64 rng(seed);
    std::vector<EdgeRecord> edges;
    edges.reserve(static_cast<std::size_t>(2 * (tree_edges + extras)));
    const std::vector<uint32_t> perm = shuffled_order(n, rng);
    auto weight = [&] { return unit_double(rng) * 49.0 + 1.0; };
    add_random_spanning_tree(edges, perm, rng, weight);
    for (uint64_t k = 0; k < extras; ++k) add_random_extra_edge(edges, n, rng, weight);
    return std::make_shared<ArrayGraph>(n, std::move(edges));
}

}  // namespace tovrin
