// The hierarchy classes: the contraction hierarchy with its file and the
// point-to-point query over it.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/ch_query.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

// Registers the hierarchy as CH and its query as CHQuery on the module.
void register_ch_classes(py::module_& m) {
    // The class object is kept in a named variable because the num_nodes accessor below needs
    // py::is_method(ch_class) to be built as its method.
    py::class_<ContractionResult> ch_class(m, "CH");
    // Made as a method so that its signature names `self`, as a field's accessor does.
    ch_class
        .def_property_readonly("num_nodes",
                               py::cpp_function(&ContractionResult::num_nodes, py::is_method(ch_class)))
        .def("save", &ContractionResult::save, py::arg("path"))
        .def_static("load", &ContractionResult::load, py::arg("path"))
        .def("__repr__", [](const ContractionResult& ch) {
            // The edge counts are the lengths of the target arrays; a hierarchy of 3 nodes with 4
            // up and 5 down targets reads "CH(nodes=3, up_edges=4, down_edges=5)".
            return "CH(nodes=" + std::to_string(ch.num_nodes()) +
                   ", up_edges=" + std::to_string(ch.up_targets().size()) +
                   ", down_edges=" + std::to_string(ch.down_targets().size()) + ")";
        });

    // The query points into the CH's hierarchy, so the CH object must outlive it.
    py::class_<CHQuery>(m, "CHQuery")
        .def(py::init([](const ContractionResult* ch) {
                 // A None argument fails as "CHQuery: ch must be a CH, not None"; keep_alive<1, 2>
                 // keeps the CH object (argument 2) alive as long as the query (self, 1).
                 return std::make_unique<CHQuery>(not_none(ch, "CHQuery", "ch", "CH"));
             }),
             py::arg("ch"), py::keep_alive<1, 2>())
        .def(
            "route",
            [](CHQuery& q, const Id& source, const Id& target) {
                // take gets each node id out of its converted argument and is given the method and
                // argument names.
                return q.route(source.take("CHQuery.route", "source"), target.take("CHQuery.route", "target"));
            },
            py::arg("source"), py::arg("target"))
        .def(
            "distance",
            [](CHQuery& q, const Id& source, const Id& target) {
                return q.distance(source.take("CHQuery.distance", "source"), target.take("CHQuery.distance", "target"));
            },
            py::arg("source"), py::arg("target"))
        .def(
            "distance_matrix",
            [](const CHQuery& q, NodeIdList origin_list, NodeIdList destination_list) {
                // Separate statements fix the order: origins are taken before destinations.
                const std::vector<uint32_t> origins = std::move(origin_list).take("CHQuery.distance_matrix", "origins");
                const std::vector<uint32_t> destinations =
                    std::move(destination_list).take("CHQuery.distance_matrix", "destinations");
                // The copy below fills the array row by row per origin, so table[i *
                // destinations.size() + j] lands at row i, column j; with 2 origins and 3
                // destinations, table[4] becomes out[1, 1].
                std::vector<double> table = q.distance_matrix(origins, destinations);
                py::array_t<double> out({origins.size(), destinations.size()});
                // An empty table, from an empty origin or destination list, leaves the zero-size
                // array as made.
                if (!table.empty()) std::copy(table.begin(), table.end(), out.mutable_data());
                // The array owns its own data, so the table can go out of scope.
                return out;
            },
            py::arg("origins"), py::arg("destinations"),
            "Compute distance matrix, returns numpy array (origins x destinations)");
}

}  // namespace tovrin::bindings
