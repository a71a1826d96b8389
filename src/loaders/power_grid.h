#pragma once
// Power-grid models stored as one JSON document: OPFData examples (buses by
// position, lines and transformers as sender/receiver arrays, no coordinates)
// and GridSFM models (buses and branches keyed by id, bus coordinates).
// Capacities are in MVA.

#include <string>

#include "loaders/loaded_network.h"

namespace tovrin {

// Arcs both ways per branch, weighted by the impedance magnitude.
LoadedNetwork load_opfdata_graph(const std::string& json_path);

// One arc per in-service branch, from-bus to to-bus, weighted by its length in km.
LoadedNetwork load_gridsfm_network(const std::string& model_json_path);

}  // namespace tovrin
