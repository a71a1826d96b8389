#pragma once
// The contraction hierarchy: an upward and a downward search graph over the
// same node ids as the input graph, plus what is needed to expand shortcuts
// back into input arcs. Immutable once built; many threads read it at once.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/array_graph.h"
#include "core/binary_heap.h"
#include "core/constants.h"
#include "core/quaternary_heap.h"

namespace tovrin {

// Directed pair (source, target) as one 64-bit key: source << 32 | target.
inline uint64_t arc_key(uint32_t source, uint32_t target) {
    return (static_cast<uint64_t>(source) << 32) | target;
}
inline uint32_t arc_key_source(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
inline uint32_t arc_key_target(uint64_t key) { return static_cast<uint32_t>(key & 0xFFFFFFFFu); }

struct ContractionResult {
    uint32_t num_nodes = 0;

    // Upward graph: arc u->v with level[u] < level[v], stored in row u.
    std::vector<uint32_t> up_offsets;
    std::vector<uint32_t> up_targets;
    std::vector<double> up_weights;
    std::vector<uint32_t> up_middle;

    // Downward graph: arc u->v with level[v] < level[u], stored in row v
    // (the lower end) with target u, so a backward search climbs it.
    std::vector<uint32_t> down_offsets;
    std::vector<uint32_t> down_targets;
    std::vector<double> down_weights;
    std::vector<uint32_t> down_middle;

    std::vector<uint32_t> level;  // contraction index of each node
    std::vector<uint32_t> order;  // node ids in contraction order; order[level[v]] == v

    // arc_key(u, v) -> middle of the cheapest u->v arc of the final workspace
    // (INVALID_ID for an input arc), for every pair that has an arc, self-loops included.
    std::unordered_map<uint64_t, uint32_t> shortcut_map;

    // Hierarchy file "TVCH": writes version 4; reads versions 1 to 4 and checks
    // the structure, so a loaded hierarchy satisfies check_contraction_result().
    // Both throw std::runtime_error naming the path.
    void save(const std::string& path) const;
    static ContractionResult load(const std::string& path);
};

struct CHBuildConfig {
    double edge_difference_weight = 190.0;
    double contracted_neighbors_weight = 120.0;
    double level_weight = 1.0;
    uint32_t contraction_settle_limit = 500;
    uint32_t priority_settle_limit = 50;
    bool parallel = false;   // batch-parallel build on native threads
    uint32_t batch_size = 0; // nodes per batch of the parallel build; 0 = a quarter of the
                             // uncontracted nodes per hardware thread, batch by batch
};

// Receives a percentage of contracted nodes; may be left empty.
using CHProgress = std::function<void(int)>;

// Builds the hierarchy of `graph` (a well-formed CSR graph whose weights are
// not NaN and not negative; +inf, zero weights, parallel arcs and self-loops
// are fine). Hands over to build_ch_parallel when config.parallel is set.
ContractionResult build_ch(const ArrayGraph& graph, const CHBuildConfig& config,
                           const CHProgress& progress = {});

// Contracts batches of non-adjacent nodes, finding each batch's shortcuts on
// native worker threads; the result gives the same distances as build_ch.
ContractionResult build_ch_parallel(const ArrayGraph& graph, const CHBuildConfig& config,
                                    const CHProgress& progress = {});

// Throws std::runtime_error (message prefixed by `who`) unless `ch` is a
// structurally sound hierarchy: CSR shapes, ids below num_nodes, level a
// permutation with order its inverse, upward/downward arcs climbing in level,
// and every middle node strictly below both ends of its arc in level. What
// passes can be searched and unpacked without running out of bounds, and an
// unpacking that follows middle nodes always ends (levels strictly descend).
void check_contraction_result(const ContractionResult& ch, const std::string& who);

}  // namespace tovrin

// ---------------------------------------------------------------------------
// Build internals shared by the sequential and the parallel build. Not part of
// the library's interface: nothing outside the two builds should use them.
namespace tovrin::ch_detail {

struct WorkArc {
    uint32_t node;    // the other end
    uint32_t middle;  // INVALID_ID for an input arc
    double weight;
};

// One list per node, all in one pool so that searches walk nearby memory.
// A list that outgrows its slot moves to the end of the pool; compact_if_sparse() drops
// the abandoned slots. Views stay valid only until the next push or compaction.
class ArcLists {
public:
    struct View {
        WorkArc* first;
        uint32_t count;
        WorkArc* begin() const { return first; }
        WorkArc* end() const { return first + count; }
        uint32_t size() const { return count; }
        WorkArc& operator[](std::size_t i) const { return first[i]; }
    };

