// Blocked queries and adjacency: the blocked hierarchy query, a second
// registration of edges_in_polygon and the outgoing arcs of a node.

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "analysis/path/hazard.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/blocked_ch_query.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

void register_blocked_queries(py::module_& m) {
    // The query reads the hierarchy, the index and the graph on every call, so
    // it keeps all three Python objects alive.
    py::class_<BlockedCHQuery>(m, "BlockedCHQuery")
        .def(py::init([](const ContractionResult* ch, const ShortcutIndex* idx, const ArrayGraph* graph) {
                 if (ch == nullptr || idx == nullptr || graph == nullptr)
                     throw std::runtime_error("BlockedCHQuery: ch, idx and graph must not be None");
                 return std::make_unique<BlockedCHQuery>(*ch, *idx, *graph);
             }),
             py::arg("ch"), py::arg("idx"), py::arg("graph"), py::keep_alive<1, 2>(), py::keep_alive<1, 3>(),
             py::keep_alive<1, 4>())
        .def(
            "distance_blocking",
            [](BlockedCHQuery& q, const Id& source, const Id& target, NodePairList blocked_edges) {
                const char* who = "BlockedCHQuery.distance_blocking";
                return q.distance_blocking(source.take(who, "source"), target.take(who, "target"),
                                           std::move(blocked_edges).take(who, "blocked_edges"));
            },
            py::arg("source"), py::arg("target"), py::arg("blocked_edges"), "Distance query with blocked edges");

    // Same name and signature as the scenario block's: pybind11 appends it to
    // that function as a second overload, which calls never reach.
    m.def(
        "edges_in_polygon",
        [](const ArrayGraph* graph, const Polygon* polygon) {
            return edges_in_polygon(not_none(graph, "edges_in_polygon", "graph", "Graph"),
                                    not_none(polygon, "edges_in_polygon", "polygon", "Polygon"));
        },
        py::arg("graph"), py::arg("polygon"), "Find all graph edges whose both endpoints fall within a polygon");

    m.def(
        "outgoing_edges",
        [](const ArrayGraph* g, const Id& node_arg) {
            const ArrayGraph& graph = not_none(g, "outgoing_edges", "graph");
            const uint32_t node = node_arg.take("outgoing_edges", "node");
            check_node_id(node, graph.node_count(), "outgoing_edges");
            const auto targets = graph.outgoing_targets(node);
            const auto weights = graph.outgoing_weights(node);
            py::list out;
            for (std::size_t k = 0; k < targets.size(); ++k) out.append(py::make_tuple(targets[k], weights[k]));
            return out;
        },
        py::arg("graph"), py::arg("node"), "Get outgoing edges as (target, weight) pairs");
}

}  // namespace tovrin::bindings
