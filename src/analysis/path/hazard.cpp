#include "analysis/path/hazard.h"

#include <algorithm>

namespace tovrin {

std::vector<double> hazard_edge_probabilities(const ArrayGraph& graph, const std::vector<HazardZone>& zones,
                                              double baseline) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets().size();
    std::vector<double> result(m, baseline);
    if (m == 0 || zones.empty()) return result;

    std::vector<uint32_t> src(m);
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) src[k] = u;
    std::vector<uint8_t> tested(n), inside(n);

    for (const auto& [polygon, p] : zones) {
        const PolygonBox box = polygon_box(polygon);
        std::fill(tested.begin(), tested.end(), 0);
        // Each node is tested once per zone, on first need; the box rejects
        // most nodes before the ray test.
        const auto is_inside = [&](uint32_t v) {
            if (!tested[v]) {
                tested[v] = 1;
                const auto c = graph.node_coordinate(v);
                inside[v] = c && box.may_contain(*c) && point_in_polygon(*c, polygon);
            }
            return inside[v] != 0;
        };
        for (std::size_t i = 0; i < m; ++i) {
            // A zone raises values only: a NaN entry (a NaN baseline) is never
            // below p, and no value is below a NaN probability.
            if (!(result[i] < p)) continue;
            if (is_inside(src[i]) && is_inside(graph.targets()[i])) result[i] = p;
        }
    }
    return result;
}

std::vector<std::pair<uint32_t, uint32_t>> edges_in_polygon(const ArrayGraph& graph, const Polygon& polygon) {
    const uint32_t n = graph.node_count();
    std::vector<bool> marked(n, false);
    for (uint32_t v = 0; v < n; ++v) {
        const auto c = graph.node_coordinate(v);
        if (c && point_in_polygon(*c, polygon)) marked[v] = true;
    }
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t u = 0; u < n; ++u) {
        if (!marked[u]) continue;
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k)
            if (marked[graph.targets()[k]]) out.emplace_back(u, graph.targets()[k]);
    }
    return out;
}

}  // namespace tovrin