    // Empty lists with room for capacity[v] entries each, in node order.
    void reset(const std::vector<uint32_t>& capacity);
    View operator[](uint32_t v) { return {pool_.data() + slot_[v].start, slot_[v].size}; }
    View operator[](uint32_t v) const {
        return {const_cast<WorkArc*>(pool_.data()) + slot_[v].start, slot_[v].size};
    }
    // Starts loading v's list ahead of a search that will walk it soon.
    void prefetch(uint32_t v) const {
        const Slot& s = slot_[v];
        __builtin_prefetch(pool_.data() + s.start);
    }
    void prefetch_slot(uint32_t v) const { __builtin_prefetch(slot_.data() + v); }
    void push_back(uint32_t v, const WorkArc& arc) {
        Slot& s = slot_[v];
        if (s.size == s.cap) grow(v);
        pool_[s.start + s.size++] = arc;
    }
    // Removes every entry whose node is `node`; the others keep their order.
    void erase_node(uint32_t v, uint32_t node);
    // Rewrites the pool without abandoned slots once they outweigh the live ones.
    void compact_if_sparse();

private:
    struct Slot {  // one cache access finds a list
        uint64_t start;
        uint32_t size;
        uint32_t cap;
    };
    void grow(uint32_t v);
    std::vector<WorkArc> pool_;
    std::vector<Slot> slot_;
    uint64_t live_capacity_ = 0;
};

// Mutable contraction workspace: every arc lives in its source's outgoing and
// its target's incoming list with the same weight and middle, in the same
// relative order. A contracted node's own lists are frozen from then on and
// keep every arc to higher nodes (the hierarchy's arcs are read from there);
// its entries in its neighbours' lists are dropped once its shortcuts exist
// (detach_contracted), so searches do not wade through dead arcs. Until then
// contracted nodes are skipped through their flag.
struct ContractionGraph {
    uint32_t node_count = 0;
    ArcLists out;
    ArcLists in;
    std::vector<uint8_t> contracted;

    explicit ContractionGraph(const ArrayGraph& graph);
};

// One target of witness_many: its node, the via-length bound, the answer.
struct WitnessQuery {
    uint32_t target;
    double max_length;
    bool found;
};

// Scratch of witness searches, reused by every search of one thread so that a
// search allocates nothing: distances are +inf between searches and only the
// touched entries are reset.
struct WitnessWorkspace {
    std::vector<double> dist;
    std::vector<uint32_t> touched;
    BinaryHeap heap;
    QuaternaryHeap many_heap;             // heap of witness_many (tie order is irrelevant there)
    std::vector<uint8_t> is_target;       // per node; set only inside witness_many
    std::vector<uint32_t> group_targets;  // scratch of witness_many
    std::vector<uint32_t> unsure;         // scratch of witness_many
    std::vector<WitnessQuery> queries;    // the caller's list for witness_many
    explicit WitnessWorkspace(uint32_t n);
};

// Which nodes besides `avoid` a witness search must not enter.
struct WitnessScope {
    // No contracted node other than `avoid` is listed in any uncontracted
    // node's lists, which spares the flag test per arc.
    bool detached = false;
    // When set, nodes with rank[y] < below are closed too (without a flag):
    // a batch node's searches avoid the batch nodes contracted before it.
    const uint32_t* rank = nullptr;
    uint32_t below = 0;
};

// Is there a path source -> target of length at most max_length that avoids
// `avoid` and every closed node, found within settle_limit expansions?
bool has_witness(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, uint32_t target,
                 double max_length, uint32_t avoid, uint32_t settle_limit, WitnessScope scope = {});

// Sets queries[i].found to has_witness(source, queries[i].target,
// queries[i].max_length, avoid, settle_limit) for every i, with the same
// answers as one search per query but mostly from a single search: a
// target's answer only depends on how many nodes lie strictly closer to the
// source and, for ties at its own distance, on the heap's order; targets
// whose answer such a tie could change get their own search.
void witness_many(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, WitnessQuery* queries,
                  std::size_t count, uint32_t avoid, uint32_t settle_limit, WitnessScope scope = {});

// Fills ws.queries with the pairs (u, w) formed by v's in-entry `in_index`
// (u, a) and each uncontracted out-entry (w, b), w != u, in list order, each
// answered by a witness search of length a + b avoiding v; no pairs when u is
// contracted.
void witness_pairs_of_in_entry(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v, std::size_t in_index,
                               uint32_t settle_limit, WitnessScope scope = {});

// Entries of v's lists whose node is not contracted.
int32_t uncontracted_arcs(const ContractionGraph& g, uint32_t v);

// (shortcuts - removed) * edge_difference_weight + contracted_neighbors *
// contracted_neighbors_weight + level * level_weight, in that order.
double priority_value(int32_t shortcuts, int32_t removed, int32_t contracted_neighbors, uint32_t level,
                      const CHBuildConfig& config);

double contraction_priority(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                            int32_t contracted_neighbors, uint32_t level, const CHBuildConfig& config,
                            WitnessScope scope = {});

// Insert u->w (len, middle) or lower the first existing u->w arc when len is
// smaller; true when the workspace changed.
bool apply_shortcut(ContractionGraph& g, uint32_t u, uint32_t w, double len, uint32_t middle);

// Drops the entries of contracted node v from the lists of its uncontracted
// neighbours; the live entries keep their order, so first-match rules and
// search orders are unchanged.
void detach_contracted(ContractionGraph& g, uint32_t v);

// Counters of v's uncontracted neighbours after v was contracted with index k.
void update_neighbor_counters(const ContractionGraph& g, uint32_t v, uint32_t k,
                              std::vector<int32_t>& contracted_neighbors, std::vector<uint32_t>& level);

ContractionResult assemble_contraction_result(const ContractionGraph& g, uint32_t n,
                                              const std::vector<uint32_t>& level,
                                              const std::vector<uint32_t>& order);

}  // namespace tovrin::ch_detail
