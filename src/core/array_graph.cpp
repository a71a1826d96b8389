#include "core/array_graph.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovrin {

ArrayGraph::ArrayGraph(std::vector<uint32_t> offsets_, std::vector<uint32_t> targets_,
                       std::vector<double> weights_, std::vector<Coord> coords_)
    : offsets(std::move(offsets_)),
      targets(std::move(targets_)),
      weights(std::move(weights_)),
      coords(std::move(coords_)) {
    if (offsets.empty()) offsets.push_back(0);
}

ArrayGraph::ArrayGraph(uint32_t num_nodes, std::vector<EdgeRecord> edges) {
    // Counting sort by source: linear, and stable, so a row keeps input order.
    offsets.assign(static_cast<std::size_t>(num_nodes) + 1, 0);
    for (const EdgeRecord& e : edges) ++offsets[static_cast<std::size_t>(e.source) + 1];
    for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
    targets.resize(edges.size());
    weights.resize(edges.size());
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (const EdgeRecord& e : edges) {
        uint32_t pos = next[e.source]++;
        targets[pos] = e.target;
        weights[pos] = e.weight;
    }
    std::vector<EdgeRecord>().swap(edges);
}

void check_node_id(uint32_t node, uint32_t node_count, const char* who) {
    if (node >= node_count)
        throw std::out_of_range(std::string(who) + ": node id " + std::to_string(node) +
                                " out of range (graph has " + std::to_string(node_count) + " nodes)");
}

void check_weight(double w, const char* who) {
    if (std::isnan(w) || w < 0.0)
        throw std::invalid_argument(std::string(who) + ": edge weights must be non-negative and not NaN (got " +
                                    std::to_string(w) + ")");
}

void validate_csr(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                  const std::vector<double>& weights, const std::vector<Coord>& coords,
                  const char* who) {
    const std::string w(who);
    if (offsets.empty()) throw std::invalid_argument(w + ": offsets must have at least one entry");
    if (offsets.size() - 1 > 0xFFFFFFFFull)
        throw std::invalid_argument(w + ": too many nodes for 32-bit node ids");
    if (offsets[0] != 0) throw std::invalid_argument(w + ": offsets[0] must be 0");
    for (std::size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] < offsets[i - 1]) throw std::invalid_argument(w + ": offsets must not decrease");
    if (offsets.back() != targets.size())
        throw std::invalid_argument(w + ": last offset must equal the number of targets");
    if (weights.size() != targets.size())
        throw std::invalid_argument(w + ": targets and weights must have the same length");
    const uint64_t n = offsets.size() - 1;
    for (uint32_t t : targets)
        if (t >= n)
            throw std::invalid_argument(w + ": target " + std::to_string(t) + " out of range (graph has " +
                                        std::to_string(n) + " nodes)");
    for (double x : weights) check_weight(x, who);
    if (!coords.empty() && coords.size() != n)
        throw std::invalid_argument(w + ": coords must be empty or have one entry per node");
}

}  // namespace tovrin
