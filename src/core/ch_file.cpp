// Hierarchy file "TVCH": version 4 is written; versions 1 to 4 are read.
// Versions 1 and 2 store each arc as a 16-byte record instead of separate
// target and weight arrays; versions 1 to 3 store levels as u16; version 1 has
// no shortcut map.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/contraction_hierarchy.h"
#include "core/file_access.h"
#include "core/graph_io.h"

namespace tovrin {

namespace {

constexpr char CH_MAGIC[] = "TVCH";
constexpr uint32_t CH_VERSION = 4;
constexpr uint64_t MAP_ENTRY_BYTES = 12;  // u64 key + u32 middle, unpadded

void read_arcs(std::istream& in, uint32_t version, std::vector<uint32_t>& offsets, std::vector<uint32_t>& targets,
               std::vector<double>& weights, std::vector<uint32_t>& middle) {
    offsets = read_u32_vector(in);
    if (version >= 3) {
        targets = read_u32_vector(in);
        weights = read_f64_vector(in);
    } else {
        read_weighted_targets(in, targets, weights);
    }
    middle = read_u32_vector(in);
}

// A shortcut of a built hierarchy stands for a shortest path, so it unpacks
// into at most n - 1 input arcs. A crafted file can nest every shortcut's two
// halves into further shortcuts and make one arc unpack into billions; such a
// file is refused here so that routes and the shortcut index can rely on the
// bound. A middle node lies strictly below both ends of its arc (checked
// before), so the two halves of a shortcut have a lower bottom end than the
// shortcut itself: taken in that order, each count is known when needed.
void check_unpacked_lengths(const ContractionResult& r, const std::string& who) {
    const uint64_t limit = r.num_nodes() == 0 ? 0 : r.num_nodes() - 1u;
    std::vector<std::pair<uint32_t, uint64_t>> shortcuts;  // (lower end's level, key)
    for (const auto& [key, middle] : r.shortcut_map()) {
        if (middle == INVALID_ID) continue;
        const uint32_t low = std::min(r.level()[arc_key_source(key)], r.level()[arc_key_target(key)]);
        shortcuts.emplace_back(low, key);
    }
    std::sort(shortcuts.begin(), shortcuts.end());
    std::unordered_map<uint64_t, uint64_t> arcs;  // unpacked input arcs per shortcut key
    arcs.reserve(shortcuts.size());
    // Unpacking treats a pair outside the map, or without a middle, as one input arc.
    auto count = [&](uint32_t x, uint32_t y) -> uint64_t {
        const auto it = arcs.find(arc_key(x, y));
        return it == arcs.end() ? 1 : it->second;
    };
    for (const auto& entry : shortcuts) {
        const uint64_t key = entry.second;
        const uint32_t a = arc_key_source(key), b = arc_key_target(key), m = r.shortcut_map().at(key);
        const uint64_t total = count(a, m) + count(m, b);  // each at most limit: no overflow
        if (total > limit)
            throw std::runtime_error(who + ": shortcut " + std::to_string(a) + "->" + std::to_string(b) +
                                     " unpacks into " + std::to_string(total) + " arcs, more than the " +
                                     std::to_string(limit) + " a route over " + std::to_string(r.num_nodes()) +
                                     " nodes can have");
        arcs.emplace(key, total);
    }
}

}  // namespace

void ContractionResult::save(const std::string& path) const {
    std::ofstream out = open_for_writing(path);
    out.write(CH_MAGIC, 4);
    write_u32(out, CH_VERSION);
    write_u32(out, num_nodes_);
    write_u32_vector(out, up_offsets_);
    write_u32_vector(out, up_targets_);
    write_f64_vector(out, up_weights_);
    write_u32_vector(out, up_middle_);
    write_u32_vector(out, down_offsets_);
    write_u32_vector(out, down_targets_);
    write_f64_vector(out, down_weights_);
    write_u32_vector(out, down_middle_);
    write_u32_vector(out, level_);
    write_u32_vector(out, order_);
    if (shortcut_map_.size() > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("Cannot write hierarchy file " + path + ": shortcut map has more than 2^32-1 entries");
    write_u32(out, static_cast<uint32_t>(shortcut_map_.size()));
    for (const auto& [key, middle] : shortcut_map_) {
        char entry[MAP_ENTRY_BYTES];
        std::memcpy(entry, &key, 8);
        std::memcpy(entry + 8, &middle, 4);
        out.write(entry, sizeof entry);
    }
    finish_write(out, path);
}

ContractionResult ContractionResult::load(const std::string& path) {
    std::ifstream in = open_for_reading(path);
    return read_checked(in, path, [&] {
        read_magic(in, CH_MAGIC);
        const uint32_t version = read_u32(in);
        if (version < 1 || version > 4) throw std::runtime_error("Unsupported CH version: " + std::to_string(version));

        ContractionResult r;
        r.num_nodes_ = read_u32(in);
        read_arcs(in, version, r.up_offsets_, r.up_targets_, r.up_weights_, r.up_middle_);
        read_arcs(in, version, r.down_offsets_, r.down_targets_, r.down_weights_, r.down_middle_);
        if (version == 4) {
            r.level_ = read_u32_vector(in);
        } else {
            const std::vector<uint16_t> narrow = read_u16_vector(in);
            r.level_.assign(narrow.begin(), narrow.end());  // unsigned widening
        }
        r.order_ = read_u32_vector(in);
        if (version >= 2) {
            const uint32_t count = read_u32(in);
            const std::optional<uint64_t> left = stream_bytes_left(in);
            if (left && static_cast<uint64_t>(count) * MAP_ENTRY_BYTES > *left)
                throw std::runtime_error("Failed to read shortcut map: file " + path + " ends inside its entries");
            if (left) r.shortcut_map_.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                char entry[MAP_ENTRY_BYTES];
                if (!in.read(entry, sizeof entry))
                    throw std::runtime_error("Failed to read shortcut map: file " + path + " ends inside its entries");
                uint64_t key = 0;
                uint32_t middle = 0;
                std::memcpy(&key, entry, 8);
                std::memcpy(&middle, entry + 8, 4);
                r.shortcut_map_[key] = middle;  // a later duplicate replaces an earlier one
            }
        }
        // Queries index per-node arrays by stored ids and unpacking follows middle
        // nodes downwards: a damaged file must be refused here, not crash or loop later.
        check_contraction_result(r, "Invalid hierarchy file " + path);
        check_unpacked_lengths(r, "Invalid hierarchy file " + path);
        return r;
    });
}

}  // namespace tovrin
