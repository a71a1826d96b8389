#pragma once
// The fixed table of outside datasets the library is built to work with:
// metadata only, nothing is opened or checked.

#include <cstdint>
#include <string>
#include <vector>

namespace tovrin {

enum class DatasetKind : int32_t { NETWORK = 0, BOUNDARY = 1, HAZARD_OVERLAY = 2, ATTRIBUTE_OVERLAY = 3 };

enum class Domain : int32_t {
    GENERIC = 0,
    ADMINISTRATIVE = 1,
    ROAD = 2,
    POWER = 3,
    INTERNET = 4,
    AIR = 5,
    TRANSIT = 6,
    FLOOD = 7,
    WILDFIRE = 8,
    EARTHQUAKE = 9,
    HURRICANE = 10,
    TORNADO = 11,
    DROUGHT = 12,
    MULTI_HAZARD = 13,
};

enum class Geometry : int32_t { NONE = 0, POINT = 1, LINE = 2, POLYGON = 3, RASTER = 4 };

// A bit set: a row may combine several members.
enum class Temporal : uint32_t { NONE = 0, SNAPSHOT = 1, HISTORICAL = 2, ANNUALIZED = 4 };

enum class Coverage : int32_t { NONE = 0, US = 1, GLOBAL = 2 };

enum class Access : int32_t { FETCHER = 0, BYO = 1, BUNDLED = 2 };

// A bit set: a row stores the union of what the dataset provides.
enum class Feature : uint32_t {
    NONE = 0,
    NODE_COORDS = 1,
    EDGE_GEOMETRY = 2,
    CAPACITY = 4,
    LANES = 8,
    SPEED = 16,
    ROAD_CLASS = 32,
    ONEWAY = 64,
    SEVERITY = 128,
    HAZARD_PROB = 256,
};

struct DatasetInfo {
    std::string id;
    std::string name;
    DatasetKind kind = DatasetKind::NETWORK;
    Domain domain = Domain::GENERIC;
    Feature features = Feature::NONE;
    Geometry geometry = Geometry::NONE;
    Temporal temporal = Temporal::NONE;
    Coverage coverage = Coverage::NONE;
    std::string versioning;
    std::string source_url;
    std::string field_docs_url;
    std::string license;
    Access access = Access::FETCHER;
};

// Twelve rows, built anew on every call.
std::vector<DatasetInfo> dataset_catalog();

}  // namespace tovrin
