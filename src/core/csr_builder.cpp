/*
 * Lays arcs out in CSR order by a stable counting sort on source: it counts arcs per source,
 * prefix-sums the counts into row offsets, then deals each arc the next free slot of its row in
 * input order.
 */
#include "core/csr_builder.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace tovrin {

CsrLayout csr_layout(uint32_t num_nodes, const uint32_t* sources, std::size_t count, const char* who) {
    if (count > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error(std::string(who) + ": too many edges for 32-bit offsets");
    CsrLayout layout;
    layout.offsets.assign(static_cast<std::size_t>(num_nodes) + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (sources[i] >= num_nodes)
            throw std::invalid_argument(std::string(who) + ": source id " + std::to_string(sources[i]) +
                                        " out of range (graph has " + std::to_string(num_nodes) + " nodes)");
        ++layout.offsets[static_cast<std::size_t>(sources[i]) + 1];
    }
    // Sources 1, 0, 1 on two nodes give counts [0, 1, 2], offsets [0, 1, 3], then positions 1, 0,
    // 2.
    for (std::size_t i = 1; i < layout.offsets.size(); ++i) layout.offsets[i] += layout.offsets[i - 1];
    std::vector<uint32_t> next(layout.offsets.begin(), layout.offsets.end() - 1);
    layout.position.resize(count);
    for (std::size_t i = 0; i < count; ++i) layout.position[i] = next[sources[i]]++;
    return layout;
}

}  // namespace tovrin
