// The remembered hierarchy/graph pairing: a verdict is kept per pair of
// serial numbers, so a graph changed in place must not keep its old verdict.

#include <doctest/doctest.h>

#include <stdexcept>
#include <vector>

#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/generators.h"
#include "core/hierarchy_graph_match.h"

using namespace tovrin;

TEST_CASE("a weight written in place is checked again, not answered from the remembered pair") {
    ArrayGraph graph = *make_grid_graph(4, 4);
    const ContractionResult ch = build_ch(graph, CHBuildConfig());
    CHECK_NOTHROW(check_hierarchy_matches_graph(ch, graph, "test"));

    const uint64_t before = graph.serial().value();
    std::vector<double>& weights = graph.weights_for_update();
    CHECK(graph.serial().value() != before);
    weights[0] /= 2;  // cheaper than anything in the hierarchy between its ends
    CHECK_THROWS_AS(check_hierarchy_matches_graph(ch, graph, "test"), std::invalid_argument);
}
