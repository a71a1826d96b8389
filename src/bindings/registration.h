#pragma once
// The registration functions of the module body, in body order. The order is
// part of the module's interface (module.cpp calls them in this order).

#include <pybind11/pybind11.h>

namespace tovrin::bindings {

namespace py = pybind11;

void register_routing_records(py::module_& m);
void register_graph_class(py::module_& m);
void register_ch_classes(py::module_& m);
void register_routing_functions(py::module_& m);
void register_route_fragility(py::module_& m);
void register_polygons(py::module_& m);
void register_network_metrics(py::module_& m);
void register_polyline_simplification(py::module_& m);
void register_endpoint_graph(py::module_& m);
void register_capacity_spectral(py::module_& m);
void register_county_index(py::module_& m);
void register_bridges(py::module_& m);
void register_landmarks(py::module_& m);
void register_stratified_sampling(py::module_& m);
void register_ch_build_config(py::module_& m);
void register_location_fragility(py::module_& m);
void register_elevation(py::module_& m);
void register_snap_quality(py::module_& m);
void register_simplification(py::module_& m);
void register_edge_categories(py::module_& m);
void register_scenarios(py::module_& m);
void register_stochastic_fragility(py::module_& m);
void register_cascades(py::module_& m);
void register_ensembles(py::module_& m);
void register_edge_confidence(py::module_& m);
void register_tiled_fragility(py::module_& m);
void register_progressive_fragility(py::module_& m);
void register_edge_sampler(py::module_& m);
void register_regions(py::module_& m);
void register_blocked_queries(py::module_& m);
void register_road_loader(py::module_& m);
void register_result_writers(py::module_& m);
void register_module_attributes(py::module_& m);
void register_thread_controls(py::module_& m);
void register_region_file(py::module_& m);
void register_reduced_graph(py::module_& m);
void register_inter_region(py::module_& m);
void register_dataset_catalog(py::module_& m);
void register_network_loaders(py::module_& m);

// Pieces of a feature block that stand apart from the block's own function
// (or live in another feature's binding file). module.cpp calls each one in
// its place within the block named here.
void register_ch_routing_functions(py::module_& m);    // routing functions, first: build_ch, route, validate
void register_fragility_records(py::module_& m);       // route fragility, first: EdgeFragility, FragilityResult
void register_alternate_route_result(py::module_& m);  // route fragility, after FragilityResult
void register_shortcut_index(py::module_& m);          // route fragility, after AlternateRouteResult
void register_replacement_configs(py::module_& m);     // route fragility, after ShortcutIndex
void register_replacement_functions(py::module_& m);   // route fragility, after batch_fragility
void register_fragility_validation(py::module_& m);    // route fragility, last: the validators
void register_disruption_functions(py::module_& m);    // network metrics, last
void register_filtered_fragility(py::module_& m);      // landmarks, after precompute_landmarks
void register_second_edges_in_polygon(py::module_& m); // blocked queries, after BlockedCHQuery
void register_outgoing_edges(py::module_& m);          // blocked queries, last
void register_road_capacity(py::module_& m);           // road loader, last: CapacityConfig, estimate_capacity

}  // namespace tovrin::bindings
