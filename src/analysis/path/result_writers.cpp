/*
 * Turns fragility results into JSON. A single route becomes a GeoJSON Feature whose line follows
 * the route's positioned nodes and whose properties carry the bottleneck edge. A batch becomes a
 * JSON Lines file with one object per origin-destination pair. Each result's bottleneck is the
 * edge chosen by its bottleneck_index.
 */
#include "analysis/path/result_writers.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/path/route_fragility.h"
#include "core/array_graph.h"
#include "core/constants.h"
#include "core/file_access.h"
#include "core/geodesy.h"

namespace tovrin {

nlohmann::json route_to_geojson(const ArrayGraph& graph, const std::vector<uint32_t>& path,
                                const FragilityResult* fragility) {
    nlohmann::json coordinates = nlohmann::json::array();
    for (uint32_t id : path) {
        const auto c = graph.node_coordinate(id);
        // Nodes without a position are skipped, so the line joins the positioned nodes on either
        // side of such a node.
        if (has_position(c)) coordinates.push_back({c->lon, c->lat});
    }
    nlohmann::json properties = nlohmann::json::object();
    // The count of route nodes, whether or not they have coordinates.
    properties["path_length"] = static_cast<uint64_t>(path.size());
    // An unreachable route gets no distance or bottleneck properties, only its length.
    if (fragility != nullptr && fragility->primary_distance < INF) {
        properties["primary_distance"] = fragility->primary_distance;
        if (!fragility->edge_fragilities.empty()) {
            const EdgeFragility& b = fragility->edge_fragilities[fragility->bottleneck_index()];
            properties["bottleneck_source"] = b.source;
            properties["bottleneck_target"] = b.target;
            // An infinite ratio, an edge with no replacement, leaves out bottleneck_ratio here
            // rather than writing it as null.
            if (std::isfinite(b.fragility_ratio)) properties["bottleneck_ratio"] = b.fragility_ratio;
        }
    }
    // A LineString needs two positions or more; with fewer the route has no
    // geometry, and GeoJSON writes a Feature without one as null.
    nlohmann::json geometry = nullptr;
    if (coordinates.size() >= 2) {
        geometry = nlohmann::json::object();
        geometry["type"] = "LineString";
        geometry["coordinates"] = std::move(coordinates);
    }
    nlohmann::json feature = nlohmann::json::object();
    feature["type"] = "Feature";
    feature["geometry"] = std::move(geometry);
    feature["properties"] = std::move(properties);
    return feature;
}

void write_fragility_jsonl(const std::vector<FragilityResult>& results,
                           const std::vector<std::pair<uint32_t, uint32_t>>& od_pairs, const std::string& path) {
    // Line i pairs results[i] with od_pairs[i]: unequal lengths would invent or drop pairs.
    if (results.size() != od_pairs.size())
        throw std::invalid_argument("write_fragility_jsonl: results has " + std::to_string(results.size()) +
                                    " entries but od_pairs has " + std::to_string(od_pairs.size()));
    std::ofstream out = open_for_writing(path, false, "path");
    // Non-finite numbers print as null.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const FragilityResult& r = results[i];
        nlohmann::json line = nlohmann::json::object();
        line["source"] = od_pairs[i].first;
        line["target"] = od_pairs[i].second;
        line["primary_distance"] = r.primary_distance;
        line["path_length"] = static_cast<uint64_t>(r.primary_path.size());
        // Unreachable or single-node results still get a line with source, target, distance and
        // length, so line numbers stay aligned with od_pairs.
        if (r.primary_distance < INF && !r.edge_fragilities.empty()) {
            const EdgeFragility& b = r.edge_fragilities[r.bottleneck_index()];
            line["bottleneck_source"] = b.source;
            line["bottleneck_target"] = b.target;
            line["bottleneck_ratio"] = b.fragility_ratio;
            line["replacement_distance"] = b.replacement_distance;
        }
        out << line.dump() << '\n';
        // Writing stops at the first failed write; the error is raised after closing.
        if (!out) break;
    }
    // Flushing and closing first let a failure in buffered output reach the stream state that the
    // check reads.
    out.flush();
    out.close();
    // A full disk shows only here; a silently short file would pass for a result.
    if (out.fail()) throw std::runtime_error("write_fragility_jsonl: failed writing to " + path);
}

}  // namespace tovrin
