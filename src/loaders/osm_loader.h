#pragma once
// Road graphs from OpenStreetMap files (PBF, XML, O5M, OPL; plain, gzip or
// bzip2, told apart by the file name): one node per OSM node that a loaded
// road segment touches, one arc per segment direction, travel times in
// seconds as weights, a coordinate per node. One-way roads (oneway=yes, 1 or
// true; oneway=-1 against the drawing direction; motorways; roundabouts not
// tagged oneway=no) give one arc per segment.

#include <string>
#include <utility>

#include "core/array_graph.h"
#include "geo/edge_metadata.h"
#include "loaders/speed_profile.h"

namespace tovrin {

struct OSMConfig {
    std::string pbf_path;      // any format libosmium reads by file name, not only PBF
    SpeedTable speed_profile;  // ways whose `highway` class is not a key are skipped
    bool bidirectional = true; // false: two-way roads give arcs only in way direction
};

// Throws std::invalid_argument for a NaN or negative speed (before the file
// is read) and std::runtime_error naming the file for everything that goes
// wrong reading it, except "location for one or more nodes not found in node
// location index", word for word, when any way names a node the file does
// not hold first.
ArrayGraph load_osm_graph(const OSMConfig& config);

// The same graph, and the kept tags of every arc's way (bridge, highway,
// lanes, maxspeed, name, ref, surface, tunnel) aligned with CSR arc order.
std::pair<ArrayGraph, EdgeMetadata> load_osm_graph_with_metadata(const OSMConfig& config);

}  // namespace tovrin
