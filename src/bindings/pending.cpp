// Registration steps whose feature has not landed yet: each is empty until
// its binding file defines it (and its line here is removed).

#include "bindings/registration.h"

namespace tovrin::bindings {

void register_routing_records(py::module_&) {}
void register_graph_class(py::module_&) {}
void register_ch_classes(py::module_&) {}
void register_routing_functions(py::module_&) {}
void register_route_fragility(py::module_&) {}
void register_network_metrics(py::module_&) {}
void register_polyline_simplification(py::module_&) {}
void register_capacity_spectral(py::module_&) {}
void register_county_index(py::module_&) {}
void register_bridges(py::module_&) {}
void register_landmarks(py::module_&) {}
void register_stratified_sampling(py::module_&) {}
void register_ch_build_config(py::module_&) {}
void register_location_fragility(py::module_&) {}
void register_elevation(py::module_&) {}
void register_snap_quality(py::module_&) {}
void register_simplification(py::module_&) {}
void register_edge_categories(py::module_&) {}
void register_scenarios(py::module_&) {}
void register_stochastic_fragility(py::module_&) {}
void register_cascades(py::module_&) {}
void register_ensembles(py::module_&) {}
void register_edge_confidence(py::module_&) {}
void register_tiled_fragility(py::module_&) {}
void register_progressive_fragility(py::module_&) {}
void register_edge_sampler(py::module_&) {}
void register_regions(py::module_&) {}
// Step 30 keeps its order when blocked queries land: BlockedCHQuery, then the
// second edges_in_polygon overload, then outgoing_edges.
void register_blocked_queries(py::module_& m) { register_second_edges_in_polygon(m); }
void register_road_loader(py::module_&) {}
void register_result_writers(py::module_&) {}
void register_thread_controls(py::module_&) {}
void register_region_file(py::module_&) {}
void register_reduced_graph(py::module_&) {}
void register_inter_region(py::module_&) {}
void register_dataset_catalog(py::module_&) {}
void register_network_loaders(py::module_&) {}
void register_ch_routing_functions(py::module_&) {}
void register_disruption_functions(py::module_&) {}
void register_second_edges_in_polygon(py::module_&) {}

}  // namespace tovrin::bindings
