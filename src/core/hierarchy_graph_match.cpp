#include "core/hierarchy_graph_match.h"

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin {

namespace {

// Pairs already found to belong together, by their serial numbers. Numbers
// are never reused, so an entry never speaks for other objects; forgetting
// them all when the set is full only costs a repeated check.
struct PairKey {
    uint64_t ch;
    uint64_t graph;
    bool operator==(const PairKey& o) const { return ch == o.ch && graph == o.graph; }
};

struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const {
        return std::hash<uint64_t>()(k.ch * 0x9E3779B97F4A7C15ull ^ k.graph);
    }
};

class VerifiedPairs {
public:
    bool contains(const PairKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.count(key) != 0;
    }
    void add(const PairKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keys_.size() >= CAPACITY) keys_.clear();
        keys_.insert(key);
    }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static constexpr std::size_t CAPACITY = 4096;
    std::mutex mutex_;
    std::unordered_set<PairKey, PairKeyHash> keys_;
};

VerifiedPairs& verified_pairs() {
    static VerifiedPairs pairs;
    return pairs;
}

// A fork while another thread holds the set's lock would leave the child's
// copy locked for good: the forking thread takes it first, and both processes
// let it go after.
[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork([] { verified_pairs().lock(); }, [] { verified_pairs().unlock(); },
                   [] { verified_pairs().unlock(); }) == 0;

bool graph_has_arc(const ArrayGraph& graph, uint32_t u, uint32_t v, double weight) {
    for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e)
        if (graph.targets()[e] == v && graph.weights()[e] == weight) return true;
    return false;
}

// Cheapest hierarchy arc u->v: upward arcs sit in the lower end's row of the
// upward graph, downward arcs in the lower end's row of the downward graph.
double hierarchy_arc(const ContractionResult& ch, uint32_t u, uint32_t v) {
    double best = std::numeric_limits<double>::infinity();
    const bool up = ch.level()[u] < ch.level()[v];
    const auto& offsets = up ? ch.up_offsets() : ch.down_offsets();
    const auto& targets = up ? ch.up_targets() : ch.down_targets();
    const auto& weights = up ? ch.up_weights() : ch.down_weights();
    const uint32_t row = up ? u : v, other = up ? v : u;
    for (uint32_t e = offsets[row]; e < offsets[row + 1]; ++e)
        if (targets[e] == other && weights[e] < best) best = weights[e];
    return best;
}

void verify(const ContractionResult& ch, const ArrayGraph& graph, const char* who) {
    auto fail = [&](const std::string& what) {
        throw std::invalid_argument(std::string(who) + ": the hierarchy was not built from this graph (" + what +
                                    "); pass the graph the hierarchy was built from");
    };
    const uint32_t n = ch.num_nodes();
    if (n == 0) return;
    for (uint32_t row = 0; row < n; ++row) {
        for (uint32_t e = ch.up_offsets()[row]; e < ch.up_offsets()[row + 1]; ++e)
            if (ch.up_middle()[e] == INVALID_ID && !graph_has_arc(graph, row, ch.up_targets()[e], ch.up_weights()[e]))
                fail("arc " + std::to_string(row) + "->" + std::to_string(ch.up_targets()[e]) + " is missing");
        for (uint32_t e = ch.down_offsets()[row]; e < ch.down_offsets()[row + 1]; ++e)
            if (ch.down_middle()[e] == INVALID_ID &&
                !graph_has_arc(graph, ch.down_targets()[e], row, ch.down_weights()[e]))
                fail("arc " + std::to_string(ch.down_targets()[e]) + "->" + std::to_string(row) + " is missing");
    }
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) {
            const uint32_t v = graph.targets()[e];
            // A self-loop or a closed (+inf) arc is on no shortest route.
            if (v == u || std::isinf(graph.weights()[e])) continue;
            if (!(hierarchy_arc(ch, u, v) <= graph.weights()[e]))
                fail("arc " + std::to_string(u) + "->" + std::to_string(v) + " is not in it");
        }
    }
}

}  // namespace

void check_hierarchy_matches_graph(const ContractionResult& ch, const ArrayGraph& graph, const char* who) {
    if (graph.node_count() != ch.num_nodes())
        throw std::invalid_argument(std::string(who) + ": the graph has " + std::to_string(graph.node_count()) +
                                    " nodes but the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    "; pass the graph the hierarchy was built from");
    const PairKey key{ch.serial().value(), graph.serial().value()};
    if (verified_pairs().contains(key)) return;
    verify(ch, graph, who);
    verified_pairs().add(key);
}

void check_hierarchy_index_and_graph_match(const ContractionResult& ch, const ShortcutIndex& index,
                                           const ArrayGraph& graph, const char* who) {
    if (&index.hierarchy() != &ch)
        throw std::invalid_argument(std::string(who) +
                                    ": the shortcut index was built from another hierarchy than the one given");
    check_hierarchy_matches_graph(ch, graph, who);
    check_shortcut_map(ch, who);
}

}  // namespace tovrin
