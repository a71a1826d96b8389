// The OpenStreetMap road loader, its speed table, the per-arc tags it returns
// and the road capacity estimated from them. The loads run without the
// interpreter lock.

#include <memory>
#include <string>
#include <utility>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/utf8_text.h"
#include "geo/edge_metadata.h"
#include "geo/road_capacity.h"
#include "loaders/osm_loader.h"
#include "loaders/speed_profile.h"

namespace tovrin::bindings {

namespace {

// Lists the keys in stored order, each in single quotes: keys highway and name give
// EdgeMetadata(keys=['highway', 'name']), and no keys give EdgeMetadata(keys=[]).
std::string metadata_repr(const EdgeMetadata& meta) {
    std::string out = "EdgeMetadata(keys=[";
    for (std::size_t i = 0; i < meta.keys.size(); ++i) {
        // The separator goes before every key except the first, so no trailing comma appears.
        if (i > 0) out += ", ";
        out += "'" + meta.keys[i] + "'";
    }
    return out + "])";
}

}  // namespace

void register_road_loader(py::module_& m) {
    // No constructor is bound, so Python cannot create a SpeedProfile directly; the static car()
    // is its only binding.
    py::class_<SpeedProfile>(m, "SpeedProfile").def_static("car", &SpeedProfile::car);

    py::class_<OSMConfig> osm_config(m, "OSMConfig");
    osm_config.def(py::init<>());
    // The two text fields go through def_text, while the bool uses plain def_readwrite.
    def_text(osm_config, "pbf_path", &OSMConfig::pbf_path);
    def_text(osm_config, "speed_profile", &OSMConfig::speed_profile);
    osm_config.def_readwrite("bidirectional", &OSMConfig::bidirectional);

    // The arguments arrive as converted copies, so the released load reads
    // nothing a Python thread could change.
    m.def(
        "load_osm_graph",
        [](std::string pbf_path, SpeedTable speed_profile) {
            // A fresh config is filled from the converted arguments; bidirectional is not set here
            // and keeps OSMConfig's default.
            OSMConfig config;
            config.pbf_path = std::move(pbf_path);
            config.speed_profile = std::move(speed_profile);
            // The lambda captures the local config by reference, which stays valid because
            // without_lock returns before this frame ends; the loaded graph is moved into a shared
            // ArrayGraph.
            return without_lock("load_osm_graph",
                                [&] { return std::make_shared<ArrayGraph>(load_osm_graph(config)); });
        },
        py::arg("pbf_path"), py::arg("speed_profile"), "Load a road network from an OpenStreetMap file: PBF, XML, O5M or OPL, plain, gzip or bzip2, told apart by "
        "the file name.");

    py::class_<EdgeMetadata>(m, "EdgeMetadata")
        .def_property_readonly(
            "keys", [](const EdgeMetadata& meta) { return meta.keys; },
            "Available tag keys, e.g. ['bridge', 'highway', 'lanes', 'maxspeed', 'name', ...].")
        // Tag values come from outside files and are not always valid UTF-8.
        .def(
            "get", [](const EdgeMetadata& meta, const std::string& key) { return decoded_text_list(meta.get(key)); },
            py::arg("key"),
            "Per-edge values for `key` in CSR edge order (empty string where the tag is absent on that edge). "
            "Returns an empty list if no edge carries the key.")
        .def("has", &EdgeMetadata::has, py::arg("key"))
        .def("__contains__", &EdgeMetadata::has, py::arg("key"))
        .def(
            "__getitem__",
            [](const EdgeMetadata& meta, const std::string& key) {
                // Unlike get, which returns an empty list for an absent key, indexing raises
                // KeyError.
                if (!meta.has(key)) {
                    // The key itself as the argument, embedded NULs and all;
                    // bytes that are not UTF-8 stay the bytes they came as.
                    const py::object given = is_valid_utf8(key) ? py::object(py::str(key)) : py::bytes(key);
                    // Setting the error object directly makes the key the KeyError's only
                    // argument, as a dict lookup would; error_already_set then carries that
                    // pending error through pybind11 unchanged.
                    PyErr_SetObject(PyExc_KeyError, given.ptr());
                    throw py::error_already_set();
                }
                // Same conversion as get, so m[key] and m.get(key) agree for keys that are
                // present.
                return decoded_text_list(meta.get(key));
            },
            py::arg("key"))
        .def("__repr__", &metadata_repr);

    // Unlike load_osm_graph, this entry point exposes bidirectional, defaulting to true, and gives
    // the speed table a default.
    m.def(
        "load_osm_graph_with_metadata",
        [](std::string pbf_path, SpeedTable speed_profile, bool bidirectional) {
            OSMConfig config;
            config.pbf_path = std::move(pbf_path);
            config.speed_profile = std::move(speed_profile);
            config.bidirectional = bidirectional;
            // The loader returns a pair; its graph is moved into a shared ArrayGraph and its
            // metadata moved alongside, all while the lock is released.
            auto [graph, meta] = without_lock("load_osm_graph_with_metadata", [&] {
                auto loaded = load_osm_graph_with_metadata(config);
                return std::make_pair(std::make_shared<ArrayGraph>(std::move(loaded.first)), std::move(loaded.second));
            });
            // The tuple is built after without_lock has returned, so the Python objects are
            // created with the lock held.
            return py::make_tuple(std::move(graph), std::move(meta));
        },
        py::arg("pbf_path"), py::arg("speed_profile") = SpeedProfile::car(), py::arg("bidirectional") = true,
        "Load an OpenStreetMap file (PBF, XML, O5M or OPL, plain, gzip or bzip2), returning (Graph, "
        "EdgeMetadata). The metadata preserves per-edge OSM tags (highway, "
        "lanes, maxspeed, name, surface, bridge, tunnel, ref) in CSR edge order, aligned with Graph.to_coo().");

    py::class_<CapacityConfig> capacity_config(m, "CapacityConfig");
    capacity_config.def(py::init<>());
    // Here the two per-class tables go through def_text instead of def_readwrite.
    def_text(capacity_config, "per_lane_capacity", &CapacityConfig::per_lane_capacity,
             "PCE/hour/lane by OSM highway class (overridable / sweepable).");
    def_text(capacity_config, "default_lanes", &CapacityConfig::default_lanes,
             "Assumed lane count by highway class when the `lanes` tag is absent.");
    capacity_config
        .def_readwrite("fallback_capacity", &CapacityConfig::fallback_capacity,
                       "Capacity for unmapped highway classes.")
        .def_static("hcm", &CapacityConfig::hcm,
                    "Citable HCM-style defaults (motorway ~2200 down to service ~400 PCE/h/lane).");

    m.def(
        "estimate_capacity",
        [](const EdgeMetadata* metadata, const CapacityConfig* config) {
            const char* who = "estimate_capacity";
            // who names this function in both None checks; a None config is refused rather than
            // falling back to hcm().
            return estimate_capacity(not_none(metadata, who, "metadata"), not_none(config, who, "config"));
        },
        py::arg("metadata"), py::arg("config") = CapacityConfig::hcm(),
        "Per-edge capacity (PCE/hour) in CSR edge order (aligned with Graph.to_coo()): lanes x "
        "per-lane-capacity(highway class). Feed the result into fragility ranking as an edge_capacity array. The "
        "constants are a disclosed, sweepable assumption.");
}

}  // namespace tovrin::bindings
