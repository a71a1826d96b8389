#pragma once
// OpenFlights airports and routes: one node per airport at its coordinate, one
// arc per route weighted by the great-circle distance in metres.

#include <string>
#include <string_view>
#include <vector>

#include "loaders/loaded_network.h"

namespace tovrin {

// The capacity list is always empty. When `iata_out` is given it receives one
// code per node ("" where the airport has none).
LoadedNetwork load_openflights_network(const std::string& airports_path, const std::string& routes_path,
                                       bool collapse_parallel, bool drop_codeshare,
                                       std::vector<std::string>* iata_out = nullptr);

// One line of the files' quoted comma-separated format; the last field is
// always added, so an empty line gives one empty field.
void split_openflights_csv_line(std::string_view line, std::vector<std::string>& fields);

}  // namespace tovrin
