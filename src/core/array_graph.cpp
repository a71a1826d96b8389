/*
 * Builds ArrayGraph in three ways: from ready CSR arrays moved in as they are, from aligned
 * source/target/weight arrays grouped through csr_layout and scatter_to_csr, or from EdgeRecords
 * split into such arrays first. It also defines the checks that throw with a caller-supplied
 * prefix. Because the first constructor trusts its input, validate_csr has to run on outside
 * arrays before they are handed to it.
 */
#include "core/array_graph.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/csr_builder.h"

namespace tovrin {

ArrayGraph::ArrayGraph(std::vector<uint32_t> offsets, std::vector<uint32_t> targets, std::vector<double> weights,
                       std::vector<Coord> coords)
    : offsets_(std::move(offsets)),
      targets_(std::move(targets)),
      weights_(std::move(weights)),
      coords_(std::move(coords)) {
    // An empty offsets array becomes {0}, a graph with no nodes, so that node_count's
    // offsets_.size() - 1 cannot wrap around.
    if (offsets_.empty()) offsets_.push_back(0);
}

ArrayGraph::ArrayGraph(uint32_t num_nodes, const std::vector<uint32_t>& sources, std::vector<uint32_t> targets,
                       std::vector<double> weights, std::vector<Coord> coords)
    : coords_(std::move(coords)) {
    // One layout serves both scatters, so targets and weights land in the same arc order and stay
    // aligned.
    CsrLayout layout = csr_layout(num_nodes, sources, "Graph");
    targets_ = scatter_to_csr(layout, std::move(targets));
    weights_ = scatter_to_csr(layout, std::move(weights));
    // The offsets are moved out only after both scatters, which still read the layout.
    offsets_ = std::move(layout.offsets);
}

namespace {

// Three arrays of equal length, where index i describes one arc.
struct Arcs {
    std::vector<uint32_t> sources;
    std::vector<uint32_t> targets;
    std::vector<double> weights;
};

// The records' arcs as aligned arrays; the records themselves are released
// first, since their texts outweigh the arrays.
Arcs split_records(std::vector<EdgeRecord> edges) {
    Arcs arcs;
    // Each array needs exactly one slot per record, so no reallocation happens during the loop.
    arcs.sources.reserve(edges.size());
    arcs.targets.reserve(edges.size());
    arcs.weights.reserve(edges.size());
    for (const EdgeRecord& e : edges) {
        arcs.sources.push_back(e.source);
        arcs.targets.push_back(e.target);
        arcs.weights.push_back(e.weight);
    }
    // The records, taken by value, are destroyed on return along with their extra_text strings,
    // before the CSR is built from the arrays.
    return arcs;
}

}  // namespace

// The graph is built as a temporary through the array constructor and then move-assigned over this
// one.
ArrayGraph::ArrayGraph(uint32_t num_nodes, std::vector<EdgeRecord> edges) {
    Arcs arcs = split_records(std::move(edges));
    *this = ArrayGraph(num_nodes, arcs.sources, std::move(arcs.targets), std::move(arcs.weights));
}

void check_node_id(uint32_t node, uint32_t node_count, const char* who) {
    // Valid ids run from 0 to node_count - 1: on a 5-node graph, id 5 throws and id 4 passes.
    if (node >= node_count)
        throw std::out_of_range(std::string(who) + ": node id " + std::to_string(node) +
                                " out of range (graph has " + std::to_string(node_count) + " nodes)");
}

void check_has_coordinates(const ArrayGraph& graph, const char* who) {
    if (graph.coords().empty()) throw std::invalid_argument(std::string(who) + ": the graph has no node coordinates");
}

void check_weight(double w, const char* who) {
    // The NaN test is needed on its own because NaN < 0.0 is false. +inf passes both tests.
    if (std::isnan(w) || w < 0.0)
        throw std::invalid_argument(std::string(who) + ": edge weights must be non-negative and not NaN (got " +
                                    std::to_string(w) + ")");
}

void validate_csr(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                  const std::vector<double>& weights, const std::vector<Coord>& coords,
                  const char* who) {
    const std::string w(who);
    if (offsets.empty()) throw std::invalid_argument(w + ": offsets must have at least one entry");
    // Node ids are uint32_t, so at most 0xFFFFFFFF nodes fit.
    if (offsets.size() - 1 > 0xFFFFFFFFull)
        throw std::invalid_argument(w + ": too many nodes for 32-bit node ids");
    if (offsets[0] != 0) throw std::invalid_argument(w + ": offsets[0] must be 0");
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] < offsets[i - 1]) throw std::invalid_argument(w + ": offsets must not decrease");
    // Together with offsets[0] == 0 and no decreases, this keeps every row range inside targets.
    if (offsets.back() != targets.size())
        throw std::invalid_argument(w + ": last offset must equal the number of targets");
    if (weights.size() != targets.size())
        throw std::invalid_argument(w + ": targets and weights must have the same length");
    // n is held in 64 bits so the target comparison stays correct even when n is 2^32.
    const uint64_t n = offsets.size() - 1;
    for (uint32_t t : targets)
        if (t >= n)
            throw std::invalid_argument(w + ": target " + std::to_string(t) + " out of range (graph has " +
                                        std::to_string(n) + " nodes)");
    for (double x : weights) check_weight(x, who);
    // An empty coords array is allowed and means the graph has no coordinates.
    if (!coords.empty() && coords.size() != n)
        throw std::invalid_argument(w + ": coords must be empty or have one entry per node");
}

}  // namespace tovrin
