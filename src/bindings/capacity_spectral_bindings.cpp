// Capacity-weighted edge importance and the spectral robustness metrics.

#include <vector>

#include "analysis/path/betweenness.h"
#include "analysis/path/spectral.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

// KirchhoffConfig is registered before kirchhoff_index because pybind11 converts the default
// KirchhoffConfig() to a Python object when that function is defined, which needs the class to be
// known already.
void register_capacity_spectral(py::module_& m) {
    m.def(
        "capacity_weighted_importance",
        [](const BetweennessResult* betweenness, const std::vector<double>& capacity) {
            // A None betweenness arrives as nullptr; not_none is given the function and argument
            // names for that case, and capacity is passed on as it arrives.
            return capacity_weighted_importance(not_none(betweenness, "capacity_weighted_importance", "betweenness"),
                                                capacity);
        },
        py::arg("betweenness"), py::arg("capacity"),
        "Capacity-weighted edge importance = betweenness x capacity (CSR edge order). Ranks high-throughput "
        "corridors above low-capacity streets of equal betweenness. Complements BetweennessResult.criticality "
        "(betweenness / capacity).");

    // Only the default constructor is bound, so Python builds a config first and then sets
    // num_probes and seed on it.
    py::class_<KirchhoffConfig>(m, "KirchhoffConfig")
        .def(py::init<>())
        .def_readwrite("num_probes", &KirchhoffConfig::num_probes)
        .def_readwrite("seed", &KirchhoffConfig::seed);

    m.def(
        "kirchhoff_index",
        [](const ArrayGraph* graph, const KirchhoffConfig* config) {
            // The generic lambda forwards whatever in_place and copied yield, in that order, as
            // the arguments of kirchhoff_index.
            return without_lock(
                "kirchhoff_index", [](const auto&... objects) { return kirchhoff_index(objects...); },
                in_place(graph, "graph"), copied(config, "config"));
        },
        py::arg("graph"), py::arg("config") = KirchhoffConfig(),
        "Compute Kirchhoff index exactly: n x the sum of 1/lambda over the non-zero Laplacian eigenvalues of "
        "the undirected, unweighted view (the sum of effective resistances over all node pairs); inf when that "
        "view is disconnected. The config is not read.");

    // Takes its probe count, step count and seed as plain arguments, with defaults 20, 50 and 42,
    // rather than as a config object.
    m.def(
        "natural_connectivity",
        [](const ArrayGraph* graph, uint32_t num_probes, uint32_t lanczos_steps, uint64_t seed) {
            // The three scalars are captured by reference from the enclosing call, so only the
            // graph is routed through in_place.
            return without_lock(
                "natural_connectivity",
                [&](const ArrayGraph& g) { return natural_connectivity(g, num_probes, lanczos_steps, seed); },
                in_place(graph, "graph"));
        },
        py::arg("graph"), py::arg("num_probes") = 20, py::arg("lanczos_steps") = 50, py::arg("seed") = 42,
        "Compute natural connectivity, ln of the mean of exp(lambda) over the adjacency eigenvalues of the "
        "undirected, unweighted view: exact up to 64 nodes, above that a stochastic Lanczos quadrature estimate "
        "whose error shrinks as 1/sqrt(num_probes) (at the defaults it can be 10 % or more off).");
}

}  // namespace tovrin::bindings
