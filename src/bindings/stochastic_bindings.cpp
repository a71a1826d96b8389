// Stochastic fragility: fragility under independent random arc failures.

#include <stdexcept>
#include <vector>

#include "analysis/path/stochastic_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

void register_stochastic_fragility(py::module_& m) {
    // Selects what each Monte Carlo run measures; the config's target field takes one of these
    // values.
    py::enum_<StochasticTarget>(m, "StochasticTarget")
        .value("OD_DISTANCE_INFLATION", StochasticTarget::OD_DISTANCE_INFLATION)
        .value("LOCATION_ISOLATION", StochasticTarget::LOCATION_ISOLATION)
        .value("INTER_REGION", StochasticTarget::INTER_REGION);

    // The class object is kept in a variable because def_id and def_id_list take it after the
    // chained definitions.
    py::class_<StochasticFragilityConfig> config(m, "StochasticFragilityConfig");
    config.def(py::init<>())
        .def_readwrite("monte_carlo_runs", &StochasticFragilityConfig::monte_carlo_runs)
        .def_readwrite("seed", &StochasticFragilityConfig::seed)
        .def_readwrite("target", &StochasticFragilityConfig::target)
        .def_readwrite("od_sample_count", &StochasticFragilityConfig::od_sample_count);
    // center and od_pairs go through the Id helpers, so they accept node ids the way the module's
    // other Id arguments do.
    def_id(config, "center", &StochasticFragilityConfig::center);
    def_id_list(config, "od_pairs", &StochasticFragilityConfig::od_pairs);
    config.def_readwrite("exceedance_thresholds", &StochasticFragilityConfig::exceedance_thresholds);

    py::class_<StochasticFragilityResult>(m, "StochasticFragilityResult")
        .def_readonly("mean", &StochasticFragilityResult::mean)
        .def_readonly("std_dev", &StochasticFragilityResult::std_dev)
        .def_readonly("p50", &StochasticFragilityResult::p50)
        .def_readonly("p90", &StochasticFragilityResult::p90)
        .def_readonly("p99", &StochasticFragilityResult::p99)
        .def_readonly("mean_disconnected_fraction", &StochasticFragilityResult::mean_disconnected_fraction)
        .def_readonly("exceedance", &StochasticFragilityResult::exceedance)
        .def_readonly("run_values", &StochasticFragilityResult::run_values)
        .def_readonly("run_disconnected", &StochasticFragilityResult::run_disconnected)
        .def_readonly("edge_failure_frequency", &StochasticFragilityResult::edge_failure_frequency)
        .def_readonly("runs", &StochasticFragilityResult::runs)
        .def_readonly("probe_pairs", &StochasticFragilityResult::probe_pairs);

    // edge_probabilities is taken by value, so the Python sequence is converted into an owned
    // vector before the run, and the inner lambda reads that vector through its reference capture.
    m.def(
        "stochastic_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           std::vector<double> edge_probabilities, const StochasticFragilityConfig* config) {
            // graph, ch and shortcut_index are passed in place and config as a copy; without_lock
            // calls the inner lambda with those objects as references, under the name used in its
            // errors.
            return without_lock(
                "stochastic_fragility",
                [&](const ArrayGraph& g, const ContractionResult& c, const ShortcutIndex& index,
                    const StochasticFragilityConfig& own) {
                    // Entry e of edge_probabilities is arc e's failure probability in each
                    // realisation; config defaults to a default-constructed
                    // StochasticFragilityConfig.
                    return stochastic_fragility(g, c, index, edge_probabilities, own);
                },
                in_place(graph, "graph"), in_place(ch, "ch"), in_place(shortcut_index, "shortcut_index"),
                copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("edge_probabilities"),
        py::arg("config") = StochasticFragilityConfig(),
        "Distribution of fragility under independent per-edge failures (edge fails w.p. edge_probabilities[e]). "
        "Monte Carlo over realizations; measures distance inflation + disconnection across probe O-D pairs. Feed "
        "floodplain / hazard-derived probabilities in as the array.");
}

}  // namespace tovrin::bindings
