#pragma once
// Shortest distances while some arcs of the input graph are closed, for a
// graph and its contraction hierarchy.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ch_query.h"
#include "core/constants.h"
#include "core/quaternary_heap.h"
#include "core/reverse_graph.h"
#include "core/stamp.h"

namespace tovrin {

class ArrayGraph;
class ShortcutIndex;
class ContractionResult;

using ArcPair = std::pair<uint32_t, uint32_t>;

class BlockedCHQuery {
public:
    // Refers to the three objects without owning them; they must outlive the
    // query and stay unchanged. Checks that they belong together.
    BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph);
    // The same, sharing a reverse adjacency already built for `graph`.
    BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& index, const ArrayGraph& graph,
                   std::shared_ptr<const ReverseAdjacency> reverse);

    uint32_t num_nodes() const { return num_nodes_; }

    // Shortest distance from source to target in the graph without every arc
    // u->v whose pair is listed (pairs are directed; parallel arcs close
    // together); +inf when none. Ids are checked (std::out_of_range). When the
    // hierarchy's own route avoids every closed arc it is the answer.
    double distance_blocking(uint32_t source, uint32_t target, const std::vector<ArcPair>& blocked_edges);
    // The search alone, on ids the caller has checked.
    double search(uint32_t source, uint32_t target, const ArcPair* blocked, std::size_t count);

private:
    void set_blocked(const ArcPair* blocked, std::size_t count);
    bool pair_blocked(uint32_t from, uint32_t to) const;

    const ContractionResult* ch_;
    const ShortcutIndex* index_;  // kept with its hierarchy; the search needs no expansion
    const ArrayGraph* graph_;
    uint32_t num_nodes_;
    std::shared_ptr<const ReverseAdjacency> reverse_;
    QueryWorkspace ws_;
    CHQuery plain_;

    // Closed pairs of the current call. A node is marked when a closed pair
    // starts at it, so most arcs are cleared by one array read.
    std::vector<uint64_t> blocked_pairs_;
    std::unordered_set<uint64_t> blocked_set_;  // used when the list is long
    StampedSet blocked_tails_;
};

}  // namespace tovrin
