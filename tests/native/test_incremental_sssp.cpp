// The incremental shortest-path engine: after construction and after every
// reopened road, each source's distances must equal a brute-force
// Bellman-Ford on the graph without the roads still closed.

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/array_graph.h"
#include "core/incremental_sssp.h"

using namespace tovrin;

namespace {

// Plain +inf, so the oracle's unreached entries compare equal with == to the engine's converted
// ones, and d[a.u] + a.w stays +inf from an unreached node and never relaxes anything.
constexpr double UNREACHED = std::numeric_limits<double>::infinity();

// One directed arc. The same list feeds both the engine's graph and the oracle, so both see the
// same parallel arcs, zero weights and self-loops.
struct Arc {
    uint32_t u, v;
    double w;
};
using Road = std::pair<uint32_t, uint32_t>;
using Table = std::vector<std::vector<double>>;

// Builds the graph from the arcs in list order and wraps it in one shared AdjacencyGraph, which
// both engines in check_run are given.
std::shared_ptr<const AdjacencyGraph> adjacency(uint32_t n, const std::vector<Arc>& arcs) {
    std::vector<uint32_t> sources, targets;
    std::vector<double> weights;
    for (const Arc& a : arcs) {
        sources.push_back(a.u);
        targets.push_back(a.v);
        weights.push_back(a.w);
    }
    const ArrayGraph graph(n, sources, std::move(targets), std::move(weights));
    return std::make_shared<const AdjacencyGraph>(graph);
}

// Duplicate roads collapse in the set. The oracle treats (a, b) and (b, a) as one road, so these
// tests expect the engine's keys to do the same.
RoadKeySet road_keys(const std::vector<Road>& roads) {
    RoadKeySet keys;
    for (const auto& [a, b] : roads) keys.insert(road_key(a, b));
    return keys;
}

// The engine's rows with its unreached marker as +inf.
Table plain(const DistanceTable& t) {
    // Copies the table and sets every entry at or above SSSP_UNREACHED to +inf, so rows compare
    // with == against the oracle's.
    Table out = t;
    for (auto& row : out)
        for (double& d : row)
            if (d >= SSSP_UNREACHED) d = UNREACHED;
    return out;
}

// Every arc relaxed n times over: slow, and sure.
Table bellman_ford(uint32_t n, const std::vector<Arc>& arcs, const std::vector<uint32_t>& sources,
                   const std::vector<Road>& closed) {
    // A road is the unordered pair of its ends, so closing it shuts the arcs both ways and every
    // parallel arc between its ends.
    std::set<Road> shut;
    for (const auto& [a, b] : closed) shut.insert({std::min(a, b), std::max(a, b)});
    Table out;
    for (uint32_t s : sources) {
        std::vector<double> d(n, UNREACHED);
        d[s] = 0.0;
        // n rounds are more than the n - 1 arcs a shortest path needs with weights never negative.
        // On the 3-node path, the first round already gives 0, 1, 2, because the arcs come in path
        // order.
        for (uint32_t round = 0; round < n; ++round)
            for (const Arc& a : arcs)
                if (!shut.count({std::min(a.u, a.v), std::max(a.u, a.v)}) && d[a.u] + a.w < d[a.v])
                    d[a.v] = d[a.u] + a.w;
        out.push_back(d);
    }
    return out;
}

// A draw in [0, k).
uint32_t pick(std::mt19937& rng, uint32_t k) { return static_cast<uint32_t>(rng() % k); }

// Returned so that tests can pin exact rows once the oracle checks pass; every table is in plain
// form, with +inf for unreached.
struct Run {
    Table baseline;
    std::vector<Table> stages;  // after construction, then after each reopening
};

// Runs the engine and checks every stage against the oracle; also that an
// engine given the first one's baseline agrees with it, and that no distance
// drops below the intact network.
Run check_run(uint32_t n, const std::vector<Arc>& arcs, const std::vector<uint32_t>& sources,
              const std::vector<Road>& removed, const std::vector<Road>& reopened) {
    const auto graph = adjacency(n, arcs);
    IncrementalSssp engine(graph, sources, road_keys(removed));
    // Only this engine's current() is compared; the engine built first is the one that goes on to
    // reopen roads.
    const IncrementalSssp shared(graph, sources, road_keys(removed), engine.shared_baseline(), false);
    CHECK(shared.current() == engine.current());

    Run run{plain(engine.baseline()), {plain(engine.current())}};
    CHECK(run.baseline == bellman_ford(n, arcs, sources, {}));
    // Mirrors the roads still shut, so the oracle follows the engine after each reopening.
    std::vector<Road> closed = removed;
    CHECK(run.stages[0] == bellman_ford(n, arcs, sources, closed));
    for (const auto& [a, b] : reopened) {
        CAPTURE(a);
        CAPTURE(b);
        engine.restore_edge(a, b);
        // Matches by road_key, so a reopening named the other way round still removes its road. A
        // reopening naming an open road removes nothing.
        closed.erase(std::remove_if(closed.begin(), closed.end(),
                                    [&](const Road& r) { return road_key(r.first, r.second) == road_key(a, b); }),
                     closed.end());
        run.stages.push_back(plain(engine.current()));
        CHECK(run.stages.back() == bellman_ford(n, arcs, sources, closed));
        // Reopening only adds arcs back, so no distance can drop below the intact network. This
        // also holds for +inf entries, since inf >= inf.
        for (std::size_t i = 0; i < sources.size(); ++i)
            for (uint32_t v = 0; v < n; ++v) CHECK(run.stages.back()[i][v] >= run.baseline[i][v]);
    }
    return run;
}

}  // namespace

