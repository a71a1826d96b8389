// Bridges: BridgeResult, the per-edge analysis EdgeBridgeInfo and its function.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/bridges.h"

namespace tovrin::bindings {

// Registers two result classes and one function; neither class binds a constructor, so Python can
// receive these objects but not build them.
void register_bridges(py::module_& m) {
    // The lambda returns r.bridges by value, so every read of the property converts a fresh copy.
    py::class_<BridgeResult>(m, "BridgeResult")
        .def_property_readonly("bridges", [](const BridgeResult& r) { return r.bridges; });

    // Both properties call numpy_copy on every access rather than caching a result, so repeated
    // reads repeat the copy.
    py::class_<EdgeBridgeInfo>(m, "EdgeBridgeInfo")
        .def_property_readonly("is_bridge", [](const EdgeBridgeInfo& r) { return numpy_copy(r.is_bridge); })
        .def_property_readonly("cut_size", [](const EdgeBridgeInfo& r) { return numpy_copy(r.cut_size); });

    m.def(
        "bridge_edge_info",
        [](const ArrayGraph* graph) {
            // The graph goes through in_place with its argument and type names before the lambda
            // receives it as a reference.
            return without_lock(
                "bridge_edge_info", [](const ArrayGraph& g) { return bridge_edge_info(g); },
                in_place(graph, "graph", "Graph"));
        },
        py::arg("graph"),
        "Per-edge bridge analysis in one Tarjan pass (no CH needed): for each CSR edge, whether it is a bridge "
        "and how many nodes it strands (the smaller side of its cut).");
}

}  // namespace tovrin::bindings
