#include "geo/degree2_contraction.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "core/csr_builder.h"

namespace tovrin {

Coord chain_node_coord(const ArrayGraph& graph, uint32_t v) {
    return graph.node_coordinate(v).value_or(Coord{});
}

std::optional<double> find_arc_weight(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    const Span<uint32_t> targets = graph.outgoing_targets(u);
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i] == v) return graph.outgoing_weights(u)[i];
    return std::nullopt;
}

namespace {

// The distinct undirected neighbours of every node, kept only as far as the
// contraction needs them: the two smallest-first members of a set of at most
// two, and "three or more" otherwise. Flat arrays rather than per-node sets,
// so memory stays a few bytes per node and the order never depends on hashing.
struct NeighbourPairs {
    std::vector<uint32_t> first, second;  // INVALID_ID when absent
    std::vector<uint8_t> count;           // 0, 1, 2, or 3 for "more than two"

    explicit NeighbourPairs(uint32_t n) : first(n, INVALID_ID), second(n, INVALID_ID), count(n, 0) {}

    void add(uint32_t u, uint32_t t) {
        uint8_t& c = count[u];
        if (c == 3 || first[u] == t || second[u] == t) return;
        if (c == 0) {
            first[u] = t;
        } else if (c == 1) {
            second[u] = t;
            if (second[u] < first[u]) std::swap(first[u], second[u]);
        }
        c = static_cast<uint8_t>(c + 1);
        if (c == 3) first[u] = second[u] = INVALID_ID;
    }
    uint32_t other(uint32_t u, uint32_t not_this) const { return first[u] == not_this ? second[u] : first[u]; }
};

struct ChainArc {
    uint32_t source;
    uint32_t target;
    double weight;
    std::size_t poly_begin;  // range in the flat chain-polyline buffer
    std::size_t poly_end;
    bool reversed;
};

}  // namespace

