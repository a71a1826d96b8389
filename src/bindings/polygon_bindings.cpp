// Coord, Polygon and the subgraph inside a polygon.

#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/geodesy.h"
#include "core/subgraph.h"

namespace tovrin::bindings {

void register_polygons(py::module_& m) {
    py::class_<Polygon>(m, "Polygon")
        .def(py::init<>())
        // Vertices go out as copies: a reference into the vector would dangle as
        // soon as a later assignment reallocates it.
        .def_property(
            "vertices", [](const Polygon& p) { return p.vertices; },
            [](Polygon& p, std::vector<Coord> v) { p.vertices = std::move(v); });

    py::class_<Coord>(m, "Coord")
        .def(py::init<>())
        .def(py::init<double, double>())
        .def_readwrite("lat", &Coord::lat)
        .def_readwrite("lon", &Coord::lon);

    py::class_<SubgraphResult>(m, "SubgraphResult")
        .def_property_readonly("graph", [](const SubgraphResult& r) { return r.graph; })
        .def_property_readonly("new_to_original", [](const SubgraphResult& r) { return r.new_to_original; })
        .def_property_readonly("original_to_new", [](const SubgraphResult& r) { return r.original_to_new; });

    m.def(
        "extract_subgraph",
        // Taken by pointer so that None reaches the body and fails as a
        // RuntimeError, as for every required object argument.
        [](const ArrayGraph* graph, const Polygon* boundary) {
            const ArrayGraph& g = not_none(graph, "extract_subgraph", "graph", "Graph");
            return extract_subgraph(g, not_none(boundary, "extract_subgraph", "boundary", "Polygon"));
        },
        py::arg("graph"), py::arg("boundary"), "Extract subgraph within polygon boundary");
}

}  // namespace tovrin::bindings
