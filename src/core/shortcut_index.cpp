/*
 * Builds, once, a map from each arc that appears in some shortcut's expansion but has no middle
 * node of its own to the keys of the shortcuts that expand over it. The constructor first checks
 * that a shortcut map exists, then expands each real shortcut with index_shortcut.
 */
#include "core/shortcut_index.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/constants.h"
#include "core/contraction_hierarchy.h"

namespace tovrin {

void check_shortcut_map(const ContractionResult& ch, const char* who) {
    const bool has_arcs = !ch.up_targets().empty() || !ch.down_targets().empty();
    if (has_arcs && ch.shortcut_map().empty())
        throw std::invalid_argument(std::string(who) +
                                    ": the hierarchy has no shortcut map (read from a version-1 file?), so "
                                    "closed arcs inside its shortcuts cannot be found; rebuild it or save it "
                                    "in the current format");
}

ShortcutIndex::ShortcutIndex(const ContractionResult& ch) : ch_(&ch) {
    check_shortcut_map(ch, "ShortcutIndex");
    // Entries whose middle is INVALID_ID are plain arcs, not shortcuts, so nothing is expanded for
    // them.
    for (const auto& [key, middle] : ch.shortcut_map())
        if (middle != INVALID_ID) index_shortcut(key);
}

void ShortcutIndex::index_shortcut(uint64_t key) {
    const auto& map = ch_->shortcut_map();
    // Explicit stack: shortcut nesting can be as deep as the hierarchy. It
    // ends because a middle node lies below both ends of its arc in level.
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    stack.emplace_back(arc_key_source(key), arc_key_target(key));
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        const auto it = map.find(arc_key(x, y));
        if (it != map.end() && it->second != INVALID_ID) {
            const uint32_t m = it->second;
            stack.emplace_back(x, m);
            stack.emplace_back(m, y);  // taken next
        } else {
            // An arc absent from the map or without a middle is a leaf. The key is appended once
            // per occurrence, so a shortcut that passes the same arc twice is listed twice.
            index_[arc_key(x, y)].push_back(key);
        }
    }
}

}  // namespace tovrin
