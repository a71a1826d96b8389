#pragma once
// The region-assignment file "TVRA" (version 1): node and region counts, the
// region index of every node, the node count of every region and the region
// ids and labels. Boundaries are not stored.

#include <string>

#include "geo/regions.h"

namespace tovrin {

// Throws std::runtime_error "Cannot open for writing: " + path, or
// "Failed to write file: " + path when a write, the flush or the close failed.
void save_region_assignment(const RegionAssignment& assignment, const std::string& path);

// Trusts nothing in the file: counts and text lengths are checked against the
// bytes left before anything is allocated, and the indices and node counts
// against each other after reading. Every failure is a std::runtime_error
// naming the path.
RegionAssignment load_region_assignment(const std::string& path);

}  // namespace tovrin
