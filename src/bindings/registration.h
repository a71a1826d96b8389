#pragma once
// The registration functions of the module body, one per feature block, in
// body order. The order is part of the module's interface (module.cpp calls
// them in this order); a block whose classes and functions interleave
// registers them in that order itself.

#include "bindings/binding_guard.h"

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
void register_filtered_route_fragility(py::module_& m);
void register_stratified_sampling(py::module_& m);
void register_ch_build_config(py::module_& m);
void register_location_fragility(py::module_& m);
void register_terrain(py::module_& m);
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

// Run last: refuses every route to an object that is not what its class says
// (a bare __new__, a second __init__, pickling, subclasses, __class__
// assignment, pybind11's base type), for every class the blocks above registered.
void guard_object_lifecycle(py::module_& m);

}  // namespace tovrin::bindings
