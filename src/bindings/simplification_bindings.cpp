// Graph simplification: its stage and degradation records, the per-edge
// polylines it can emit, its configuration and result.

#include <string>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"
#include "geo/edge_geometry.h"
#include "geo/simplification.h"

namespace tovrin::bindings {

namespace {

// Points as an (k, 2) array of [lat, lon] rows.
py::array_t<double> point_rows(const Coord* points, std::size_t count) {
    // Builds a C-ordered count-by-2 array; a count of 0 gives an empty (0, 2) array and the loop
    // does not run.
    py::array_t<double> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(2)});
    // Rows lie next to each other in the flat buffer, so point i's lat sits at 2i and its lon at
    // 2i+1; for example, point 3 fills p[6] and p[7].
    double* p = out.mutable_data();
    for (std::size_t i = 0; i < count; ++i) {
        p[2 * i] = points[i].lat;
        p[2 * i + 1] = points[i].lon;
    }
    return out;
}

}  // namespace

void register_simplification(py::module_& m) {
    using Stage = DegradationReport::StageReport;
    // The nested stage record is registered under its own Python name, StageReport.
    py::class_<Stage>(m, "StageReport")
        .def_readonly("stage_name", &Stage::stage_name)
        .def_readonly("nodes_before", &Stage::nodes_before)
        .def_readonly("nodes_after", &Stage::nodes_after)
        .def_readonly("edges_before", &Stage::edges_before)
        .def_readonly("edges_after", &Stage::edges_after);

    // Every statistic is read-only; stages are exposed through record_views rather than copied.
    py::class_<DegradationReport>(m, "DegradationReport")
        .def_readonly("od_pairs_sampled", &DegradationReport::od_pairs_sampled)
        .def_readonly("max_stretch", &DegradationReport::max_stretch)
        .def_readonly("p99_stretch", &DegradationReport::p99_stretch)
        .def_readonly("p95_stretch", &DegradationReport::p95_stretch)
        .def_readonly("p90_stretch", &DegradationReport::p90_stretch)
        .def_readonly("median_stretch", &DegradationReport::median_stretch)
        .def_readonly("mean_stretch", &DegradationReport::mean_stretch)
        .def_readonly("pairs_connected_before", &DegradationReport::pairs_connected_before)
        .def_readonly("pairs_connected_after", &DegradationReport::pairs_connected_after)
        .def_readonly("pairs_disconnected", &DegradationReport::pairs_disconnected)
        .def_readonly("connectivity_ratio", &DegradationReport::connectivity_ratio)
        .def_readonly("original_bridges", &DegradationReport::original_bridges)
        .def_readonly("preserved_bridges", &DegradationReport::preserved_bridges)
        .def_readonly("all_bridges_preserved", &DegradationReport::all_bridges_preserved)
        // Items refer to the report's own stage records and keep the report alive.
        .def_property_readonly("stages", [](py::object self) { return record_views(std::move(self), &DegradationReport::stages); });

    // offsets and points are built afresh on each access, through numpy_copy and point_rows, so
    // the returned arrays do not refer to the EdgeGeometry's storage.
    py::class_<EdgeGeometry>(m, "EdgeGeometry")
        .def_property_readonly(
            "offsets", [](const EdgeGeometry& g) { return numpy_copy(g.offsets); },
            "Prefix-sum offsets into points; size edge_count+1 (empty when no geometry).")
        .def_property_readonly(
            "points", [](const EdgeGeometry& g) { return point_rows(g.points.data(), g.points.size()); },
            "All polyline vertices as an (M, 2) array of [lat, lon].")
        .def_property_readonly("edge_count", &EdgeGeometry::edge_count)
        .def_property_readonly("empty", &EdgeGeometry::empty)
        .def("__len__", &EdgeGeometry::edge_count)
        .def(
            "polyline",
            [](const EdgeGeometry& g, const Id& edge_arg) {
                // take converts the Id argument to a uint32_t, naming the method and the argument
                // in any error.
                const uint32_t edge = edge_arg.take("EdgeGeometry.polyline", "edge");
                // Checked before polyline is called: with an edge_count of 5, edges 0 to 4 are
                // served and 5 raises IndexError.
                if (edge >= g.edge_count()) throw py::index_error("edge index out of range");
                // The Span points into g's vertex storage; point_rows copies it, so the returned
                // array does not depend on g.
                const Span<Coord> line = g.polyline(edge);
                return point_rows(line.ptr, line.count);
            },
            py::arg("edge"), "Edge e's polyline as a (k, 2) array of [lat, lon].");

    py::class_<SimplificationConfig>(m, "SimplificationConfig")
        .def(py::init<>())
        .def_readwrite("contract_degree2", &SimplificationConfig::contract_degree2)
        .def_readwrite("ch_level_keep_fraction", &SimplificationConfig::ch_level_keep_fraction)
        .def_readwrite("preserve_bridges", &SimplificationConfig::preserve_bridges)
        .def_readwrite("estimate_degradation", &SimplificationConfig::estimate_degradation)
        .def_readwrite("degradation_samples", &SimplificationConfig::degradation_samples)
        .def_readwrite("seed", &SimplificationConfig::seed)
        .def_readwrite("emit_geometry", &SimplificationConfig::emit_geometry);

    // graph and new_to_original are returned by value from their lambdas, so each access builds a
    // new Python object from a copy of the member.
    py::class_<SimplificationResult>(m, "SimplificationResult")
        .def_property_readonly("graph", [](const SimplificationResult& r) { return r.graph; })
        .def_property_readonly("new_to_original", [](const SimplificationResult& r) { return r.new_to_original; })
        .def_readonly("original_nodes", &SimplificationResult::original_nodes)
        .def_readonly("original_edges", &SimplificationResult::original_edges)
        .def_readonly("simplified_nodes", &SimplificationResult::simplified_nodes)
        .def_readonly("simplified_edges", &SimplificationResult::simplified_edges)
        .def_readonly("degradation", &SimplificationResult::degradation)
        .def_readonly("edge_geometry", &SimplificationResult::edge_geometry)
        .def("__repr__", [](const SimplificationResult& r) {
            // The repr shows only before-and-after counts of nodes and edges, not the degradation
            // report.
            return "SimplificationResult(nodes=" + std::to_string(r.original_nodes) + " -> " +
                   std::to_string(r.simplified_nodes) + ", edges=" + std::to_string(r.original_edges) + " -> " +
                   std::to_string(r.simplified_edges) + ")";
        });

    m.def(
        "simplify_graph",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const SimplificationConfig* config) {
            // Only graph and config must not be None; ch and shortcut_index reach simplify_graph
            // as possibly null pointers, and both default to None.
            return simplify_graph(not_none(graph, "simplify_graph", "graph", "Graph"), ch, shortcut_index,
                                  not_none(config, "simplify_graph", "config", "SimplificationConfig"));
        },
        py::arg("graph"), py::arg("ch") = py::none(), py::arg("shortcut_index") = py::none(),
        py::arg("config") = SimplificationConfig(), "Simplify graph with configurable pruning and degradation estimation");
}

}  // namespace tovrin::bindings
