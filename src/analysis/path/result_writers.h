#pragma once
// Fragility results as text for maps and pipelines: a route as a GeoJSON
// Feature and a batch of route results as a JSON Lines file.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tovrin {

class ArrayGraph;
struct FragilityResult;

// A LineString Feature over the nodes of `path` that have coordinates (a null
// geometry when fewer than two have one), with the path length and, when
// `fragility` is given and reachable, its distance and bottleneck edge as
// properties.
nlohmann::json route_to_geojson(const ArrayGraph& graph, const std::vector<uint32_t>& path,
                                const FragilityResult* fragility);

// One compact JSON object per result and line. Throws std::runtime_error when
// the file cannot be opened or a write fails.
void write_fragility_jsonl(const std::vector<FragilityResult>& results,
                           const std::vector<std::pair<uint32_t, uint32_t>>& od_pairs, const std::string& path);

}  // namespace tovrin
