// Routing functions: the synthetic graph generators and the plain Dijkstra
// distance, after the hierarchy's routing entry points (ch_bindings.cpp).

#include <stdexcept>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/dijkstra.h"
#include "core/generators.h"

namespace tovrin::bindings {

void register_routing_functions(py::module_& m) {
    m.def("make_grid_graph", &tovrin::make_grid_graph, py::arg("rows"), py::arg("cols"));
    m.def("make_random_graph", &tovrin::make_random_graph, py::arg("n"), py::arg("m"), py::arg("min_w") = 1.0,
          py::arg("max_w") = 100.0, py::arg("seed") = 42);
    m.def("make_tree_with_bridges", &tovrin::make_tree_with_bridges, py::arg("n"), py::arg("extra_edges"),
          py::arg("seed") = 42);
    m.def(
        "dijkstra_pair",
        // Taken by pointer so that None reaches the body and fails as a
        // RuntimeError, as for every required object argument.
        [](const ArrayGraph* graph, uint32_t source, uint32_t target) {
            return tovrin::dijkstra_pair(not_none(graph, "dijkstra_pair", "graph", "Graph"), source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"));
}

}  // namespace tovrin::bindings
