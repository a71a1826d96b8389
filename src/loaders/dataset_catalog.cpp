/*
 * Builds the fixed list returned by dataset_catalog as a brace-initialised vector of DatasetInfo
 * rows. Each row fills the members in declaration order: id, name, kind, domain, features,
 * geometry, temporal, coverage, versioning key, source link, field-docs link, license and access.
 * Feature and Temporal values that combine several members are written with the local operator|
 * overloads. Two strings shared by several rows are named once, and each call builds and returns a
 * new vector.
 */
#include "loaders/dataset_catalog.h"

namespace tovrin {

namespace {

// Union of bit-set members, only for writing the rows below.
constexpr Feature operator|(Feature a, Feature b) {
    // A bitwise OR on the underlying uint32_t. The result need not be a named member, which an
    // enum with a fixed underlying type may hold: SEVERITY | HAZARD_PROB is 128 | 256 = 384.
    return static_cast<Feature>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
// The same union for Temporal: SNAPSHOT | HISTORICAL is 1 | 2 = 3.
constexpr Temporal operator|(Temporal a, Temporal b) {
    return static_cast<Temporal>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

}  // namespace

std::vector<DatasetInfo> dataset_catalog() {
    using F = Feature;
    using T = Temporal;
    // One license text reused by the rows whose data falls under it.
    const std::string us_federal = "public domain (US federal)";
    // Used as both the source link and the field-docs link of a single row.
    const std::string openflights_data = "https://openflights.org/data.php";
    // Aggregate initialisation is positional, so each row must list its values in DatasetInfo's
    // member order; reordering the members would silently shift values between string fields.
    // There are twelve rows, and a row with no spatial form uses Geometry::NONE and
    // Coverage::NONE.
    return {
        {"osm", "OpenStreetMap (road network)", DatasetKind::NETWORK, Domain::ROAD,
         F::NODE_COORDS | F::EDGE_GEOMETRY | F::CAPACITY | F::LANES | F::SPEED | F::ROAD_CLASS | F::ONEWAY,
         Geometry::LINE, T::SNAPSHOT, Coverage::GLOBAL, "extract_date", "https://www.openstreetmap.org/",
         "https://wiki.openstreetmap.org/wiki/Map_features", "ODbL 1.0", Access::BYO},
        {"tiger", "US Census TIGER/Line boundaries", DatasetKind::BOUNDARY, Domain::ADMINISTRATIVE, F::NONE,
         Geometry::POLYGON, T::SNAPSHOT, Coverage::US, "vintage_year",
         "https://www.census.gov/geographies/mapping-files/time-series/geo/tiger-line-file.html",
         "https://www.census.gov/programs-surveys/geography/technical-documentation/complete-technical-documentation/"
         "tiger-geo-line.html",
         us_federal, Access::BYO},
        {"nfhl", "FEMA National Flood Hazard Layer", DatasetKind::HAZARD_OVERLAY, Domain::FLOOD,
         F::SEVERITY | F::HAZARD_PROB, Geometry::POLYGON, T::SNAPSHOT, Coverage::US, "effective_date",
         "https://www.fema.gov/flood-maps/national-flood-hazard-layer",
         "https://www.fema.gov/about/glossary/flood-zones", us_federal, Access::FETCHER},
        {"shakemap", "USGS ShakeMap / ComCat", DatasetKind::HAZARD_OVERLAY, Domain::EARTHQUAKE,
         F::SEVERITY | F::HAZARD_PROB, Geometry::POLYGON, T::SNAPSHOT | T::HISTORICAL, Coverage::GLOBAL,
         "event_id+version", "https://earthquake.usgs.gov/data/shakemap/",
         "https://usgs.github.io/shakemap/", us_federal, Access::FETCHER},
        {"usdm", "US Drought Monitor", DatasetKind::HAZARD_OVERLAY, Domain::DROUGHT, F::SEVERITY | F::HAZARD_PROB,
         Geometry::POLYGON, T::SNAPSHOT | T::HISTORICAL, Coverage::US, "weekly_date",
         "https://droughtmonitor.unl.edu/", "https://droughtmonitor.unl.edu/About/AbouttheData/DroughtClassification.aspx",
         "public domain (US gov / NDMC)", Access::FETCHER},
        {"nri", "FEMA National Risk Index", DatasetKind::HAZARD_OVERLAY, Domain::MULTI_HAZARD,
         F::SEVERITY | F::HAZARD_PROB, Geometry::POLYGON, T::ANNUALIZED, Coverage::US, "release_version",
         "https://hazards.fema.gov/nri/", "https://hazards.fema.gov/nri/data-resources", us_federal,
         Access::FETCHER},
        {"gridsfm", "Microsoft Research US Transmission Grid (GridSFM)", DatasetKind::NETWORK, Domain::POWER,
         F::NODE_COORDS | F::CAPACITY, Geometry::POINT, T::SNAPSHOT, Coverage::US, "hour_snapshot",
         "https://huggingface.co/datasets/microsoft/GridSFM",
         "https://github.com/microsoft/GridSFM/blob/main/docs/pipeline_details.md", "MIT", Access::FETCHER},
        {"opfdata", "OPFData (DeepMind synthetic AC-OPF power grids)", DatasetKind::NETWORK, Domain::POWER,
         F::CAPACITY, Geometry::NONE, T::SNAPSHOT, Coverage::NONE, "release+case_name",
         "https://storage.googleapis.com/gridopt-dataset/", "https://arxiv.org/abs/2406.07234",
         "CC BY 4.0 (synthetic)", Access::FETCHER},
        {"caida", "CAIDA Internet Topology Data Kit (ITDK)", DatasetKind::NETWORK, Domain::INTERNET, F::NODE_COORDS,
         Geometry::POINT, T::SNAPSHOT | T::HISTORICAL, Coverage::GLOBAL, "release_month",
         "https://www.caida.org/catalog/datasets/internet-topology-data-kit/",
         "https://publicdata.caida.org/datasets/topology/ark/ipv4/itdk/",
         "CAIDA Acceptable Use Agreement (restricted)", Access::BYO},
        {"openflights", "OpenFlights air network (airports + routes)", DatasetKind::NETWORK, Domain::AIR,
         F::NODE_COORDS, Geometry::POINT, T::SNAPSHOT, Coverage::GLOBAL, "repo_commit", openflights_data,
         openflights_data, "ODbL 1.0 (attribute OpenFlights)", Access::FETCHER},
        {"gtfs", "GTFS Schedule (static transit feed)", DatasetKind::NETWORK, Domain::TRANSIT,
         F::NODE_COORDS | F::CAPACITY | F::SPEED, Geometry::POINT, T::SNAPSHOT | T::HISTORICAL, Coverage::GLOBAL,
         "feed_version", "https://mobilitydatabase.org/", "https://gtfs.org/documentation/schedule/reference/",
         "per-feed (record from source portal)", Access::FETCHER},
        {"t100", "BTS T-100 Segment (air carrier traffic)", DatasetKind::ATTRIBUTE_OVERLAY, Domain::AIR,
         F::CAPACITY, Geometry::NONE, T::HISTORICAL, Coverage::US, "year_month", "https://www.transtats.bts.gov/",
         "https://www.transtats.bts.gov/Fields.asp?gnoyr_VQ=FMG", us_federal, Access::BYO},
    };
}

}  // namespace tovrin
