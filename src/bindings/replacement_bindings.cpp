// Replacement paths and alternative routes: pieces of the route-fragility
// block, which the module body calls between that block's other pieces.

#include <stdexcept>
#include <string>

#include "analysis/path/alternative_routes.h"
#include "analysis/path/replacement_paths.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

void register_alternate_route_result(py::module_& m) {
    // The path getter returns a copy of the stored vector, so changing what Python receives leaves
    // the result untouched.
    py::class_<AlternateRouteResult>(m, "AlternateRouteResult")
        .def_readonly("distance", &AlternateRouteResult::distance)
        .def_property_readonly("path", [](const AlternateRouteResult& a) { return a.path; })
        .def_readonly("sharing", &AlternateRouteResult::sharing)
        .def_readonly("stretch", &AlternateRouteResult::stretch)
        .def("__repr__", [](const AlternateRouteResult& a) {
            // The repr shows distance, stretch and sharing through fmt_f and leaves out the path.
            return "AlternateRouteResult(distance=" + fmt_f(a.distance) + ", stretch=" + fmt_f(a.stretch) +
                   ", sharing=" + fmt_f(a.sharing) + ")";
        });
}

void register_replacement_configs(py::module_& m) {
    // Both config classes are default-constructed and expose their fields for writing, so callers
    // adjust a fresh instance before passing it.
    py::class_<ViaPathConfig>(m, "ViaPathConfig")
        .def(py::init<>())
        .def_readwrite("max_stretch", &ViaPathConfig::max_stretch)
        .def_readwrite("max_sharing", &ViaPathConfig::max_sharing)
        .def_readwrite("max_alternatives", &ViaPathConfig::max_alternatives);

    py::class_<BernsteinConfig>(m, "BernsteinConfig")
        .def(py::init<>())
        .def_readwrite("epsilon", &BernsteinConfig::epsilon);
}

// Must run after register_replacement_configs, because pybind11 converts the ViaPathConfig() and
// BernsteinConfig() defaults when each function is defined, which needs those classes already
// registered.
void register_replacement_functions(py::module_& m) {
    m.def(
        "find_alternative_routes",
        [](const ContractionResult* ch, uint32_t source, uint32_t target, const ViaPathConfig* config) {
            // The config is copied into a local before the call; with a None config this line
            // raises first, ahead of any ch check.
            const ViaPathConfig own = not_none(config, "find_alternative_routes: config");
            // The local copy, not the object Python holds, is what the search receives.
            return find_alternative_routes(not_none(ch, "find_alternative_routes: ch"), source, target, own);
        },
        py::arg("ch"), py::arg("source"), py::arg("target"), py::arg("config") = ViaPathConfig(),
        "Find alternative routes via the via-path method (Abraham et al.)");

    m.def(
        "hershberger_suri",
        [](const ArrayGraph* graph, uint32_t source, uint32_t target) {
            // Source and target are plain uint32_t here, so pybind11's conversion refuses
            // negative, too large or non-integer values before the body runs.
            return hershberger_suri(not_none(graph, "hershberger_suri: graph"), source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"),
        "Exact replacement paths via Hershberger-Suri SPT sensitivity analysis");

    m.def(
        "bernstein_approx",
        [](const ArrayGraph* graph, uint32_t source, uint32_t target, const BernsteinConfig* config) {
            // Same order as above: the config copy is made and checked before the graph.
            const BernsteinConfig own = not_none(config, "bernstein_approx: config");
            return bernstein_approx(not_none(graph, "bernstein_approx: graph"), source, target, own);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"), py::arg("config") = BernsteinConfig(),
        "(1+epsilon)-approximate replacement paths via Bernstein's method");
}

}  // namespace tovrin::bindings
