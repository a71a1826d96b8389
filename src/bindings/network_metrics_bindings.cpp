// Whole-network metrics and disruption: algebraic connectivity, edge
// betweenness, staged disruption and failure rounds.

#include <utility>
#include <vector>

#include "analysis/path/betweenness.h"
#include "analysis/path/disruption.h"
#include "analysis/path/spectral.h"
#include "bindings/common.h"
#include "bindings/registration.h"

namespace tovrin::bindings {

namespace {

// Anything NumPy can turn into an array, read flattened in C order.
using F64Input = py::array_t<double, py::array::c_style | py::array::forcecast>;

// F64Input has already forced a contiguous float64 array in C order, so the copy is row-major: a
// 2x3 input becomes six values, row 0 and then row 1.
std::vector<double> flat_copy(const F64Input& a) {
    return std::vector<double>(a.data(), a.data() + a.size());
}

}  // namespace

void register_network_metrics(py::module_& m) {
    m.def(
        "algebraic_connectivity",
        [](const ArrayGraph* graph) {
            // The graph goes through in_place with its argument name, and the lambda takes the
            // unwrapped ArrayGraph by const reference.
            return without_lock(
                "algebraic_connectivity", [](const ArrayGraph& g) { return algebraic_connectivity(g); },
                in_place(graph, "graph"));
        },
        py::arg("graph"), "Compute Fiedler value (second smallest eigenvalue of Laplacian)");

    // Registered before edge_betweenness below, whose default config is cast when that function is
    // defined.
    py::class_<BetweennessConfig>(m, "BetweennessConfig")
        .def(py::init<>())
        .def_readwrite("sample_sources", &BetweennessConfig::sample_sources)
        .def_readwrite("range_limit", &BetweennessConfig::range_limit)
        .def_readwrite("seed", &BetweennessConfig::seed)
        .def_readwrite("deterministic", &BetweennessConfig::deterministic)
        .def_readwrite("edge_capacity", &BetweennessConfig::edge_capacity,
                       "Optional per-edge capacity (CSR order); when set, the result's `criticality` = "
                       "betweenness / capacity is populated.");

    // No constructor is bound, so results reach Python only from edge_betweenness.
    py::class_<BetweennessResult>(m, "BetweennessResult")
        .def_readonly("edge_scores", &BetweennessResult::edge_scores)
        .def_readonly("node_scores", &BetweennessResult::node_scores)
        .def_readonly("sources_used", &BetweennessResult::sources_used)
        .def_readonly("criticality", &BetweennessResult::criticality,
                      "Capacity-normalized betweenness (load/capacity); empty unless "
                      "BetweennessConfig.edge_capacity was supplied.");

    m.def(
        "edge_betweenness",
        [](const ArrayGraph* graph, const BetweennessConfig* config) {
            // The lambda takes the configuration from copied as a non-const reference and moves it
            // into edge_betweenness; the graph is only read.
            return without_lock(
                "edge_betweenness",
                [](const ArrayGraph& g, BetweennessConfig& own) { return edge_betweenness(g, std::move(own)); },
                in_place(graph, "graph"), copied(config, "config"));
        },
        py::arg("graph"), py::arg("config") = BetweennessConfig(),
        "Compute edge betweenness centrality via Brandes' algorithm");

    // No field is bound directly: each property builds its value on access, and stranded_round
    // goes through numpy_copy every time it is read.
    py::class_<NetworkDisruption>(m, "NetworkDisruption")
        .def_property_readonly("severed_fraction", [](const NetworkDisruption& r) { return r.severed_fraction; })
        .def_property_readonly("stranded_round",
                               [](const NetworkDisruption& r) { return numpy_copy(r.stranded_round); });

    m.def(
        "network_disruption",
        [](const ArrayGraph* graph, const F64Input& failure_round) {
            // failure_round is flattened into one value per edge, expected in CSR order with NaN
            // for an edge never removed.
            return network_disruption(not_none(graph, "network_disruption", "graph", "Graph"),
                                      flat_copy(failure_round));
        },
        py::arg("graph"), py::arg("failure_round"),
        "Per-stage connectivity-loss curve + per-edge stranded round from a per-edge failure_round array "
        "(CSR order; NaN = never removed).");

    m.def(
        "edge_failure_round",
        [](const ArrayGraph* graph, NodePairList removal_sequence) {
            // The sequence is taken before the graph is checked, so any error from take comes
            // ahead of a None-graph refusal; take is called on a moved value and consumes the
            // list.
            const auto sequence = std::move(removal_sequence).take("edge_failure_round", "removal_sequence");
            // The per-edge stages come back as a NumPy array built by numpy_copy, with NaN marking
            // the edges that survived.
            return numpy_copy(edge_failure_round(not_none(graph, "edge_failure_round", "graph", "Graph"), sequence));
        },
        py::arg("graph"), py::arg("removal_sequence"),
        "Per-edge removal stage (CSR order; NaN = survived) from a greedy removal_sequence.");

    m.def(
        "failure_sequence_from_probabilities",
        [](const F64Input& edge_probabilities, int32_t limit, int32_t stages, uint64_t seed, bool exposure_order) {
            // Probabilities are flattened like failure_round above. Per the docstring,
            // exposure_order chooses between a stochastic realization drawn from seed and an
            // exposure ordering, and the per-edge failure_round it returns has the form
            // network_disruption takes.
            return numpy_copy(failure_sequence_from_probabilities(flat_copy(edge_probabilities), limit, stages,
                                                                  seed, exposure_order));
        },
        py::arg("edge_probabilities"), py::arg("limit"), py::arg("stages"), py::arg("seed"),
        py::arg("exposure_order"),
        "Per-edge failure_round from per-edge probabilities (stochastic realization or exposure order; CSR edge "
        "order).");
}

}  // namespace tovrin::bindings
