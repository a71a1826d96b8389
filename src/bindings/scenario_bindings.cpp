// Scenario fragility and hazard footprints: the scenario records, the
// comparison itself, the arcs inside a polygon and per-arc hazard
// probabilities.

#include <utility>
#include <vector>

#include "analysis/area/scenario_fragility.h"
#include "analysis/path/hazard.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/contraction_hierarchy.h"
#include "core/shortcut_index.h"

namespace tovrin::bindings {

// The zones argument of hazard_edge_probabilities, shown as
// list[tuple[Polygon, float]]. Each zone's polygon is copied as soon as it is
// read, while its pair is held: the caller's code run by a later probability
// (__float__) could drop the only other reference to it.
struct HazardZones {
    // Zones in the order they were read, each holding its own copy of the polygon paired with its
    // probability; a None polygon is stored here as an empty Polygon.
    std::vector<HazardZone> zones;
    bool has_none = false;  // a zone's polygon was None, refused by the call
};

}  // namespace tovrin::bindings

namespace pybind11::detail {

// The caster borrows the name of the caster for a vector of (Polygon pointer, float) pairs, so
// signatures and error messages show that list type while the argument actually loads into
// HazardZones.
template <>
struct type_caster<tovrin::bindings::HazardZones> {
    PYBIND11_TYPE_CASTER(tovrin::bindings::HazardZones,
                         (make_caster<std::vector<std::pair<const tovrin::Polygon*, double>>>::name));

    // Items are read into a local vector and flag, and value is written only after read_items and
    // end_read both succeed, so a failed conversion leaves value as it was.
    bool load(const handle& src, bool convert) {
        bool has_none = false;
        // Per-item reader: the item index is unused, and returning false from it makes the whole
        // argument fail to convert.
        const auto read = [&](const handle& item, Py_ssize_t, const auto& put) {
            tovrin::HazardZone zone;
            if (!load_zone(item, convert, zone, has_none)) return false;
            put(std::move(zone));
            return true;
        };
        std::vector<tovrin::HazardZone> zones;
        // With never_in_place there is no fast path, so every item goes through read; end_read
        // then turns the outcome of the read into this load's result.
        if (!tovrin::bindings::end_read(
                tovrin::bindings::read_items(src, zones, tovrin::bindings::never_in_place, read),
                src))
            return false;
        value.zones = std::move(zones);
        value.has_none = has_none;
        return true;
    }

private:
    // A zone is a pair (pair_ends) of a polygon and a probability.
    static bool load_zone(const handle& item, bool convert, tovrin::HazardZone& zone, bool& has_none) {
        // ends receives the pair's two items and held keeps references to them for as long as both
        // are being converted.
        PyObject* ends[2];
        object held[2];
        if (!tovrin::bindings::pair_ends(item, ends, held)) return false;
        make_caster<const tovrin::Polygon*> polygon;
        if (!polygon.load(ends[0], convert)) return false;
        const tovrin::Polygon* shape = cast_op<const tovrin::Polygon*>(polygon);
        // The polygon is copied at once, while held still references the pair, because loading the
        // probability next can run the caller's __float__.
        zone.first = shape != nullptr ? *shape : tovrin::Polygon{};
        // A None polygon loads as a null pointer without failing the conversion; the flag lets the
        // bound function refuse it through not_none, with the argument named in the error.
        has_none |= shape == nullptr;
        make_caster<double> probability;
        if (!probability.load(ends[1], convert)) return false;
        zone.second = cast_op<double>(probability);
        return true;
    }
};

}  // namespace pybind11::detail

namespace tovrin::bindings {

void register_scenarios(py::module_& m) {
    // The object is kept in a variable because def_record and def_id_list take the class itself
    // instead of chaining.
    py::class_<ScenarioConfig> scenario_config(m, "ScenarioConfig");
    scenario_config.def(py::init<>());
    def_record(scenario_config, "baseline", &ScenarioConfig::baseline);
    def_id_list(scenario_config, "blocked_edges", &ScenarioConfig::blocked_edges);
    def_record(scenario_config, "hazard_footprint", &ScenarioConfig::hazard_footprint);

    py::class_<ScenarioResult>(m, "ScenarioResult")
        .def_readonly("baseline", &ScenarioResult::baseline)
        .def_readonly("scenario", &ScenarioResult::scenario)
        .def_readonly("delta_composite", &ScenarioResult::delta_composite)
        .def_readonly("relative_change", &ScenarioResult::relative_change)
        .def_readonly("edges_blocked", &ScenarioResult::edges_blocked)
        .def_readonly("bridges_blocked", &ScenarioResult::bridges_blocked);

    m.def(
        "scenario_fragility",
        [](const ArrayGraph* graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           const ScenarioConfig* config) {
            // graph, ch and shortcut_index go to without_lock in place, and config as a copy; the
            // run is therefore handed its own ScenarioConfig, not the caller's object.
            return without_lock(
                "scenario_fragility", [](const auto&... objects) { return scenario_fragility(objects...); },
                in_place(graph, "graph"), in_place(ch, "ch"), in_place(shortcut_index, "shortcut_index"),
                copied(config, "config"));
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Compare baseline vs scenario fragility with blocked edges");

    m.def(
        "edges_in_polygon",
        [](const ArrayGraph* graph, const Polygon* polygon) {
            // not_none turns a None graph or polygon into an error naming the function, the
            // argument and the expected type, before edges_in_polygon could receive a null
            // pointer.
            return edges_in_polygon(not_none(graph, "edges_in_polygon", "graph", "Graph"),
                                    not_none(polygon, "edges_in_polygon", "polygon", "Polygon"));
        },
        py::arg("graph"), py::arg("polygon"), "Find graph edges within a polygon (for hazard footprint conversion)");

    m.def(
        "hazard_edge_probabilities",
        [](const ArrayGraph* graph, const HazardZones& zones, double baseline) {
            const ArrayGraph& g = not_none(graph, "hazard_edge_probabilities", "graph", "Graph");
            // This check runs after the graph check, so when both are None the graph is reported
            // first; the error names "zone polygon".
            if (zones.has_none)
                not_none<const Polygon>(nullptr, "hazard_edge_probabilities", "zone polygon", "Polygon");
            // The per-arc probabilities come back as a NumPy array copied from the result vector;
            // baseline defaults to 0.0.
            return numpy_copy(hazard_edge_probabilities(g, zones.zones, baseline));
        },
        py::arg("graph"), py::arg("zones"), py::arg("baseline") = 0.0,
        "Per-edge failure probability (CSR order) from (polygon, prob) zones; both endpoints inside, max wins, "
        "bbox-prefiltered.");
}

}  // namespace tovrin::bindings
