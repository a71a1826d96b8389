#pragma once
// Point-to-point queries over a contraction hierarchy: a bidirectional search
// upward from the source and upward (over the downward graph) from the target,
// with routes expanded back into arcs of the input graph.

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/quaternary_heap.h"
#include "core/stamp.h"

namespace tovrin {

class ContractionResult;

struct RouteResult {
    double distance = INF;
    std::vector<uint32_t> path;  // source .. target in the input graph; empty when unreachable
};

// Per-query scratch space. An entry counts only when its stamp is current
// (core/stamp.h), so a new search invalidates the previous one in O(1) instead
// of clearing n-sized arrays. Distance, predecessor and stamp of a node sit
// side by side so one cache line serves all three.
struct QueryWorkspace {

    struct Entry {
        double distance;
        uint32_t predecessor;
        uint32_t stamp;
    };

    std::vector<Entry> forward;
    std::vector<Entry> backward;
    StampCounter stamp;  // shared by both sides
    bool initialised = false;
    // Kept between searches so that a search allocates nothing once warm.
    QuaternaryHeap forward_heap;
    QuaternaryHeap backward_heap;

    // Sizes the arrays for n nodes (first search only).
    void reserve(uint32_t n);
    // Starts a new bidirectional search from source to target: sizes on first
    // use, advances the stamp, empties both heaps and seeds each side with its end.
    void begin_search(uint32_t n, uint32_t source, uint32_t target);
};

class CHQuery {
public:
    // Refers to `ch` without owning it: the hierarchy must outlive the query
    // and stay unchanged. Construction allocates nothing per node.
    explicit CHQuery(const ContractionResult& ch);

    uint32_t num_nodes() const { return num_nodes_; }

    // Ids are checked against the hierarchy (std::out_of_range).
    double distance(uint32_t source, uint32_t target);
    RouteResult route(uint32_t source, uint32_t target);
    // Row-major |origins| x |destinations|, +inf where no path exists; the
    // same values as distance() for every pair, whatever the thread count.
    // Every id is checked before any thread starts. Runs on OpenMP threads,
    // each with its own scratch; this object's workspace is not used.
    std::vector<double> distance_matrix(const std::vector<uint32_t>& origins,
                                        const std::vector<uint32_t>& destinations) const;

    struct SearchResult {
        double distance;
        uint32_t meeting;  // INVALID_ID when the sides never met
    };
    // The raw search on unchecked ids (callers check at their own boundary).
    SearchResult search(uint32_t source, uint32_t target);

    // Appends the input-graph nodes of hierarchy arc a->b after a (b included).
    void unpack_arc(uint32_t a, uint32_t b, std::vector<uint32_t>& out);

private:
    void build_path(uint32_t source, uint32_t target, uint32_t meeting, std::vector<uint32_t>& path);

    const ContractionResult* ch_;
    uint32_t num_nodes_;
    QueryWorkspace ws_;
    std::vector<uint32_t> chain_;                       // scratch of build_path
    std::vector<std::pair<uint32_t, uint32_t>> stack_;  // scratch of unpack_arc
};

}  // namespace tovrin
