// Routing functions: the hierarchy build and its routing and validation entry
// points, the synthetic graph generators and the plain Dijkstra distance.

#include <string>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/ch_validation.h"
#include "core/contraction_hierarchy.h"
#include "core/dijkstra.h"
#include "core/generators.h"

namespace tovrin::bindings {

void register_routing_functions(py::module_& m) {
    // The build runs without the interpreter lock; its configuration is a local
    // default, so nothing it reads can change under it.
    m.def(
        "build_ch",
        [](const ArrayGraph* graph) {
            return without_lock(
                "build_ch", [](const ArrayGraph& g) { return build_ch(g, CHBuildConfig()); },
                in_place(graph, "graph", "Graph"));
        },
        py::arg("graph"), "Build contraction hierarchy from graph");

    m.def(
        "route",
        [](CHQuery* query, const Id& source, const Id& target) {
            CHQuery& q = not_none(query, "route", "ch_query", "CHQuery");
            const uint32_t s = source.take("route", "source"), t = target.take("route", "target");
            // Checked here too, so that the message names this call, not the method.
            check_node_id(s, q.num_nodes(), "route");
            check_node_id(t, q.num_nodes(), "route");
            return q.route(s, t);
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

    m.def("make_grid_graph", &tovrin::make_grid_graph, py::arg("rows"), py::arg("cols"));
    m.def("make_random_graph", &tovrin::make_random_graph, py::arg("n"), py::arg("m"), py::arg("min_w") = 1.0,
          py::arg("max_w") = 100.0, py::arg("seed") = 42);
    m.def("make_tree_with_bridges", &tovrin::make_tree_with_bridges, py::arg("n"), py::arg("extra_edges"),
          py::arg("seed") = 42);
    m.def(
        "dijkstra_pair",
        // Taken by pointer so that None reaches the body and fails as a
        // RuntimeError, as for every required object argument.
        [](const ArrayGraph* graph, const Id& source, const Id& target) {
            const char* who = "dijkstra_pair";
            return tovrin::dijkstra_pair(not_none(graph, who, "graph", "Graph"), source.take(who, "source"),
                                         target.take(who, "target"));
        },
        py::arg("graph"), py::arg("source"), py::arg("target"));
}

}  // namespace tovrin::bindings
