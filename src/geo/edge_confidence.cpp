/*
 * Scores each arc from 0 to 1 by the OpenStreetMap tags it carries and turns the score into a
 * weight multiplier. Scores can also come directly from a caller's array.
 */
#include "geo/edge_confidence.h"

#include <string>
#include <utility>

#include "core/setting_checks.h"
#include "geo/edge_categories.h"

namespace tovrin {
namespace {

bool tag_present(const std::vector<std::string>& column, std::size_t e) {
    return e < column.size() && !column[e].empty();
}

}  // namespace

double EdgeConfidence::weight_multiplier(uint32_t edge_index) const {
    // Arcs without a score are not scaled. Otherwise a score of 1.0 gives 1.0 and a score of 0.2
    // gives 1.8.
    if (edge_index >= scores.size()) return 1.0;
    return 2.0 - scores[edge_index];
}

EdgeConfidence estimate_osm_confidence(const ArrayGraph& graph, const EdgeMetadata& metadata) {
    const std::vector<std::string>& highway = metadata.get("highway");
    const std::vector<std::string>& name = metadata.get("name");
    const std::vector<std::string>& surface = metadata.get("surface");
    const std::vector<std::string>& lanes = metadata.get("lanes");
    const std::vector<std::string>& maxspeed = metadata.get("maxspeed");
    const RankMap ranks = EdgeCategoryLabels::osm_road_ranks();

    EdgeConfidence out;
    const std::size_t m = graph.targets().size();
    out.scores.resize(m);
    const std::string* last_class = nullptr;
    bool last_major = false;
    for (std::size_t e = 0; e < m; ++e) {
        // The base is 0.2, or 0.45 for ranks 0 to 3 (motorway through secondary). For example, a
        // secondary road with a name and a maxspeed scores 0.45+0.2+0.1 = 0.75, and all tags on a
        // major road reach exactly 1.0.
        double s = 0.2;
        if (tag_present(highway, e)) {
            // Road columns repeat a handful of class names; reuse the last lookup.
            if (last_class == nullptr || *last_class != highway[e]) {
                last_class = &highway[e];
                const auto it = ranks.find(highway[e]);
                last_major = it != ranks.end() && it->second <= 3;
            }
            if (last_major) s = 0.45;
        }
        if (tag_present(name, e)) s += 0.2;
        if (tag_present(surface, e)) s += 0.15;
        if (tag_present(lanes, e)) s += 0.1;
        if (tag_present(maxspeed, e)) s += 0.1;
        if (s > 1.0) s = 1.0;
        if (s < 0.0) s = 0.0;
        out.scores[e] = s;
    }
    return out;
}

EdgeConfidence confidence_from_array(std::vector<double> values) {
    // Values that pass check_each_finite are kept as given, with no clamp to 0..1.
    check_each_finite(values, "confidence_from_array", "values");
    EdgeConfidence out;
    out.scores = std::move(values);
    return out;
}

}  // namespace tovrin
