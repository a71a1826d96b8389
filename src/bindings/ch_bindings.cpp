// The contraction hierarchy, its queries and validation: the routing records,
// the hierarchy classes, the hierarchy's routing entry points and the build
// configuration.

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/ch_query.h"
#include "core/ch_validation.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

void register_routing_records(py::module_& m) {
    py::class_<RouteResult>(m, "RouteResult")
        .def_readonly("distance", &RouteResult::distance)
        .def_readonly("path", &RouteResult::path)
        .def("__repr__", [](const RouteResult& r) {
            if (r.distance == INF) return std::string("RouteResult(no path)");
            return "RouteResult(distance=" + fmt_f(r.distance) + ", path_len=" + std::to_string(r.path.size()) +
                   ")";
        });

    py::class_<ValidationReport>(m, "ValidationReport")
        .def_readonly("passed", &ValidationReport::passed)
        .def_readonly("pairs_tested", &ValidationReport::pairs_tested)
        .def_readonly("mismatches", &ValidationReport::mismatches)
        .def_readonly("max_absolute_error", &ValidationReport::max_absolute_error)
        .def("__repr__", [](const ValidationReport& r) {
            return std::string("ValidationReport(passed=") + (r.passed ? "True" : "False") +
                   ", tested=" + std::to_string(r.pairs_tested) + ", mismatches=" + std::to_string(r.mismatches) +
                   ")";
        });
}

void register_ch_classes(py::module_& m) {
    py::class_<ContractionResult>(m, "CH")
        .def_readonly("num_nodes", &ContractionResult::num_nodes)
        .def("save", &ContractionResult::save, py::arg("path"))
        .def_static("load", &ContractionResult::load, py::arg("path"))
        .def("__repr__", [](const ContractionResult& ch) {
            return "CH(nodes=" + std::to_string(ch.num_nodes) + ", up_edges=" + std::to_string(ch.up_targets.size()) +
                   ", down_edges=" + std::to_string(ch.down_targets.size()) + ")";
        });

    // The query points into the CH's hierarchy, so the CH object must outlive it.
    py::class_<CHQuery>(m, "CHQuery")
        .def(py::init([](const ContractionResult* ch) {
                 return std::make_unique<CHQuery>(not_none(ch, "CHQuery", "ch", "CH"));
             }),
             py::arg("ch"), py::keep_alive<1, 2>())
        .def("route", &CHQuery::route, py::arg("source"), py::arg("target"))
        .def("distance", &CHQuery::distance, py::arg("source"), py::arg("target"))
        .def(
            "distance_matrix",
            [](const CHQuery& q, NodeIdList origin_list, NodeIdList destination_list) {
                const std::vector<uint32_t> origins = std::move(origin_list).take("CHQuery.distance_matrix", "origins");
                const std::vector<uint32_t> destinations =
                    std::move(destination_list).take("CHQuery.distance_matrix", "destinations");
                std::vector<double> table = q.distance_matrix(origins, destinations);
                py::array_t<double> out({origins.size(), destinations.size()});
                if (!table.empty()) std::copy(table.begin(), table.end(), out.mutable_data());
                return out;
            },
            py::arg("origins"), py::arg("destinations"),
            "Compute distance matrix, returns numpy array (origins x destinations)");
}

void register_ch_routing_functions(py::module_& m) {
    // The build runs without the interpreter lock; its configuration is a local
    // default, so nothing it reads can change under it.
    m.def(
        "build_ch",
        [](const ArrayGraph* graph) {
            const CHBuildConfig config;
            return build_ch(not_none(graph, "build_ch", "graph", "Graph"), config);
        },
        py::arg("graph"), "Build contraction hierarchy from graph", py::call_guard<py::gil_scoped_release>());

    m.def(
        "route",
        [](CHQuery* query, uint32_t source, uint32_t target) {
            return not_none(query, "route", "ch_query", "CHQuery").route(source, target);
        },
        py::arg("ch_query"), py::arg("source"), py::arg("target"));

    m.def(
        "validate",
        [](const ArrayGraph* graph, CHQuery* query, const std::string& mode, uint32_t pairs) {
            ValidationConfig config;
            config.sampled = mode == "exhaustive" ? 0 : 1;
            config.num_pairs = pairs;
            config.seed = 42;
            config.tolerance = 1e-6;
            config.stop_on_first_mismatch = false;
            return validate(not_none(graph, "validate", "graph", "Graph"),
                            not_none(query, "validate", "ch_query", "CHQuery"), config);
        },
        py::arg("graph"), py::arg("ch_query"), py::arg("mode") = "sampled", py::arg("pairs") = 10000);
}

void register_ch_build_config(py::module_& m) {
    py::class_<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);

    // Keeps the interpreter lock for the whole build and works on a copy of
    // the caller's configuration.
    m.def(
        "build_ch_with_config",
        [](const ArrayGraph* graph, const CHBuildConfig* config) {
            const ArrayGraph& g = not_none(graph, "build_ch_with_config", "graph", "Graph");
            const CHBuildConfig copy = not_none(config, "build_ch_with_config", "config", "CHBuildConfig");
            return build_ch(g, copy);
        },
        py::arg("graph"), py::arg("config"), "Build CH with custom configuration");
}

}  // namespace tovrin::bindings
