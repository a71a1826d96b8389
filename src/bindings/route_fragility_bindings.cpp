// Route fragility: its records, the shortcut index, route, batch and edge
// fragility, exact and approximate replacement paths, alternative routes and
// the fragility validators.

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/path/alternative_routes.h"
#include "analysis/path/edge_fragility.h"
#include "analysis/path/fragility_validation.h"
#include "analysis/path/replacement_paths.h"
#include "analysis/path/route_fragility.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

namespace {

// Both validators sample with the same fixed seed.
FragilityValidationConfig validation_config(uint32_t sample_count, double tolerance) {
    // Only sample_count and tolerance come from the caller; the seed is not exposed to Python, so
    // two calls with equal arguments start from the same seed.
    FragilityValidationConfig config;
    config.sample_count = sample_count;
    config.seed = 42;
    config.tolerance = tolerance;
    return config;
}

}  // namespace

// Record classes are registered before the functions that return them, and each config class
// before the function that uses it as a default, since pybind11 converts default arguments when a
// function is defined.
void register_route_fragility(py::module_& m) {
    py::class_<EdgeFragility>(m, "EdgeFragility")
        .def_readonly("source", &EdgeFragility::source)
        .def_readonly("target", &EdgeFragility::target)
        .def_readonly("replacement_distance", &EdgeFragility::replacement_distance)
        .def_readonly("fragility_ratio", &EdgeFragility::fragility_ratio)
        .def("__repr__", [](const EdgeFragility& e) {
            // An infinite ratio prints as inf instead of going through fmt_f: edge (3,7) with an
            // infinite ratio shows as EdgeFragility(edge=(3,7), ratio=inf). The replacement
            // distance is left out.
            const std::string ratio = std::isinf(e.fragility_ratio) ? "inf" : fmt_f(e.fragility_ratio);
            return "EdgeFragility(edge=(" + std::to_string(e.source) + "," + std::to_string(e.target) +
                   "), ratio=" + ratio + ")";
        });

    py::class_<FragilityResult>(m, "FragilityResult")
        .def_readonly("primary_distance", &FragilityResult::primary_distance)
        .def_property_readonly("primary_path", [](const FragilityResult& r) { return r.primary_path; })
        .def_property_readonly("edge_fragilities",
                               [](py::object self) { return record_views(std::move(self), &FragilityResult::edge_fragilities); })
        .def("valid", &FragilityResult::valid)
        .def("bottleneck_index", &FragilityResult::bottleneck_index)
        .def("bottleneck", &FragilityResult::bottleneck, py::return_value_policy::reference_internal)
        .def("__repr__", [](const FragilityResult& r) {
            // Written as not-less-than so that both INF and NaN distances print as no path; a NaN
            // fails the comparison and so takes this branch.
            if (!(r.primary_distance < INF))
                return std::string("FragilityResult(no path)");
            // path_len is the node count of primary_path and edges is the number of fragility
            // records.
            return "FragilityResult(distance=" + fmt_f(r.primary_distance) +
                   ", path_len=" + std::to_string(r.primary_path.size()) +
                   ", edges=" + std::to_string(r.edge_fragilities.size()) + ")";
        });

    // The path getter returns a copy of the stored vector.
    py::class_<AlternateRouteResult>(m, "AlternateRouteResult")
        .def_readonly("distance", &AlternateRouteResult::distance)
        .def_property_readonly("path", [](const AlternateRouteResult& a) { return a.path; })
        .def_readonly("sharing", &AlternateRouteResult::sharing)
        .def_readonly("stretch", &AlternateRouteResult::stretch)
        .def("__repr__", [](const AlternateRouteResult& a) {
            return "AlternateRouteResult(distance=" + fmt_f(a.distance) + ", stretch=" + fmt_f(a.stretch) +
                   ", sharing=" + fmt_f(a.sharing) + ")";
        });

    // The index points into the CH's hierarchy, so the CH object must outlive it.
    py::class_<ShortcutIndex>(m, "ShortcutIndex")
        .def(py::init([](const ContractionResult* ch) {
                 // The returned reference is discarded; the call is there only to refuse a None ch
                 // before it is dereferenced.
                 not_none(ch, "ShortcutIndex: ch");
                 // keep_alive<1, 2> ties the ch argument's lifetime to the new index, so dropping
                 // the Python ch while the index exists does not free the hierarchy it points
                 // into.
                 return std::make_unique<ShortcutIndex>(*ch);
             }),
             py::arg("ch"), py::keep_alive<1, 2>())
        .def("size", &ShortcutIndex::size)
        .def("__repr__",
             [](const ShortcutIndex& s) { return "ShortcutIndex(original_edges=" + std::to_string(s.size()) + ")"; });

    py::class_<ViaPathConfig>(m, "ViaPathConfig")
        .def(py::init<>())
        .def_readwrite("max_stretch", &ViaPathConfig::max_stretch)
        .def_readwrite("max_sharing", &ViaPathConfig::max_sharing)
        .def_readwrite("max_alternatives", &ViaPathConfig::max_alternatives);

    py::class_<BernsteinConfig>(m, "BernsteinConfig")
        .def(py::init<>())
        .def_readwrite("epsilon", &BernsteinConfig::epsilon);

    py::class_<FragilityValidationReport>(m, "FragilityValidationReport")
        .def_readonly("passed", &FragilityValidationReport::passed)
        .def_readonly("pairs_tested", &FragilityValidationReport::pairs_tested)
        .def_readonly("edges_tested", &FragilityValidationReport::edges_tested)
        .def_readonly("mismatches", &FragilityValidationReport::mismatches)
        .def_readonly("max_absolute_error", &FragilityValidationReport::max_absolute_error)
        .def("__repr__", [](const FragilityValidationReport& r) {
            // passed prints in Python's True/False spelling; max_absolute_error is not shown.
            return std::string("FragilityValidationReport(passed=") + (r.passed ? "True" : "False") +
                   ", pairs=" + std::to_string(r.pairs_tested) + ", edges=" + std::to_string(r.edges_tested) +
                   ", mismatches=" + std::to_string(r.mismatches) + ")";
        });

    m.def(
        "route_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph, const Id& source_arg,
           const Id& target_arg) {
            // Both ids are converted with take before the lock is released, so a bad id fails
            // here, naming route_fragility and the argument.
            const uint32_t source = source_arg.take("route_fragility", "source");
            const uint32_t target = target_arg.take("route_fragility", "target");
            // The three objects reach the lambda in the order given, ch, shortcut_index, graph,
            // and are forwarded ahead of source and target; each wrapper carries its argument's
            // Python name.
            return without_lock(
                "route_fragility", [&](const auto&... objects) { return route_fragility(objects..., source, target); },
                in_place(ch, "ch"), in_place(index, "shortcut_index"), in_place(graph, "graph"));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("source"), py::arg("target"),
        "Compute edge fragility for every edge on the shortest s-t path");

    py::class_<EdgeFragilityConfig>(m, "EdgeFragilityConfig")
        .def(py::init<>())
        .def_readwrite("compute_ratio", &EdgeFragilityConfig::compute_ratio)
        .def_readwrite("compute_stranded", &EdgeFragilityConfig::compute_stranded);

    // Each getter passes its member to numpy_copy at every access, rather than exposing the stored
    // vector.
    py::class_<EdgeFragilityResult>(m, "EdgeFragilityResult")
        .def_property_readonly("fragility_ratio",
                               [](const EdgeFragilityResult& r) { return numpy_copy(r.fragility_ratio); })
        .def_property_readonly("replacement_distance",
                               [](const EdgeFragilityResult& r) { return numpy_copy(r.replacement_distance); })
        .def_property_readonly("stranded_count",
                               [](const EdgeFragilityResult& r) { return numpy_copy(r.stranded_count); })
        .def_property_readonly("is_bridge", [](const EdgeFragilityResult& r) { return numpy_copy(r.is_bridge); });

    // The EdgeFragilityConfig() default is built once at registration and shared by every call
    // that omits config.
    m.def(
        "edge_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph,
           const EdgeFragilityConfig* config) {
            // The config goes through copied while the three large objects go through in_place;
            // the lambda needs no captures because every input arrives as a wrapped argument.
            return without_lock(
                "edge_fragility", [](const auto&... objects) { return edge_fragility(objects...); },
                in_place(ch, "ch"), in_place(index, "shortcut_index"), in_place(graph, "graph"),
                copied(config, "config"));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("config") = EdgeFragilityConfig(),
        "Per-edge fragility over the whole graph: path-inflation ratio (INF for bridges) plus stranded cut size, "
        "one entry per edge in CSR order (aligned with Graph.to_coo()).");

    m.def(
        "batch_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph,
           NodePairList pair_list) {
            // The pair list is taken by value and consumed by take, which yields the plain vector
            // of pairs before the lock is released.
            const std::vector<std::pair<uint32_t, uint32_t>> pairs =
                std::move(pair_list).take("batch_fragility", "pairs");
            // pairs is captured by reference and passed after the three objects; it stays valid
            // since this frame outlives the released section.
            return without_lock(
                "batch_fragility", [&](const auto&... objects) { return batch_fragility(objects..., pairs); },
                in_place(ch, "ch"), in_place(index, "shortcut_index"), in_place(graph, "graph"));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("pairs"),
        "Batch fragility for multiple O-D pairs (parallelized with OpenMP)");

    m.def(
        "find_alternative_routes",
        [](const ContractionResult* ch, const Id& source, const Id& target, const ViaPathConfig* config) {
            const char* who = "find_alternative_routes";
            // The config is copied into a local first, so a None config raises before ch, source
            // or target are examined.
            const ViaPathConfig own = not_none(config, "find_alternative_routes: config");
            // Unlike route_fragility, this runs with the interpreter lock held, and the id
            // conversions happen inside the call's argument list.
            return find_alternative_routes(not_none(ch, "find_alternative_routes: ch"), source.take(who, "source"),
                                           target.take(who, "target"), own);
        },
        py::arg("ch"), py::arg("source"), py::arg("target"), py::arg("config") = ViaPathConfig(),
        "Find alternative routes via the via-path method (Abraham et al.)");

    m.def(
        "hershberger_suri",
        [](const ArrayGraph* graph, const Id& source, const Id& target) {
            const char* who = "hershberger_suri";
            // Same pattern without a config: not_none on the graph and take on each id, all inside
            // the argument list of one call.
            return hershberger_suri(not_none(graph, "hershberger_suri: graph"), source.take(who, "source"),
                                    target.take(who, "target"));
        },
        py::arg("graph"), py::arg("source"), py::arg("target"),
        "Exact replacement paths via Hershberger-Suri SPT sensitivity analysis");

    m.def(
        "bernstein_approx",
        [](const ArrayGraph* graph, const Id& source, const Id& target, const BernsteinConfig* config) {
            const char* who = "bernstein_approx";
            // As with find_alternative_routes, the config copy is taken before the graph and ids
            // are checked.
            const BernsteinConfig own = not_none(config, "bernstein_approx: config");
            return bernstein_approx(not_none(graph, "bernstein_approx: graph"), source.take(who, "source"),
                                    target.take(who, "target"), own);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"), py::arg("config") = BernsteinConfig(),
        "(1+epsilon)-approximate replacement paths via Bernstein's method");

    m.def(
        "validate_fragility",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph, uint32_t sample_count,
           double tolerance) {
            // The three checks run in this fixed order, ch, shortcut_index, graph, and only their
            // side effect is used; the objects are then dereferenced directly below.
            not_none(ch, "validate_fragility: ch");
            not_none(index, "validate_fragility: shortcut_index");
            not_none(graph, "validate_fragility: graph");
            // The validator runs with the lock held; validation_config supplies the fixed seed
            // along with the caller's sample count and tolerance.
            return validate_fragility(*ch, *index, *graph, validation_config(sample_count, tolerance));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("sample_count") = 100,
        py::arg("tolerance") = 1e-6, "Validate route_fragility against naive leave-one-out Dijkstra");

    m.def(
        "validate_shortcut_interaction",
        [](const ContractionResult* ch, const ShortcutIndex* index, const ArrayGraph* graph, uint32_t sample_count,
           double tolerance) {
            // Same checks in the same order as validate_fragility, each naming this function.
            not_none(ch, "validate_shortcut_interaction: ch");
            not_none(index, "validate_shortcut_interaction: shortcut_index");
            not_none(graph, "validate_shortcut_interaction: graph");
            // Shares validation_config, so both validators sample with the same seed for the same
            // sample count.
            return validate_shortcut_interaction(*ch, *index, *graph, validation_config(sample_count, tolerance));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("sample_count") = 100,
        py::arg("tolerance") = 1e-6, "Validate blocked CH query against reference Dijkstra on uncontracted graph");
}

}  // namespace tovrin::bindings
