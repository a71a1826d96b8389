#pragma once
// Exact distances to one target, computed lazily from a contraction hierarchy:
// the guide of goal-directed searches around a closed arc.

#include <cstdint>
#include <vector>

#include "core/constants.h"
#include "core/quaternary_heap.h"
#include "core/stamp.h"

namespace tovrin {

class ContractionResult;

// Exact distance from every node to one target in the graph the hierarchy was
// built from, each computed on first request from the target's backward
// search space and the upward arcs, then kept. One object per thread.
class TargetDistances {
public:
    explicit TargetDistances(const ContractionResult& ch);
    // Forgets every value and searches backward from `target` (checked by the caller).
    void reset(uint32_t target);
    uint32_t target() const { return target_; }
    double get(uint32_t node) {
        const Memo& m = memo_[node];
        return stamp_.is_current(m.stamp) ? m.value : compute(node);
    }
    // The way behind a finite get(node): either a first upward arc (head and
    // middle) followed by the head's own way, or, when up_next is INVALID_ID,
    // the path of the target's backward search tree (back_parent up to the
    // target, whose parent is INVALID_ID).
    uint32_t up_next(uint32_t node) const { return memo_[node].next; }
    uint32_t up_middle(uint32_t node) const { return memo_[node].middle; }
    uint32_t back_parent(uint32_t node) const { return back_[node].parent; }
    uint32_t back_middle(uint32_t node) const { return back_[node].middle; }

private:
    double compute(uint32_t node);

    // Value, way and stamps of a node side by side: one cache line per lookup.
    struct Memo {
        double value;
        uint32_t stamp;       // value valid
        uint32_t open_stamp;  // children pushed, value pending
        uint32_t next;
        uint32_t middle;
    };
    struct Back {
        double distance;  // backward search distance, valid under stamp
        uint32_t stamp;
        uint32_t parent;  // toward the target, over a downward arc
        uint32_t middle;
    };

    const ContractionResult* ch_;
    uint32_t target_ = 0;
    StampCounter stamp_;  // one per target
    std::vector<Back> back_;
    std::vector<Memo> memo_;
    std::vector<uint32_t> stack_;
    QuaternaryHeap heap_;
};

}  // namespace tovrin
