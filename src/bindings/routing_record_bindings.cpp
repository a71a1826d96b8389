// The routing records: the route a query returns and the hierarchy
// validation report.

#include <string>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/ch_query.h"
#include "core/ch_validation.h"
#include "core/constants.h"

namespace tovrin::bindings {

void register_routing_records(py::module_& m) {
    py::class_<RouteResult>(m, "RouteResult")
        .def_readonly("distance", &RouteResult::distance)
        .def_readonly("path", &RouteResult::path)
        .def("__repr__", [](const RouteResult& r) {
            // A distance equal to INF marks an unreachable target, so the repr reports "no path"
            // instead of printing an infinite distance next to whatever the path holds.
            if (r.distance == INF) return std::string("RouteResult(no path)");
            // Only the path's length is printed, not its nodes, so the repr stays one short line
            // however long the route is; the distance is formatted through fmt_f.
            return "RouteResult(distance=" + fmt_f(r.distance) + ", path_len=" + std::to_string(r.path.size()) +
                   ")";
        });

    py::class_<ValidationReport>(m, "ValidationReport")
        .def_readonly("passed", &ValidationReport::passed)
        .def_readonly("pairs_tested", &ValidationReport::pairs_tested)
        .def_readonly("mismatches", &ValidationReport::mismatches)
        .def_readonly("max_absolute_error", &ValidationReport::max_absolute_error)
        .def("__repr__", [](const ValidationReport& r) {
            // The repr spells the flag as Python's True or False and shows the pair and mismatch
            // counts; max_absolute_error is readable as an attribute but is left out of the repr.
            return std::string("ValidationReport(passed=") + (r.passed ? "True" : "False") +
                   ", tested=" + std::to_string(r.pairs_tested) + ", mismatches=" + std::to_string(r.mismatches) +
                   ")";
        });
}

}  // namespace tovrin::bindings
