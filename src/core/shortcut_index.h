#pragma once
// For every input arc that lies inside a shortcut of a hierarchy, the keys of
// the shortcuts whose expansion passes over it. Built once, then read-only.

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tovrin {

class ContractionResult;

class ShortcutIndex {
public:
    // Refers to `ch` without owning it. Throws std::invalid_argument when the
    // hierarchy has arcs but no shortcut map (a version-1 file): its shortcuts
    // cannot be expanded, so closed arcs inside them would go unnoticed.
    explicit ShortcutIndex(const ContractionResult& ch);

    // Input pairs covered by at least one shortcut.
    uint64_t size() const { return index_.size(); }
    const ContractionResult& hierarchy() const { return *ch_; }

    // Shortcut keys over the input pair `arc` (one per occurrence), or null.
    const std::vector<uint64_t>* shortcuts_over(uint64_t arc) const {
        const auto it = index_.find(arc);
        return it == index_.end() ? nullptr : &it->second;
    }

private:
    void index_shortcut(uint64_t key);

    const ContractionResult* ch_;
    std::unordered_map<uint64_t, std::vector<uint64_t>> index_;
};

// Throws std::invalid_argument (prefixed by `who`) when `ch` has arcs but an
// empty shortcut map.
void check_shortcut_map(const ContractionResult& ch, const char* who);

}  // namespace tovrin
