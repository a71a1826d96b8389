#pragma once
// The one CSR construction of the library: a stable counting sort of arcs by
// source. Builders and loaders collect arcs in any order, ask for the layout,
// and scatter every per-arc array (targets, weights, tags, capacities) with it,
// so each array stays aligned with CSR order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrin {

struct CsrLayout {
    std::vector<uint32_t> offsets;   // node count + 1
    std::vector<uint32_t> position;  // input arc i goes to CSR slot position[i]
};

// Stable: arcs of one source keep their input order. Throws
// std::invalid_argument (prefixed by `who`) when a source is not below
// num_nodes, and std::runtime_error when the arc count exceeds 32 bits.
CsrLayout csr_layout(uint32_t num_nodes, const uint32_t* sources, std::size_t count, const char* who);

inline CsrLayout csr_layout(uint32_t num_nodes, const std::vector<uint32_t>& sources, const char* who) {
    return csr_layout(num_nodes, sources.data(), sources.size(), who);
}

// values[i] moved to slot layout.position[i].
template <typename T>
std::vector<T> scatter_to_csr(const CsrLayout& layout, std::vector<T> values) {
    std::vector<T> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[layout.position[i]] = std::move(values[i]);
    return out;
}

}  // namespace tovrin
