#pragma once
// One registration function per step of the module body, in body order.
// Steps whose feature has not landed yet are defined empty in pending.cpp.

#include <pybind11/pybind11.h>

namespace tovrin::bindings {

namespace py = pybind11;

void register_routing_records(py::module_& m);         // 1
void register_graph_class(py::module_& m);             // 2
void register_ch_classes(py::module_& m);              // 3
void register_routing_functions(py::module_& m);       // 4
void register_route_fragility(py::module_& m);         // 5
void register_polygons(py::module_& m);                // 6
void register_network_metrics(py::module_& m);         // 7
void register_polyline_simplification(py::module_& m); // 8
void register_endpoint_graph(py::module_& m);          // 9
void register_capacity_spectral(py::module_& m);       // 10
void register_county_index(py::module_& m);            // 11
void register_bridges(py::module_& m);                 // 12
void register_landmarks(py::module_& m);               // 13
void register_stratified_sampling(py::module_& m);     // 14
void register_ch_build_config(py::module_& m);         // 15
void register_location_fragility(py::module_& m);      // 16
void register_elevation(py::module_& m);               // 17
void register_snap_quality(py::module_& m);            // 18
void register_simplification(py::module_& m);         // 19
void register_edge_categories(py::module_& m);         // 20
void register_scenarios(py::module_& m);               // 21
void register_stochastic_fragility(py::module_& m);    // 22
void register_cascades(py::module_& m);                // 23
void register_ensembles(py::module_& m);               // 24
void register_edge_confidence(py::module_& m);         // 25
void register_tiled_fragility(py::module_& m);         // 26
void register_progressive_fragility(py::module_& m);   // 27
void register_edge_sampler(py::module_& m);            // 28
void register_regions(py::module_& m);                 // 29
void register_blocked_queries(py::module_& m);         // 30
void register_road_loader(py::module_& m);             // 31
void register_result_writers(py::module_& m);          // 32
void register_module_attributes(py::module_& m);       // 33
void register_thread_controls(py::module_& m);         // 34
void register_region_file(py::module_& m);             // 35
void register_reduced_graph(py::module_& m);           // 36
void register_inter_region(py::module_& m);            // 37
void register_dataset_catalog(py::module_& m);         // 38
void register_network_loaders(py::module_& m);         // 39

// Pieces of a step that live in another feature's binding file.
void register_ch_routing_functions(py::module_& m);   // start of step 4: build_ch, route, validate
void register_disruption_functions(py::module_& m);    // end of step 7
void register_second_edges_in_polygon(py::module_& m); // inside step 30, after BlockedCHQuery
void register_alternate_route_result(py::module_& m);   // inside step 5, after FragilityResult
void register_replacement_configs(py::module_& m);       // inside step 5, after ShortcutIndex
void register_replacement_functions(py::module_& m);     // inside step 5, after batch_fragility
void register_filtered_fragility(py::module_& m);        // end of step 13, after precompute_landmarks

}  // namespace tovrin::bindings
