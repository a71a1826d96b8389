// Python API of the Motter-Lai cascade model.

#include <utility>
#include <vector>

#include "analysis/path/cascade.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

// The enum and the config class come before the functions because the config's capacity_source
// holds the enum, and cascade_fragility's default config is converted when that function is
// defined.
void register_cascades(py::module_& m) {
    // With no export_values, the values are reached as CascadeCapacity.BETWEENNESS_TOLERANCE and
    // CascadeCapacity.PCE_WEIGHTED, not at module level.
    py::enum_<CascadeCapacity>(m, "CascadeCapacity")
        .value("BETWEENNESS_TOLERANCE", CascadeCapacity::BETWEENNESS_TOLERANCE)
        .value("PCE_WEIGHTED", CascadeCapacity::PCE_WEIGHTED);

    // Kept as a named object because def_id_list and def_record take the class to add their
    // fields, which breaks the method chain.
    py::class_<CascadeFragilityConfig> config(m, "CascadeFragilityConfig");
    config.def(py::init<>()).def_readwrite("alpha", &CascadeFragilityConfig::alpha);
    def_id_list(config, "trigger_edges", &CascadeFragilityConfig::trigger_edges);
    config.def_readwrite("capacity_source", &CascadeFragilityConfig::capacity_source)
        .def_readwrite("edge_pce", &CascadeFragilityConfig::edge_pce);
    def_record(config, "betweenness_config", &CascadeFragilityConfig::betweenness_config);
    config.def_readwrite("max_iterations", &CascadeFragilityConfig::max_iterations);

    // No constructor is bound and every field is def_readonly, so Python can read a result but can
    // neither build one nor reassign its fields.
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

    // The default CascadeFragilityConfig() is converted once at registration, so every call that
    // omits config gets that same Python object.
    m.def(
        "cascade_fragility",
        [](const ArrayGraph* graph, const CascadeFragilityConfig* config) {
            return without_lock(
                "cascade_fragility", [](const auto&... objects) { return cascade_fragility(objects...); },
                in_place(graph, "graph"), copied(config, "config"));
        },
        py::arg("graph"), py::arg("config") = CascadeFragilityConfig(),
        "Motter-Lai cascading edge failure (experimental). Load = betweenness, capacity = "
        "(1+alpha)*initial_load (or PCE-weighted); iterate to a fixed point.");

    // Unlike cascade_fragility, config has no default here, so a caller must pass one; None
    // arrives as nullptr.
    m.def(
        "cascade_vs_alpha",
        [](const ArrayGraph* graph, const CascadeFragilityConfig* config, const std::vector<double>& alphas) {
            return without_lock(
                "cascade_vs_alpha",
                [&](const ArrayGraph& g, CascadeFragilityConfig& own) {
                    // own is a non-const reference to what copied(config, "config") produced, so
                    // it can be moved into cascade_vs_alpha; it is not read afterwards, while
                    // alphas is captured by reference.
                    return cascade_vs_alpha(g, std::move(own), alphas);
                },
                in_place(graph, "graph"), copied(config, "config"));
        },
        py::arg("graph"), py::arg("config"), py::arg("alphas"),
        "Sweep alpha: cascade fraction + iteration count per tolerance value.");
}

}  // namespace tovrin::bindings