TEST_CASE("a closed road on a path, reopened") {
    const std::vector<Arc> arcs{{0, 1, 1.0}, {1, 0, 1.0}, {1, 2, 1.0}, {2, 1, 1.0}};
    // Arcs run both ways on 0-1-2. Closing {1, 2} cuts node 2 off from source 0; reopening it
    // brings node 2 back at distance 2.
    const Run run = check_run(3, arcs, {0}, {{1, 2}}, {{1, 2}});
    CHECK(run.baseline == Table{{0.0, 1.0, 2.0}});
    CHECK(run.stages[0] == Table{{0.0, 1.0, UNREACHED}});
    CHECK(run.stages[1] == Table{{0.0, 1.0, 2.0}});
}

TEST_CASE("a one-way road reopens one way") {
    // 0 -> 1 is one-way and cheap; 1 -> 0 goes the long way round through 2.
    // Reopening (0, 1) must not make 1 -> 0 cheap.
    const std::vector<Arc> arcs{{0, 1, 1.0}, {1, 2, 5.0}, {2, 0, 5.0}, {0, 2, 7.0}};
    // Sources are 1 then 0, so stages[1][0] is source 1's row. Node 0 is reached only by 1->2->0
    // at 5 + 5 = 10, and node 2 at 5.
    const Run run = check_run(3, arcs, {1, 0}, {{0, 1}}, {{0, 1}});
    CHECK(run.stages[1][0] == std::vector<double>{10.0, 0.0, 5.0});
}

TEST_CASE("parallel arcs reopen at the cheapest") {
    const std::vector<Arc> arcs{{0, 1, 4.0}, {0, 1, 2.0}, {1, 0, 3.0}, {1, 2, 1.0}, {0, 2, 9.0}};
    // The road is closed as (1, 0) and reopened as (0, 1), naming the same road, which shuts all
    // three arcs between 0 and 1. While closed, node 2 costs 9 directly. Reopened, 0->1 takes the
    // cheaper arc at 2, and node 2 then costs 2 + 1 = 3.
    const Run run = check_run(3, arcs, {0}, {{1, 0}}, {{0, 1}});
    CHECK(run.stages[0] == Table{{0.0, UNREACHED, 9.0}});
    CHECK(run.stages[1] == Table{{0.0, 2.0, 3.0}});
}