SimplificationResult contract_degree2(const ArrayGraph& graph, const std::unordered_set<uint32_t>& protected_a,
                                      const std::unordered_set<uint32_t>& protected_b, bool emit_geometry) {
    const uint32_t n = graph.node_count();
    const bool polylines = emit_geometry && !graph.coords().empty();

    NeighbourPairs nb(n);
    for (uint32_t u = 0; u < n; ++u)
        for (const uint32_t t : graph.outgoing_targets(u)) {
            nb.add(u, t);
            nb.add(t, u);
        }

    std::vector<uint8_t> contractible(n, 0);
    for (uint32_t u = 0; u < n; ++u)
        contractible[u] = nb.count[u] == 2 && protected_a.count(u) == 0 && protected_b.count(u) == 0;

    // Chain starts (s, e): s not contractible, e a contractible neighbour of s,
    // grouped by s in ascending order and within one s by ascending e.
    std::vector<uint32_t> start_nodes, start_interiors;
    for (uint32_t e = 0; e < n; ++e) {
        if (!contractible[e]) continue;
        for (const uint32_t s : {nb.first[e], nb.second[e]})
            if (!contractible[s]) {
                start_nodes.push_back(s);
                start_interiors.push_back(e);
            }
    }
    const CsrLayout starts = csr_layout(n, start_nodes, "contract_degree2");
    start_interiors = scatter_to_csr(starts, std::move(start_interiors));
    std::vector<uint32_t>().swap(start_nodes);

    std::vector<uint8_t> visited(n, 0);
    std::vector<ChainArc> chains;
    std::vector<Coord> chain_points;
    if (polylines) {
        // Every interior node once plus both ends of every chain: enough unless
        // self-loops make a walk pass a node twice.
        std::size_t interior = 0;
        for (uint32_t u = 0; u < n; ++u) interior += contractible[u];
        chain_points.reserve(interior + 2 * start_interiors.size());
    }
    const uint64_t step_limit = 2ull * n + 4;  // a walk can never be longer; guards against a loop
    for (uint32_t s = 0; s < n; ++s) {
        for (uint32_t k = starts.offsets[s]; k < starts.offsets[s + 1]; ++k) {
            const uint32_t e = start_interiors[k];
            if (visited[e]) continue;
            const std::size_t poly_begin = chain_points.size();
            if (polylines) chain_points.push_back(chain_node_coord(graph, s));
            uint32_t prev = s, cur = e;
            double forward = 0.0, backward = 0.0;
            bool forward_ok = true, backward_ok = true;
            const auto take_arc = [&](uint32_t a, uint32_t b) {
                if (const auto w = find_arc_weight(graph, a, b)) forward += *w;
                else forward_ok = false;
                if (const auto w = find_arc_weight(graph, b, a)) backward += *w;
                else backward_ok = false;
            };
            uint64_t steps = 0;
            while (contractible[cur]) {
                if (++steps > step_limit) throw std::logic_error("contract_degree2: chain walk does not end");
                visited[cur] = 1;
                if (polylines) chain_points.push_back(chain_node_coord(graph, cur));
                take_arc(prev, cur);
                const uint32_t next = nb.other(cur, prev);
                prev = cur;
                cur = next;
            }
            const uint32_t t = cur;
            take_arc(prev, t);
            if (polylines) chain_points.push_back(chain_node_coord(graph, t));
            if (t == s) {  // a loop back to its start carries no route anywhere
                chain_points.resize(poly_begin);
                continue;
            }
            const std::size_t poly_end = chain_points.size();
            if (forward_ok) chains.push_back({s, t, forward, poly_begin, poly_end, false});
            if (backward_ok) chains.push_back({t, s, backward, poly_begin, poly_end, true});
            if (!forward_ok && !backward_ok) chain_points.resize(poly_begin);
        }
    }
    std::vector<uint32_t>().swap(start_interiors);

    // New ids: connected survivors first, then nodes without neighbours.
    std::vector<uint32_t> to_new(n, INVALID_ID);
    SimplificationResult result;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t u = 0; u < n; ++u) {
            if (contractible[u] || (nb.count[u] == 0) != (pass == 1)) continue;
            to_new[u] = static_cast<uint32_t>(result.new_to_original.size());
            result.new_to_original.push_back(u);
        }
    const uint32_t new_n = static_cast<uint32_t>(result.new_to_original.size());

    // Arc list: kept original arcs in CSR order, then the chain arcs, sized
    // exactly (growth slack would be most of the peak memory on large graphs).
    std::size_t arc_total = chains.size();
    for (uint32_t u = 0; u < n; ++u)
        if (!contractible[u])
            for (const uint32_t t : graph.outgoing_targets(u)) arc_total += !contractible[t];
    std::vector<uint32_t> sources, targets;
    std::vector<double> weights;
    sources.reserve(arc_total);
    targets.reserve(arc_total);
    weights.reserve(arc_total);
    for (uint32_t u = 0; u < n; ++u) {
        if (contractible[u]) continue;
        const Span<uint32_t> ts = graph.outgoing_targets(u);
        const Span<double> ws = graph.outgoing_weights(u);
        for (std::size_t i = 0; i < ts.size(); ++i) {
            if (contractible[ts[i]]) continue;
            sources.push_back(to_new[u]);
            targets.push_back(to_new[ts[i]]);
            weights.push_back(ws[i]);
        }
    }
    const std::size_t kept_arcs = sources.size();
    for (const ChainArc& c : chains) {
        sources.push_back(to_new[c.source]);
        targets.push_back(to_new[c.target]);
        weights.push_back(c.weight);
    }
    std::vector<uint8_t>().swap(contractible);
    std::vector<uint8_t>().swap(visited);

    CsrLayout layout = csr_layout(new_n, sources, "contract_degree2");

    if (polylines) {
        // Which listed arc each CSR slot holds, to lay the polylines out in CSR order.
        std::vector<uint32_t> slot_arc(arc_total);
        for (std::size_t i = 0; i < arc_total; ++i) slot_arc[layout.position[i]] = static_cast<uint32_t>(i);
        EdgeGeometry& geo = result.edge_geometry;
        std::size_t point_total = 2 * kept_arcs;
        for (const ChainArc& c : chains) point_total += c.poly_end - c.poly_begin;
        geo.points.reserve(point_total);
        geo.offsets.reserve(arc_total + 1);
        geo.offsets.push_back(0);
        for (std::size_t slot = 0; slot < arc_total; ++slot) {
            const std::size_t i = slot_arc[slot];
            if (i < kept_arcs) {
                geo.points.push_back(graph.coords()[result.new_to_original[sources[i]]]);
                geo.points.push_back(graph.coords()[result.new_to_original[targets[i]]]);
            } else {
                const ChainArc& c = chains[i - kept_arcs];
                if (c.reversed)
                    geo.points.insert(geo.points.end(), chain_points.rbegin() + (chain_points.size() - c.poly_end),
                                      chain_points.rbegin() + (chain_points.size() - c.poly_begin));
                else
                    geo.points.insert(geo.points.end(), chain_points.begin() + c.poly_begin,
                                      chain_points.begin() + c.poly_end);
            }
            append_geometry_offset(geo.offsets, geo.points.size(), "contract_degree2");
        }
    }
    std::vector<ChainArc>().swap(chains);
    std::vector<Coord>().swap(chain_points);
    std::vector<uint32_t>().swap(sources);

    std::vector<Coord> coords(new_n);
    for (uint32_t v = 0; v < new_n; ++v) coords[v] = chain_node_coord(graph, result.new_to_original[v]);
    targets = scatter_to_csr(layout, std::move(targets));
    weights = scatter_to_csr(layout, std::move(weights));
    std::vector<uint32_t>().swap(layout.position);
    result.graph = std::make_shared<ArrayGraph>(std::move(layout.offsets), std::move(targets), std::move(weights),
                                                std::move(coords));

    result.original_to_new.reserve(new_n);
    for (uint32_t v = 0; v < new_n; ++v) result.original_to_new.emplace(result.new_to_original[v], v);
    result.original_nodes = n;
    result.original_edges = static_cast<uint32_t>(graph.edge_count());
    result.simplified_nodes = new_n;
    result.simplified_edges = static_cast<uint32_t>(result.graph->edge_count());
    return result;
}

}  // namespace tovrin
