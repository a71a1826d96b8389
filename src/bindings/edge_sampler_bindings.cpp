// The edge sampler: arcs drawn by one of several strategies.

#include <vector>

#include "analysis/area/edge_sampler.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"

namespace tovrin::bindings {

namespace {

// A list of ints built directly: samples can hold every arc of a country, and
// the generic converter costs more than the sampling itself.
py::list int_list(const std::vector<uint32_t>& v) {
    py::list out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        PyObject* x = PyLong_FromUnsignedLong(v[i]);
        if (x == nullptr) throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), x);
    }
    return out;
}

}  // namespace

void register_edge_sampler(py::module_& m) {
    py::enum_<SamplingStrategy>(m, "SamplingStrategy")
        .value("UNIFORM_RANDOM", SamplingStrategy::UNIFORM_RANDOM)
        .value("STRATIFIED_BY_CLASS", SamplingStrategy::STRATIFIED_BY_CLASS)
        .value("IMPORTANCE_WEIGHTED", SamplingStrategy::IMPORTANCE_WEIGHTED)
        .value("SPATIALLY_STRATIFIED", SamplingStrategy::SPATIALLY_STRATIFIED)
        .value("CLUSTER_DISPERSED", SamplingStrategy::CLUSTER_DISPERSED);

    py::class_<SamplerConfig>(m, "SamplerConfig")
        .def(py::init<>())
        .def_readwrite("strategy", &SamplerConfig::strategy)
        .def_readwrite("target_count", &SamplerConfig::target_count)
        .def_readwrite("weights", &SamplerConfig::weights)
        .def_readwrite("proportional", &SamplerConfig::proportional)
        .def_readwrite("grid_rows", &SamplerConfig::grid_rows)
        .def_readwrite("grid_cols", &SamplerConfig::grid_cols)
        .def_readwrite("min_spacing_m", &SamplerConfig::min_spacing_m)
        .def_readwrite("seed", &SamplerConfig::seed);

    // The sampler reads its graph on every call, so it keeps the Python Graph
    // alive: deleting the caller's last reference must not free it.
    py::class_<EdgeSampler>(m, "EdgeSampler")
        .def(py::init([](const ArrayGraph* graph) { return EdgeSampler(not_none(graph, "EdgeSampler", "graph")); }),
             py::arg("graph"), py::keep_alive<1, 2>())
        .def(
            "sample",
            [](const EdgeSampler& s, const SamplerConfig* config) {
                return int_list(s.sample(not_none(config, "EdgeSampler.sample", "config")));
            },
            py::arg("config"))
        .def(
            "sample_pairs",
            [](const EdgeSampler& s, const SamplerConfig* config) {
                return s.sample_pairs(not_none(config, "EdgeSampler.sample_pairs", "config"));
            },
            py::arg("config"));
}

}  // namespace tovrin::bindings
