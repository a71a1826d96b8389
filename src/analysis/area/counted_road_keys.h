#pragma once
// Closed roads of a removal order, counted. An order may hold two arcs with
// one road key (parallel arcs, or both directions of a zero-weight road), so
// restoring one of them must not reopen a road the other still closes.

#include <cstdint>
#include <unordered_map>

#include "core/incremental_sssp.h"

namespace tovrin {

class CountedRoadKeys {
public:
    // Closes the road between u and v once more; true when it was open.
    bool close(uint32_t u, uint32_t v) { return ++count_[road_key(u, v)] == 1; }

    // Takes back one closing of the road; true when none is left and the road
    // reopens. A road that was not closed stays open and gives false.
    bool release(uint32_t u, uint32_t v) {
        const auto it = count_.find(road_key(u, v));
        if (it == count_.end()) return false;
        if (--it->second > 0) return false;
        count_.erase(it);
        return true;
    }

    bool closed(uint32_t u, uint32_t v) const { return count_.count(road_key(u, v)) != 0; }

    // The closed roads, as the incremental engine takes them.
    RoadKeySet keys() const {
        RoadKeySet out;
        out.reserve(count_.size());
        for (const auto& entry : count_) out.insert(entry.first);
        return out;
    }

private:
    std::unordered_map<uint64_t, uint32_t> count_;
};

}  // namespace tovrin
