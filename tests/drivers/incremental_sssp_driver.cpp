// Drives the incremental shortest-path engine for the tests: reads a graph,
// sources, closed roads and an order of reopening from stdin, and prints the
// baseline and the current distances after construction and after every
// reopening, one line per source ("U" for unreached).
//
// Input (whitespace separated):
//   n m, then m lines "u v w";
//   s, then s source ids;
//   r, then r closed roads "a b";
//   k, then k reopened roads "a b".

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "core/incremental_sssp.h"

using namespace tovrin;

static void print_table(const char* tag, const DistanceTable& t) {
    for (const auto& row : t) {
        std::printf("%s", tag);
        for (double d : row) {
            if (d >= SSSP_UNREACHED)
                std::printf(" U");
            else
                std::printf(" %.17g", d);
        }
        std::printf("\n");
    }
}

int main() {
    uint32_t n = 0, m = 0;
    std::cin >> n >> m;
    std::vector<uint32_t> src(m), dst(m);
    std::vector<double> w(m);
    for (uint32_t i = 0; i < m; ++i) std::cin >> src[i] >> dst[i] >> w[i];
    // CSR by a stable counting sort on the source: rows keep input order.
    std::vector<uint32_t> offsets(n + 1, 0), targets(m);
    std::vector<double> weights(m);
    for (uint32_t i = 0; i < m; ++i) ++offsets[src[i] + 1];
    for (uint32_t u = 0; u < n; ++u) offsets[u + 1] += offsets[u];
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t pos = next[src[i]]++;
        targets[pos] = dst[i];
        weights[pos] = w[i];
    }
    const ArrayGraph graph(std::move(offsets), std::move(targets), std::move(weights));
    auto adjacency = std::make_shared<const AdjacencyGraph>(graph);

    uint32_t s = 0;
    std::cin >> s;
    std::vector<uint32_t> sources(s);
    for (auto& x : sources) std::cin >> x;
    uint32_t r = 0;
    std::cin >> r;
    RoadKeySet removed;
    for (uint32_t i = 0; i < r; ++i) {
        uint32_t a, b;
        std::cin >> a >> b;
        removed.insert(road_key(a, b));
    }
    uint32_t k = 0;
    std::cin >> k;
    std::vector<std::pair<uint32_t, uint32_t>> reopen(k);
    for (auto& [a, b] : reopen) std::cin >> a >> b;

    try {
        IncrementalSssp engine(adjacency, sources, removed);
        // A second engine given the first one's baseline must agree with it.
        IncrementalSssp shared(adjacency, sources, removed, engine.shared_baseline(), false);
        if (shared.current() != engine.current()) {
            std::printf("MISMATCH shared-baseline engine\n");
            return 1;
        }
        print_table("B", engine.baseline());
        print_table("C", engine.current());
        for (const auto& [a, b] : reopen) {
            engine.restore_edge(a, b);
            print_table("C", engine.current());
        }
    } catch (const std::exception& e) {
        std::printf("ERROR %s\n", e.what());
    }
    return 0;
}
