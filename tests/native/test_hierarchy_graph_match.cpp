// The remembered hierarchy/graph pairing: a verdict is kept per pair of
// serial numbers, so a graph changed in place must not keep its old verdict;
// and a process forked while another thread uses the remembered pairs can use
// them too.

#include <doctest/doctest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>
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

TEST_CASE("a child forked while another thread checks pairings checks its own") {
    ArrayGraph busy = *make_grid_graph(2, 2);
    const ContractionResult busy_ch = build_ch(busy, CHBuildConfig());
    ArrayGraph mine = *make_grid_graph(2, 2);
    const ContractionResult mine_ch = build_ch(mine, CHBuildConfig());
    std::atomic<bool> stop{false};
    std::thread checker([&] {
        while (!stop) {
            busy.weights_for_update();  // a new serial: the pair is looked up, checked and remembered
            check_hierarchy_matches_graph(busy_ch, busy, "test");
        }
    });
    int failed = 0;
    for (int i = 0; i < 200; ++i) {
        mine.weights_for_update();
        const pid_t pid = fork();
        REQUIRE(pid >= 0);
        if (pid == 0) {
            alarm(5);  // a lock the fork caught held would never be let go
            check_hierarchy_matches_graph(mine_ch, mine, "test");
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    checker.join();
    CHECK(failed == 0);
}
