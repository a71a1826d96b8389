// Douglas-Peucker thinning of per-edge polylines.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "geo/edge_geometry.h"

namespace tovrin::bindings {

// Binds simplify_edge_geometry with the geometry taken by pointer, so a None argument reaches
// not_none and is refused by name instead of failing pybind11's overload match; tolerance passes
// through unchanged.
void register_polyline_simplification(py::module_& m) {
    m.def(
        "simplify_edge_geometry",
        [](const EdgeGeometry* geometry, double tolerance) {
            return simplify_edge_geometry(not_none(geometry, "simplify_edge_geometry", "geometry", "EdgeGeometry"),
                                          tolerance);
        },
        py::arg("geometry"), py::arg("tolerance"),
        "Douglas-Peucker downscale of per-edge geometry (degrees; endpoints kept).");
}

}  // namespace tovrin::bindings
