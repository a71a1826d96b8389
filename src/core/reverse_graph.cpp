#include "core/reverse_graph.h"

#include <utility>

#include "core/csr_builder.h"

namespace tovrin {

ReverseAdjacency::ReverseAdjacency(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    // Arcs in CSR order grouped by head with a stable sort: each row keeps its
    // tails ascending.
    CsrLayout layout = csr_layout(n, graph.targets(), "reverse_graph");
    std::vector<uint32_t> tails(graph.targets().size());
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = graph.offsets()[u]; e < graph.offsets()[u + 1]; ++e) tails[e] = u;
    sources = scatter_to_csr(layout, std::move(tails));
    weights = scatter_to_csr(layout, graph.weights());
    offsets = std::move(layout.offsets);
}

ArrayGraph reverse_graph(const ArrayGraph& graph) {
    ReverseAdjacency reverse(graph);
    return ArrayGraph(std::move(reverse.offsets), std::move(reverse.sources), std::move(reverse.weights));
}

}  // namespace tovrin
