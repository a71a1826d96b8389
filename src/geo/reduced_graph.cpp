/*
 * Collapses a region-partitioned graph into a reduced graph whose nodes are each region's chosen
 * central node plus every border node, numbered centrals first. Spokes join a central to each
 * border node of its region in both directions, weighted by contraction-hierarchy query distances,
 * and every original arc between two regions is copied with its weight. The arcs are stably sorted
 * by (source, target) and scattered into CSR form, while border_arcs groups the copied crossing
 * arcs by unordered region pair. node_region holds indices into regions (negative for unassigned),
 * and the hierarchy must have as many nodes as the graph.
 */
#include "geo/reduced_graph.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

#include "core/ch_query.h"
#include "core/constants.h"
#include "core/csr_builder.h"

namespace tovrin {

namespace {

// f(u, v, k, ru, rv) for every arc k = u -> v between two different regions
// ru and rv, in CSR order; arcs of unassigned nodes never count.
template <typename F>
void for_each_crossing_arc(const ArrayGraph& graph, const std::vector<int32_t>& node_region, F&& f) {
    const uint32_t n = graph.node_count();
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t ru = node_region[u];
        // Unassigned sources are skipped here and unassigned targets in the test below, so both
        // ends of a counted arc have a region.
        if (ru < 0) continue;
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) {
            const uint32_t v = graph.targets()[k];
            const int32_t rv = node_region[v];
            if (rv >= 0 && rv != ru) f(u, v, k, ru, rv);
        }
    }
}

// One byte per node: 1 when the node has an arc into another region (or is
// the target of one).
std::vector<uint8_t> border_flags(const ArrayGraph& graph, const std::vector<int32_t>& node_region) {
    std::vector<uint8_t> flag(graph.node_count(), 0);
    for_each_crossing_arc(graph, node_region,
                          [&](uint32_t u, uint32_t v, uint32_t, int32_t, int32_t) { flag[u] = flag[v] = 1; });
    return flag;
}

void check_node_region(const ArrayGraph& graph, const std::vector<int32_t>& node_region, std::size_t R,
                       const char* who) {
    if (node_region.size() != graph.node_count())
        throw std::invalid_argument("node_region size must equal graph.node_count()");
    check_region_indices(node_region, R, who);
}

}  // namespace

std::vector<uint32_t> select_region_centrals(const ArrayGraph& graph, const std::vector<int32_t>& node_region,
                                             const std::vector<RegionBoundary>& regions,
                                             const ReducedGraphConfig& config) {
    const std::size_t R = regions.size();
    const char* who = "select_region_centrals";
    check_node_region(graph, node_region, R, who);
    const uint32_t n = graph.node_count();
    // Regions with no eligible node keep INVALID_ID and get no central, no spokes and no
    // central_of entry.
    std::vector<uint32_t> central(R, INVALID_ID);
    using C = ReducedGraphConfig::Centrality;
    switch (config.method) {
        case C::GEOMETRIC_CENTROID: {
            std::vector<Coord> centroid(R);
            std::vector<uint8_t> has_centroid(R, 0);
            for (std::size_t j = 0; j < R; ++j) {
                const auto& vs = regions[j].boundary.vertices;
                if (vs.empty()) continue;
                double lat = 0.0, lon = 0.0;
                // The centroid is the plain mean of the vertex degrees, so a closed ring counts
                // its repeated first vertex twice.
                for (const Coord& c : vs) lat += c.lat, lon += c.lon;
                centroid[j] = Coord(lat / static_cast<double>(vs.size()), lon / static_cast<double>(vs.size()));
                has_centroid[j] = 1;
            }
            // Only members with a coordinate compete, by great-circle distance to their region's
            // centroid; a region with no boundary vertices gets no central.
            std::vector<double> best(R, INF);
            // Members are walked in ascending id, so a tie keeps the smaller id.
            for (uint32_t v = 0; v < n; ++v) {
                const int32_t r = node_region[v];
                if (r < 0 || !has_centroid[static_cast<std::size_t>(r)]) continue;
                const auto c = graph.node_coordinate(v);
                if (!c) continue;
                const double d = haversine_m(centroid[static_cast<std::size_t>(r)], *c);
                if (d < best[static_cast<std::size_t>(r)]) {
                    best[static_cast<std::size_t>(r)] = d;
                    central[static_cast<std::size_t>(r)] = v;
                }
            }
            break;
        }
        case C::HIGHEST_DEGREE: {
            std::vector<uint32_t> best(R, 0);
            for (uint32_t v = 0; v < n; ++v) {
                const int32_t r = node_region[v];
                if (r < 0) continue;
                const uint32_t d = graph.degree(v);
                // Strict comparison against a start of 0: degree-0 nodes are never chosen, and for
                // degrees 3, 5, 5 in id order the first 5 wins.
                if (d > best[static_cast<std::size_t>(r)]) {
                    best[static_cast<std::size_t>(r)] = d;
                    central[static_cast<std::size_t>(r)] = v;
                }
            }
            break;
        }
        case C::PROVIDED: {
            if (config.precomputed_centrals.size() != R)
                throw std::invalid_argument(
                    "ReducedGraphConfig::PROVIDED requires precomputed_centrals of length == regions.size()");
            for (std::size_t j = 0; j < R; ++j) {
                const uint32_t c = config.precomputed_centrals[j];
                // A provided central is kept only if it is a node of region j; anything else
                // leaves the region without a central.
                if (c != INVALID_ID && c < n && node_region[c] == static_cast<int32_t>(j)) central[j] = c;
            }
            break;
        }
        // Any method value other than the three above throws.
        default:
            throw std::invalid_argument("select_region_centrals: unknown centrality method " +
                                        std::to_string(static_cast<int32_t>(config.method)));
    }
    return central;
}