TEST_CASE("reopening an open road, or one the sources cannot reach, changes nothing") {
    const std::vector<Arc> arcs{{0, 1, 1.0}, {1, 0, 1.0}, {2, 3, 1.0}, {3, 2, 1.0}};
    // (0, 1) was never closed, and {2, 3} is a component that source 0 cannot reach, so all three
    // stages must match.
    const Run run = check_run(4, arcs, {0}, {{2, 3}}, {{0, 1}, {2, 3}});
    CHECK(run.stages[0] == run.stages[1]);
    CHECK(run.stages[1] == run.stages[2]);
}

TEST_CASE("with no road closed the current distances are the baseline") {
    std::mt19937 rng(3);
    std::vector<Arc> arcs;
    // 90 random arcs on 30 nodes, with weights 0 to 3.
    for (int i = 0; i < 90; ++i) arcs.push_back({pick(rng, 30), pick(rng, 30), static_cast<double>(pick(rng, 4))});
    const Run run = check_run(30, arcs, {0, 5, 29}, {}, {});
    CHECK(run.stages[0] == run.baseline);
}

TEST_CASE("random closures reopened in random order") {
    // One-way and two-way roads, parallel arcs, zero weights and self-loops.
    for (uint32_t seed = 0; seed < 6; ++seed) {
        CAPTURE(seed);
        std::mt19937 rng(seed);
        const uint32_t n = 40;
        std::vector<Arc> arcs;
        for (int i = 0; i < 110; ++i) {
            const uint32_t u = pick(rng, n), v = pick(rng, n);
            const double w = static_cast<double>(pick(rng, 6));
            arcs.push_back({u, v, w});
            // About half the arcs get a reverse arc. It draws a fresh weight with chance 3 in 10
            // and otherwise copies w, so two-way roads can differ by direction.
            if (pick(rng, 2) == 0) arcs.push_back({v, u, pick(rng, 10) < 3 ? static_cast<double>(pick(rng, 6)) : w});
        }
        std::set<Road> road_set;
        for (const Arc& a : arcs) road_set.insert({std::min(a.u, a.v), std::max(a.u, a.v)});
        std::vector<Road> roads(road_set.begin(), road_set.end());
        std::shuffle(roads.begin(), roads.end(), rng);
        // At most 25 roads are closed, fewer if the graph has fewer roads.
        const std::vector<Road> removed(roads.begin(), roads.begin() + std::min<std::size_t>(25, roads.size()));
        // Some reopenings name the road the other way round, one names an open road.
        std::vector<Road> reopened;
        for (const auto& [a, b] : removed) reopened.push_back(pick(rng, 2) == 0 ? Road{b, a} : Road{a, b});
        std::shuffle(reopened.begin(), reopened.end(), rng);
        // Goes at index 3, or at the end when there are fewer than three reopenings. It is not
        // checked against the removed roads.
        reopened.insert(reopened.begin() + std::min<std::ptrdiff_t>(3, reopened.size()), Road{0, n - 1});
        std::set<uint32_t> source_set;
        // Up to five distinct sources; repeats collapse in the set, which also sorts them.
        for (int i = 0; i < 5; ++i) source_set.insert(pick(rng, n));
        check_run(n, arcs, std::vector<uint32_t>(source_set.begin(), source_set.end()), removed, reopened);
    }
}

TEST_CASE("node ids are checked") {
    const auto graph = adjacency(3, {{0, 1, 1.0}, {1, 2, 1.0}});
    // Ids equal to the node count are rejected, both as a source at construction and as an end
    // passed to restore_edge.
    CHECK_THROWS_WITH_AS(IncrementalSssp(graph, {3}, road_keys({{0, 1}})),
                         "IncrementalSssp: node id 3 out of range (graph has 3 nodes)", std::out_of_range);
    IncrementalSssp engine(graph, {0}, road_keys({{0, 1}}));
    CHECK_THROWS_WITH_AS(engine.restore_edge(0, 7),
                         "IncrementalSssp.restore_edge: node id 7 out of range (graph has 3 nodes)",
                         std::out_of_range);
}
