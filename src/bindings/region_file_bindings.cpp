// The region-assignment file.

#include <string>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "geo/region_file.h"

namespace tovrin::bindings {

void register_region_file(py::module_& m) {
    m.def(
        "save_region_assignment",
        [](const RegionAssignment* assignment, const std::string& path) {
            // The pointer parameter lets None reach the body, where not_none rejects it with the
            // function, argument and type names before anything is written.
            save_region_assignment(
                not_none(assignment, "save_region_assignment", "assignment", "RegionAssignment"), path);
        },
        py::arg("assignment"), py::arg("path"), "Save a RegionAssignment to a binary file");
    // Bound directly, since its only argument is the path string.
    m.def("load_region_assignment", &load_region_assignment, py::arg("path"),
          "Load a RegionAssignment from a binary file");
}

}  // namespace tovrin::bindings
