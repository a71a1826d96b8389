// Origin-destination pairs sampled in distance strata.

#include "analysis/area/stratified_sampling.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"

namespace tovrin::bindings {

// The config is default-constructible and every field is writable from Python.
void register_stratified_sampling(py::module_& m) {
    py::class_<SamplingConfig>(m, "SamplingConfig")
        .def(py::init<>())
        .def_readwrite("total_samples", &SamplingConfig::total_samples)
        .def_readwrite("distance_strata", &SamplingConfig::distance_strata)
        .def_readwrite("long_distance_weight", &SamplingConfig::long_distance_weight)
        .def_readwrite("long_distance_threshold", &SamplingConfig::long_distance_threshold)
        .def_readwrite("seed", &SamplingConfig::seed);

    m.def(
        "stratified_sample",
        [](const ArrayGraph* graph, const ContractionResult* ch, const SamplingConfig* config) {
            // stratified_sample receives a copy of the config rather than the caller's object, and
            // the None check is applied to that copy.
            auto copy = copy_of(config);
            // graph and ch are both required; passing None for either raises an error naming
            // stratified_sample and the argument.
            return stratified_sample(not_none(graph, "stratified_sample", "graph"),
                                     not_none(ch, "stratified_sample", "ch"),
                                     not_none(copy, "stratified_sample", "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("config") = SamplingConfig(),
        "Generate stratified O-D pairs for network-level fragility analysis");
}

}  // namespace tovrin::bindings
