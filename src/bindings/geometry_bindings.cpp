// Coord, Polygon, polygon subgraphs and the graph from endpoint coordinates.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/endpoint_graph.h"
#include "core/geodesy.h"
#include "core/subgraph.h"

namespace tovrin::bindings {

namespace {

using CoordArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Rows of an (N, 2) array as [lat, lon] points; the caller has checked the shape.
std::vector<Coord> coords_from_rows(const CoordArray& a) {
    const auto rows = static_cast<std::size_t>(a.shape(0));
    const double* p = a.data();
    std::vector<Coord> out;
    out.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) out.emplace_back(p[2 * i], p[2 * i + 1]);
    return out;
}

}  // namespace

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

void register_endpoint_graph(py::module_& m) {
    m.def(
        "graph_from_endpoints",
        [](const CoordArray& src_coords, const CoordArray& tgt_coords, const CoordArray& weights,
           int32_t precision, bool directed) {
            check_ndim(src_coords, 2);
            check_ndim(tgt_coords, 2);
            check_ndim(weights, 1);
            // Checked here, before any read, so no array is read beyond its end.
            const py::ssize_t n = src_coords.shape(0);
            if (src_coords.shape(1) != 2)
                throw std::invalid_argument("graph_from_endpoints: src_coords must have shape (N, 2), got (" +
                                            std::to_string(n) + ", " + std::to_string(src_coords.shape(1)) + ")");
            if (tgt_coords.shape(0) != n || tgt_coords.shape(1) != 2)
                throw std::invalid_argument("graph_from_endpoints: tgt_coords must have shape (" + std::to_string(n) +
                                            ", 2) like src_coords, got (" + std::to_string(tgt_coords.shape(0)) +
                                            ", " + std::to_string(tgt_coords.shape(1)) + ")");
            if (weights.shape(0) != n)
                throw std::invalid_argument("graph_from_endpoints: weights must have " + std::to_string(n) +
                                            " entries like src_coords, got " + std::to_string(weights.shape(0)));
            const double* w = weights.data();
            std::vector<double> weight_vec(w, w + n);
            return graph_from_endpoints(coords_from_rows(src_coords), coords_from_rows(tgt_coords), weight_vec,
                                        precision, directed);
        },
        py::arg("src_coords"), py::arg("tgt_coords"), py::arg("weights"), py::arg("precision"),
        py::arg("directed"), "Build a Graph from per-edge endpoint (lat, lon) arrays, snapping shared nodes.");
}

}  // namespace tovrin::bindings
