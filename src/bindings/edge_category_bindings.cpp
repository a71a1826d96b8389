// Road-class ranks per edge, the category filter made from them, and bridges
// classified as structural or filter-induced under any edge filter.

#include <pybind11/functional.h>

#include "bindings/common.h"
#include "bindings/python_callback.h"
#include "bindings/registration.h"
#include "core/bridges.h"
#include "geo/edge_categories.h"

namespace tovrin::bindings {

void register_edge_categories(py::module_& m) {
    py::class_<EdgeCategoryLabels>(m, "EdgeCategoryLabels")
        .def(py::init<>())
        .def_readwrite("categories", &EdgeCategoryLabels::categories)
        .def_static(
            "from_strings",
            [](const TextList& labels, const RankMap& rank_map, uint8_t default_rank) {
                return EdgeCategoryLabels::from_strings(labels.items, rank_map, default_rank);
            },
            py::arg("labels"), py::arg("rank_map"), py::arg("default_rank") = static_cast<uint8_t>(255))
        .def_static("osm_road_ranks", &EdgeCategoryLabels::osm_road_ranks);

    // The predicate comes back as a Python callable over an edge index, which
    // takes its argument as any other id.
    m.def(
        "make_category_filter",
        [](const EdgeCategoryLabels* labels, uint8_t max_category) {
            EdgeFilter keep = make_category_filter(
                not_none(labels, "make_category_filter", "labels", "EdgeCategoryLabels"), max_category);
            return std::function<bool(const Id&)>(
                [keep = std::move(keep)](const Id& edge) { return keep(edge.take("category filter", "edge")); });
        },
        py::arg("labels"), py::arg("max_category"), "Create edge filter predicate from category labels");

    py::enum_<BridgeType>(m, "BridgeType")
        .value("STRUCTURAL", BridgeType::STRUCTURAL)
        .value("FILTER_INDUCED", BridgeType::FILTER_INDUCED);

    py::class_<BridgeClassification>(m, "BridgeClassification")
        .def_property_readonly("bridges", [](const BridgeClassification& r) { return r.bridges; })
        .def_property_readonly("types", [](const BridgeClassification& r) { return r.types; })
        .def_readonly("structural_count", &BridgeClassification::structural_count)
        .def_readonly("filter_induced_count", &BridgeClassification::filter_induced_count);

    // Any Python callable is a filter; it runs once per arc with the lock held.
    m.def(
        "classify_bridges",
        [](const ArrayGraph* graph, const PyCallback<bool(uint32_t)>& edge_filter) {
            const ArrayGraph& g = not_none(graph, "classify_bridges", "graph", "Graph");
            if (!edge_filter) throw py::type_error("classify_bridges: edge_filter must be a callable, not None");
            return classify_bridges(g, edge_predicate(edge_filter, "classify_bridges", "edge_filter"));
        },
        py::arg("graph"), py::arg("edge_filter"), "Classify bridges as structural or filter-induced");
}

}  // namespace tovrin::bindings
