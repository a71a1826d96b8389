// The hierarchy build configuration and the build that takes it.

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

void register_ch_build_config(py::module_& m) {
    py::class_<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);

    // Keeps the interpreter lock for the whole build and works on a copy of
    // the caller's configuration.
    m.def(
        "build_ch_with_config",
        [](const ArrayGraph* graph, const CHBuildConfig* config) {
            const ArrayGraph& g = not_none(graph, "build_ch_with_config", "graph", "Graph");
            const CHBuildConfig copy = not_none(config, "build_ch_with_config", "config", "CHBuildConfig");
            return build_ch(g, copy);
        },
        py::arg("graph"), py::arg("config"), "Build CH with custom configuration");
}

}  // namespace tovrin::bindings
