// Python API of the Motter-Lai cascade model.

#include <optional>
#include <utility>
#include <vector>

#include "analysis/path/cascade.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

void register_cascades(py::module_& m) {
    py::enum_<CascadeCapacity>(m, "CascadeCapacity")
        .value("BETWEENNESS_TOLERANCE", CascadeCapacity::BETWEENNESS_TOLERANCE)
        .value("PCE_WEIGHTED", CascadeCapacity::PCE_WEIGHTED);

    py::class_<CascadeFragilityConfig> config(m, "CascadeFragilityConfig");
    config.def(py::init<>()).def_readwrite("alpha", &CascadeFragilityConfig::alpha);
    def_id_list(config, "trigger_edges", &CascadeFragilityConfig::trigger_edges);
    config.def_readwrite("capacity_source", &CascadeFragilityConfig::capacity_source)
        .def_readwrite("edge_pce", &CascadeFragilityConfig::edge_pce);
    def_record(config, "betweenness_config", &CascadeFragilityConfig::betweenness_config);
    config.def_readwrite("max_iterations", &CascadeFragilityConfig::max_iterations);

    py::class_<CascadeFragilityResult>(m, "CascadeFragilityResult")
        .def_readonly("cascade_size", &CascadeFragilityResult::cascade_size)
        .def_readonly("cascade_fraction", &CascadeFragilityResult::cascade_fraction)
        .def_readonly("iterations", &CascadeFragilityResult::iterations)
        .def_readonly("trigger_size", &CascadeFragilityResult::trigger_size)
        .def_readonly("failed_edges", &CascadeFragilityResult::failed_edges);

    py::class_<CascadeAlphaPoint>(m, "CascadeAlphaPoint")
        .def_readonly("alpha", &CascadeAlphaPoint::alpha)
        .def_readonly("cascade_fraction", &CascadeAlphaPoint::cascade_fraction)
        .def_readonly("iterations", &CascadeAlphaPoint::iterations);

    // Both calls copy the configuration while the lock is held, so another
    // Python thread changing it cannot touch what the cascade reads.
    m.def(
        "cascade_fragility",
        [](const ArrayGraph* graph, const CascadeFragilityConfig* config) {
            std::optional<CascadeFragilityConfig> copy = copy_of(config);
            py::gil_scoped_release release;
            const ArrayGraph& g = not_none(graph, "cascade_fragility", "graph");
            return cascade_fragility(g, not_none(copy, "cascade_fragility", "config"));
        },
        py::arg("graph"), py::arg("config") = CascadeFragilityConfig(),
        "Motter-Lai cascading edge failure (experimental). Load = betweenness, capacity = "
        "(1+alpha)*initial_load (or PCE-weighted); iterate to a fixed point.");

    m.def(
        "cascade_vs_alpha",
        [](const ArrayGraph* graph, const CascadeFragilityConfig* config, const std::vector<double>& alphas) {
            std::optional<CascadeFragilityConfig> copy = copy_of(config);
            py::gil_scoped_release release;
            const ArrayGraph& g = not_none(graph, "cascade_vs_alpha", "graph");
            return cascade_vs_alpha(g, std::move(not_none(copy, "cascade_vs_alpha", "config")), alphas);
        },
        py::arg("graph"), py::arg("config"), py::arg("alphas"),
        "Sweep alpha: cascade fraction + iteration count per tolerance value.");
}

}  // namespace tovrin::bindings
