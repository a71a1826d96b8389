// Python API of edge betweenness, capacity-weighted importance and the
// spectral robustness metrics.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/path/betweenness.h"
#include "analysis/path/spectral.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

// Binds algebraic connectivity and edge betweenness with the two betweenness classes; the classes
// come first because edge_betweenness builds its default config from them when it is defined.
void register_network_metrics(py::module_& m) {
    m.def(
        "algebraic_connectivity",
        [](const ArrayGraph* graph) {
            // The interpreter lock is released before the graph is checked and used; not_none is
            // given the function and argument names for its refusal.
            py::gil_scoped_release release;
            return algebraic_connectivity(not_none(graph, "algebraic_connectivity", "graph"));
        },
        py::arg("graph"), "Compute Fiedler value (second smallest eigenvalue of Laplacian)");

    // edge_capacity is optional: left unset, the result's criticality stays empty.
    py::class_<BetweennessConfig>(m, "BetweennessConfig")
        .def(py::init<>())
        .def_readwrite("sample_sources", &BetweennessConfig::sample_sources)
        .def_readwrite("range_limit", &BetweennessConfig::range_limit)
        .def_readwrite("seed", &BetweennessConfig::seed)
        .def_readwrite("deterministic", &BetweennessConfig::deterministic)
        .def_readwrite("edge_capacity", &BetweennessConfig::edge_capacity,
                       "Optional per-edge capacity (CSR order); when set, the result's `criticality` = "
                       "betweenness / capacity is populated.");

    // Result fields are read-only and no constructor is bound, so Python gets results only from
    // edge_betweenness.
    py::class_<BetweennessResult>(m, "BetweennessResult")
        .def_readonly("edge_scores", &BetweennessResult::edge_scores)
        .def_readonly("node_scores", &BetweennessResult::node_scores)
        .def_readonly("sources_used", &BetweennessResult::sources_used)
        .def_readonly("criticality", &BetweennessResult::criticality,
                      "Capacity-normalized betweenness (load/capacity); empty unless "
                      "BetweennessConfig.edge_capacity was supplied.");

    // The default BetweennessConfig() is cast to a Python object once, when the function is
    // defined, so every call that omits config shares that one instance.
    m.def(
        "edge_betweenness",
        [](const ArrayGraph* graph, const BetweennessConfig* config) {
            // The copy is taken while the lock is held: another thread may
            // reassign the Python configuration's capacity list meanwhile.
            std::optional<BetweennessConfig> copy = copy_of(config);
            // Released only after copy_of has returned, so from here on the body reads the private
            // copy and never the Python configuration object.
            py::gil_scoped_release release;
            const ArrayGraph& g = not_none(graph, "edge_betweenness", "graph");
            // The local copy is not read afterwards, so its contents, capacity list included, are
            // moved into edge_betweenness instead of being copied again.
            return edge_betweenness(g, std::move(not_none(copy, "edge_betweenness", "config")));
        },
        py::arg("graph"), py::arg("config") = BetweennessConfig(),
        "Compute edge betweenness centrality via Brandes' algorithm");
}

void register_capacity_spectral(py::module_& m) {
    m.def(
        "capacity_weighted_importance",
        [](const BetweennessResult* betweenness, const std::vector<double>& capacity) {
            // This call keeps the interpreter lock; pybind11 has already converted the capacity
            // sequence into a vector. Per the docstring, an edge with betweenness 10 and capacity
            // 2 scores 20 here, against a criticality of 5.
            return capacity_weighted_importance(not_none(betweenness, "capacity_weighted_importance", "betweenness"),
                                                capacity);
        },
        py::arg("betweenness"), py::arg("capacity"),
        "Capacity-weighted edge importance = betweenness x capacity (CSR edge order). Ranks high-throughput "
        "corridors above low-capacity streets of equal betweenness. Complements BetweennessResult.criticality "
        "(betweenness / capacity).");

    py::class_<KirchhoffConfig>(m, "KirchhoffConfig")
        .def(py::init<>())
        .def_readwrite("num_probes", &KirchhoffConfig::num_probes)
        .def_readwrite("seed", &KirchhoffConfig::seed);

    m.def(
        "kirchhoff_index",
        [](const ArrayGraph* graph, const KirchhoffConfig* config) {
            // Same order as edge_betweenness: the config is copied under the lock, the lock is
            // released, and then both arguments are checked.
            std::optional<KirchhoffConfig> copy = copy_of(config);
            py::gil_scoped_release release;
            const ArrayGraph& g = not_none(graph, "kirchhoff_index", "graph");
            return kirchhoff_index(g, not_none(copy, "kirchhoff_index", "config"));
        },
        py::arg("graph"), py::arg("config") = KirchhoffConfig(),
        "Compute Kirchhoff index via stochastic trace estimation");

    m.def(
        "natural_connectivity",
        [](const ArrayGraph* graph, uint32_t num_probes, uint32_t lanczos_steps, uint64_t seed) {
            // The three tuning arguments are plain integers, already converted when the body runs,
            // so nothing needs copying before the release; the defaults are 20 probes, 50 Lanczos
            // steps and seed 42.
            py::gil_scoped_release release;
            return natural_connectivity(not_none(graph, "natural_connectivity", "graph"), num_probes, lanczos_steps,
                                        seed);
        },
        py::arg("graph"), py::arg("num_probes") = 20, py::arg("lanczos_steps") = 50, py::arg("seed") = 42,
        "Compute natural connectivity via stochastic Lanczos quadrature");
}

}  // namespace tovrin::bindings
