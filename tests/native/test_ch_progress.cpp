// The hierarchy build's progress callback: which percentages, and when.

#include <doctest/doctest.h>

#include <cstdint>
#include <vector>

#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/generators.h"

using namespace tovrin;

namespace {

ArrayGraph without_arcs(uint32_t n) { return ArrayGraph(std::vector<uint32_t>(n + 1, 0), {}, {}); }

std::vector<int> reported(const ArrayGraph& graph, const CHBuildConfig& config) {
    std::vector<int> values;
    build_ch(graph, config, [&](int percent) { values.push_back(percent); });
    return values;
}

// The sequential build reports after every step-th contraction, step being
// a hundredth of the nodes (at least 1), the share contracted so far.
std::vector<int> sequential_expectation(uint64_t n) {
    const uint64_t step = n / 100 > 1 ? n / 100 : 1;
    std::vector<int> values;
    for (uint64_t done = step; done <= n; done += step) values.push_back(static_cast<int>(done * 100 / n));
    return values;
}

}  // namespace

TEST_CASE("sequential build: one call per hundredth of the nodes") {
    const std::vector<int> values = reported(*make_grid_graph(10, 25), CHBuildConfig());  // 250 nodes
    CHECK(values == sequential_expectation(250));
    REQUIRE(values.size() == 125);  // after every second contraction
    CHECK(std::vector<int>(values.begin(), values.begin() + 7) == std::vector<int>{0, 1, 2, 3, 4, 4, 5});
    CHECK(values.back() == 100);

    const std::vector<int> fifty = reported(*make_grid_graph(5, 10), CHBuildConfig());
    REQUIRE(fifty.size() == 50);  // after every contraction: 2, 4, ..., 100
    for (std::size_t i = 0; i < fifty.size(); ++i) CHECK(fifty[i] == static_cast<int>(2 * (i + 1)));

    // 334 nodes: every third contraction, and the last call says 99.
    const std::vector<int> odd = reported(without_arcs(334), CHBuildConfig());
    CHECK(odd == sequential_expectation(334));
    CHECK(odd.size() == 111);
    CHECK(odd.back() == 99);
}

TEST_CASE("parallel build: one call per batch") {
    CHBuildConfig config;
    config.parallel = true;
    config.batch_size = 3;
    CHECK(reported(without_arcs(10), config) == std::vector<int>{30, 60, 90, 100});
    config.batch_size = 10;
    CHECK(reported(without_arcs(7), config) == std::vector<int>{100});

    // With arcs the batches vary; the shares only grow and end at 100.
    config.batch_size = 0;
    const std::vector<int> grid = reported(*make_grid_graph(12, 12), config);
    REQUIRE_FALSE(grid.empty());
    for (std::size_t i = 1; i < grid.size(); ++i) CHECK(grid[i - 1] <= grid[i]);
    CHECK(grid.back() == 100);
}

TEST_CASE("an empty callback is allowed") {
    CHBuildConfig config;
    for (const bool parallel : {false, true}) {
        config.parallel = parallel;
        const ContractionResult ch = build_ch(*make_grid_graph(4, 4), config, CHProgress());
        CHECK(ch.num_nodes() == 16);
    }
}