std::unordered_set<uint32_t> collect_border_nodes(const ArrayGraph& graph, const std::vector<int32_t>& node_region) {
    if (node_region.size() != graph.node_count())
        throw std::invalid_argument("node_region size must equal graph.node_count()");
    const std::vector<uint8_t> flag = border_flags(graph, node_region);
    std::unordered_set<uint32_t> out;
    for (uint32_t v = 0; v < flag.size(); ++v)
        if (flag[v]) out.insert(v);
    return out;
}

ReducedGraph build_reduced_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                 const std::vector<int32_t>& node_region, const std::vector<RegionBoundary>& regions,
                                 const ReducedGraphConfig& config, const char* who) {
    check_member(config.method, who);
    ReducedGraph out;
    const std::size_t R = regions.size();
    // With no regions the empty result is returned before node_region or the hierarchy is checked.
    if (R == 0) return out;
    check_node_region(graph, node_region, R, who);
    if (ch.num_nodes() != graph.node_count())
        throw std::invalid_argument(std::string(who) + ": the hierarchy has " + std::to_string(ch.num_nodes()) +
                                    " nodes but the graph has " + std::to_string(graph.node_count()) +
                                    " (build it from this graph)");

    const std::vector<uint32_t> central = select_region_centrals(graph, node_region, regions, config);
    const std::vector<uint8_t> is_border = border_flags(graph, node_region);
    const uint32_t n = graph.node_count();

    // Centrals first, in region order; then the other border nodes by
    // ascending original id, so the numbering is the same on every platform.
    const auto add_node = [&](uint32_t v) {
        const auto id = static_cast<uint32_t>(out.reduced_to_original.size());
        out.reduced_to_original.push_back(v);
        out.original_to_reduced.emplace(v, id);
        return id;
    };
    for (std::size_t j = 0; j < R; ++j)
        if (central[j] != INVALID_ID) out.central_of[regions[j].region_id] = add_node(central[j]);
    for (uint32_t v = 0; v < n; ++v)
        if (is_border[v] && out.original_to_reduced.find(v) == out.original_to_reduced.end()) add_node(v);
    const std::size_t reduced_n = out.reduced_to_original.size();
    if (reduced_n > INVALID_ID) throw std::runtime_error(std::string(who) + ": too many reduced nodes for 32-bit ids");

    out.node_region.resize(reduced_n);
    out.is_central.assign(reduced_n, false);
    // Every reduced node is a central or a border node, and both always have a region index of 0
    // or more, so this index is in range.
    for (std::size_t i = 0; i < reduced_n; ++i)
        out.node_region[i] = regions[static_cast<std::size_t>(node_region[out.reduced_to_original[i]])].region_id;
    for (const auto& entry : out.central_of) out.is_central[entry.second] = true;

    // Border nodes of each region, ascending.
    std::vector<std::vector<uint32_t>> members(R);
    // members keeps border nodes only; a central that is itself a border node is skipped by the b
    // == c test below.
    for (uint32_t v = 0; v < n; ++v)
        if (is_border[v]) members[static_cast<std::size_t>(node_region[v])].push_back(v);

    // Each direction of a spoke has its own distance: on one-way networks
    // d(c, b) and d(b, c) differ, and either may be infinite.
    std::vector<std::tuple<uint32_t, uint32_t, double>> arcs;
    // One CHQuery serves every search; each border node costs two, one per direction.
    CHQuery query(ch);
    for (std::size_t j = 0; j < R; ++j) {
        const uint32_t c = central[j];
        if (c == INVALID_ID) continue;
        const uint32_t rc = out.original_to_reduced.at(c);
        for (const uint32_t b : members[j]) {
            if (b == c) continue;
            const uint32_t rb = out.original_to_reduced.at(b);
            const double to_border = query.search(c, b).distance;
            const double from_border = query.search(b, c).distance;
            // An unreachable direction adds no arc: a region with a central and three other border
            // nodes yields up to six spokes, fewer on one-way networks.
            if (to_border != INF) arcs.emplace_back(rc, rb, to_border);
            if (from_border != INF) arcs.emplace_back(rb, rc, from_border);
        }
    }
    for_each_crossing_arc(graph, node_region, [&](uint32_t u, uint32_t v, uint32_t k, int32_t ru, int32_t rv) {
        // Both ends of a crossing arc are border nodes, so at() always finds them.
        const uint32_t a = out.original_to_reduced.at(u);
        const uint32_t b = out.original_to_reduced.at(v);
        arcs.emplace_back(a, b, graph.weights()[k]);
        // border_arcs keys the unordered pair (smaller, larger region index) but stores the arc in
        // its own direction, in reduced ids.
        out.border_arcs[RegionPair{std::min(ru, rv), std::max(ru, rv)}].emplace_back(a, b);
    });
    // Stable on (source, target): parallel crossing arcs keep CSR order.
    std::stable_sort(arcs.begin(), arcs.end(), [](const auto& x, const auto& y) {
        return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
    });
    std::vector<uint32_t> sources(arcs.size()), targets(arcs.size());
    std::vector<double> weights(arcs.size());
    for (std::size_t i = 0; i < arcs.size(); ++i) std::tie(sources[i], targets[i], weights[i]) = arcs[i];
    const CsrLayout layout = csr_layout(static_cast<uint32_t>(reduced_n), sources, who);

    std::vector<Coord> coords(reduced_n);
    for (std::size_t i = 0; i < reduced_n; ++i)
        if (const auto c = graph.node_coordinate(out.reduced_to_original[i])) coords[i] = *c;
    out.graph = std::make_unique<ArrayGraph>(layout.offsets, scatter_to_csr(layout, std::move(targets)),
                                             scatter_to_csr(layout, std::move(weights)), std::move(coords));
    return out;
}

// Adapts a RegionAssignment: its regions become RegionBoundary entries in the same order, so
// region_index values index them directly.
ReducedGraph build_reduced_geography_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                           const RegionAssignment& assignment, const BorderEdgeResult& /*border*/,
                                           const ReducedGraphConfig& config) {
    std::vector<RegionBoundary> regions;
    regions.reserve(assignment.regions.size());
    for (const RegionSpec& r : assignment.regions) regions.push_back(RegionBoundary{r.region_id, r.boundary});
    return build_reduced_graph(graph, ch, assignment.region_index, regions, config, "build_reduced_geography_graph");
}

}  // namespace tovrin
