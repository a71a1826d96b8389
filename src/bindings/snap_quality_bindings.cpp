// The summary of a batch of coordinate snaps.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "geo/snap_quality.h"

namespace tovrin::bindings {

// Only the report type gets a class here; snap_quality is bound directly, with warn_threshold_m
// defaulting to 200.0.
void register_snap_quality(py::module_& m) {
    // Read-only totals of the batch and its snap-distance percentiles in metres, from p50 up to
    // the maximum.
    py::class_<SnapQualityReport>(m, "SnapQualityReport")
        .def_readonly("total", &SnapQualityReport::total)
        .def_readonly("succeeded", &SnapQualityReport::succeeded)
        .def_readonly("failed", &SnapQualityReport::failed)
        .def_readonly("exact_node", &SnapQualityReport::exact_node)
        .def_readonly("warned", &SnapQualityReport::warned)
        .def_readonly("p50_distance_m", &SnapQualityReport::p50_distance_m)
        .def_readonly("p90_distance_m", &SnapQualityReport::p90_distance_m)
        .def_readonly("p95_distance_m", &SnapQualityReport::p95_distance_m)
        .def_readonly("p99_distance_m", &SnapQualityReport::p99_distance_m)
        .def_readonly("max_distance_m", &SnapQualityReport::max_distance_m);

    // SnapResult has no Python class, so only an empty sequence converts.
    m.def("snap_quality", &snap_quality, py::arg("results"), py::arg("warn_threshold_m") = 200.0,
          "Generate snap quality report from batch results");
}

}  // namespace tovrin::bindings
