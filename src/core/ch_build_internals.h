#pragma once
// Internals of the hierarchy build shared by the sequential and the parallel
// build: the working arc lists, the witness searches and their heaps. Private
// to the two build sources; nothing else includes it.

#include <cstdint>
#include <vector>

#include "core/array_graph.h"
#include "core/binary_heap.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/quaternary_heap.h"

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
