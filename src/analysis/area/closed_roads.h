#pragma once
// Closed roads of removal orders. A random order may hold two arcs with one
// road key (parallel arcs, or both directions of a two-way road), so its
// closings are counted: restoring one arc must not reopen a road the other
// still closes. A greedy order closes a new road at every level.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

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

// Roads closed by the levels of a greedy removal order. Closing a road hides
// both directions and every parallel arc, so a candidate on a road an earlier
// level closed would close nothing: each level passes over such candidates
// and takes the next one.
class LevelRoads {
public:
    bool open(uint32_t u, uint32_t v) const { return keys_.count(road_key(u, v)) == 0; }

    // Closes the road of a level's pick; false when an earlier level had.
    bool close(uint32_t u, uint32_t v) { return keys_.insert(road_key(u, v)).second; }

    const RoadKeySet& keys() const { return keys_; }

private:
    RoadKeySet keys_;
};

// The levels of a fixed ranking: the first `count` entries of `ranked`, best
// first, that each close a road of their own. Fewer when the ranking runs out
// of open roads. `ends(i)` gives the tail and head of entry i.
template <typename Ends>
std::vector<uint32_t> open_road_levels(const std::vector<uint32_t>& ranked, std::size_t count, Ends ends) {
    std::vector<uint32_t> levels;
    LevelRoads roads;
    for (uint32_t i : ranked) {
        if (levels.size() == count) break;
        const auto [u, v] = ends(i);
        if (roads.close(u, v)) levels.push_back(i);
    }
    return levels;
}

}  // namespace tovrin
