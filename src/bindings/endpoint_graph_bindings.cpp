// The graph built from per-edge endpoint coordinates.

#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/endpoint_graph.h"
#include "core/geodesy.h"

namespace tovrin::bindings {

namespace {

using CoordArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Rows of an (N, 2) array as [lat, lon] points; the caller has checked the shape.
std::vector<Coord> coords_from_rows(const CoordArray& a) {
    // Only shape(0) is read here, because the shape check in graph_from_endpoints runs first.
    const auto rows = static_cast<std::size_t>(a.shape(0));
    const double* p = a.data();
    std::vector<Coord> out;
    out.reserve(rows);
    // C order puts row i at offsets 2i and 2i+1. In a (3, 2) array, row 2 is p[4] as lat and p[5]
    // as lon.
    for (std::size_t i = 0; i < rows; ++i) out.emplace_back(p[2 * i], p[2 * i + 1]);
    return out;
}

}  // namespace

void register_endpoint_graph(py::module_& m) {
    m.def(
        "graph_from_endpoints",
        [](const CoordArray& src_coords, const CoordArray& tgt_coords, const CoordArray& weights,
           int32_t precision, bool directed) {
            // Dimension counts are checked first, so the shape(1) reads below exist.
            check_ndim(src_coords, 2);
            check_ndim(tgt_coords, 2);
            check_ndim(weights, 1);
            // Checked here, before any read, so no array is read beyond its end.
            const py::ssize_t n = src_coords.shape(0);
            if (src_coords.shape(1) != 2)
                throw std::invalid_argument("graph_from_endpoints: src_coords must have shape (N, 2), got (" +
                                            std::to_string(n) + ", " + std::to_string(src_coords.shape(1)) + ")");
            // For example, a src of shape (5, 2) with a tgt of shape (4, 2) is rejected here,
            // reporting both shapes.
            if (tgt_coords.shape(0) != n || tgt_coords.shape(1) != 2)
                throw std::invalid_argument("graph_from_endpoints: tgt_coords must have shape (" + std::to_string(n) +
                                            ", 2) like src_coords, got (" + std::to_string(tgt_coords.shape(0)) +
                                            ", " + std::to_string(tgt_coords.shape(1)) + ")");
            if (weights.shape(0) != n)
                throw std::invalid_argument("graph_from_endpoints: weights must have " + std::to_string(n) +
                                            " entries like src_coords, got " + std::to_string(weights.shape(0)));
            // The n weights are copied out of the array's buffer, so the graph builder never reads
            // the NumPy memory.
            const double* w = weights.data();
            std::vector<double> weight_vec(w, w + n);
            // Both coordinate lists and the weights line up by edge index; precision and directed
            // are passed through unchanged for the snapping build.
            return graph_from_endpoints(coords_from_rows(src_coords), coords_from_rows(tgt_coords), weight_vec,
                                        precision, directed);
        },
        py::arg("src_coords"), py::arg("tgt_coords"), py::arg("weights"), py::arg("precision"),
        py::arg("directed"), "Build a Graph from per-edge endpoint (lat, lon) arrays, snapping shared nodes.");
}

}  // namespace tovrin::bindings
