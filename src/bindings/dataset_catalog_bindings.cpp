// The dataset catalog: seven classifying enumerations, the read-only row
// record and the function that builds the rows.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "loaders/dataset_catalog.h"

namespace tovrin::bindings {

// The seven enumerations are bound before DatasetInfo, whose read-only fields are of those types,
// and dataset_catalog is bound last.
void register_dataset_catalog(py::module_& m) {
    // A dataset's role: the network itself, an area boundary, or an overlay of hazard or attribute
    // values.
    py::enum_<DatasetKind>(m, "DatasetKind")
        .value("NETWORK", DatasetKind::NETWORK)
        .value("BOUNDARY", DatasetKind::BOUNDARY)
        .value("HAZARD_OVERLAY", DatasetKind::HAZARD_OVERLAY)
        .value("ATTRIBUTE_OVERLAY", DatasetKind::ATTRIBUTE_OVERLAY);
    // The subject area, spanning administrative areas, infrastructure networks and single or
    // combined hazards.
    py::enum_<Domain>(m, "Domain")
        .value("GENERIC", Domain::GENERIC)
        .value("ADMINISTRATIVE", Domain::ADMINISTRATIVE)
        .value("ROAD", Domain::ROAD)
        .value("POWER", Domain::POWER)
        .value("INTERNET", Domain::INTERNET)
        .value("AIR", Domain::AIR)
        .value("TRANSIT", Domain::TRANSIT)
        .value("FLOOD", Domain::FLOOD)
        .value("WILDFIRE", Domain::WILDFIRE)
        .value("EARTHQUAKE", Domain::EARTHQUAKE)
        .value("HURRICANE", Domain::HURRICANE)
        .value("TORNADO", Domain::TORNADO)
        .value("DROUGHT", Domain::DROUGHT)
        .value("MULTI_HAZARD", Domain::MULTI_HAZARD);
    // NONE sits beside point, line, polygon and raster data.
    py::enum_<Geometry>(m, "Geometry")
        .value("NONE", Geometry::NONE)
        .value("POINT", Geometry::POINT)
        .value("LINE", Geometry::LINE)
        .value("POLYGON", Geometry::POLYGON)
        .value("RASTER", Geometry::RASTER);
    // Bit sets get ordering between members (no bitwise operators: a scoped
    // enumeration keeps combined values from mixing with plain ints).
    py::enum_<Temporal>(m, "Temporal", py::arithmetic())
        .value("NONE", Temporal::NONE)
        .value("SNAPSHOT", Temporal::SNAPSHOT)
        .value("HISTORICAL", Temporal::HISTORICAL)
        .value("ANNUALIZED", Temporal::ANNUALIZED);
    // The geographic reach of a dataset.
    py::enum_<Coverage>(m, "Coverage")
        .value("NONE", Coverage::NONE)
        .value("US", Coverage::US)
        .value("GLOBAL", Coverage::GLOBAL);
    // How a dataset reaches the library; the three values are kept as named.
    py::enum_<Access>(m, "Access")
        .value("FETCHER", Access::FETCHER)
        .value("BYO", Access::BYO)
        .value("BUNDLED", Access::BUNDLED);
    // Registered with py::arithmetic like Temporal, since a row's features are a set of these
    // flags.
    py::enum_<Feature>(m, "Feature", py::arithmetic())
        .value("NONE", Feature::NONE)
        .value("NODE_COORDS", Feature::NODE_COORDS)
        .value("EDGE_GEOMETRY", Feature::EDGE_GEOMETRY)
        .value("CAPACITY", Feature::CAPACITY)
        .value("LANES", Feature::LANES)
        .value("SPEED", Feature::SPEED)
        .value("ROAD_CLASS", Feature::ROAD_CLASS)
        .value("ONEWAY", Feature::ONEWAY)
        .value("SEVERITY", Feature::SEVERITY)
        .value("HAZARD_PROB", Feature::HAZARD_PROB);

    // No constructor is bound and every field is read-only, so rows exist only as returned by
    // dataset_catalog.
    py::class_<DatasetInfo>(m, "DatasetInfo")
        .def_readonly("id", &DatasetInfo::id)
        .def_readonly("name", &DatasetInfo::name)
        .def_readonly("kind", &DatasetInfo::kind)
        .def_readonly("domain", &DatasetInfo::domain)
        .def_readonly("features", &DatasetInfo::features)
        .def_readonly("geometry", &DatasetInfo::geometry)
        .def_readonly("temporal", &DatasetInfo::temporal)
        .def_readonly("coverage", &DatasetInfo::coverage)
        .def_readonly("versioning", &DatasetInfo::versioning)
        .def_readonly("source_url", &DatasetInfo::source_url)
        .def_readonly("field_docs_url", &DatasetInfo::field_docs_url)
        .def_readonly("license", &DatasetInfo::license)
        .def_readonly("access", &DatasetInfo::access);

    // Bound directly, with no wrapper lambda. The docstring states the number of rows and how many
    // have loaders, so it must change whenever the catalog's rows do.
    m.def("dataset_catalog", &dataset_catalog,
          "The catalog of the twelve outside datasets the library is designed for, as a list of DatasetInfo; "
          "seven have a loader in the module. Pure metadata: it opens no file and does not tell whether a dataset "
          "is present on this machine.");
}

}  // namespace tovrin::bindings
