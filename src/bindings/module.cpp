// Module entry point and body. PYBIND11_MODULE gives the interpreter-version
// check and the ImportError translation of a failing body.

#include "bindings/registration.h"

namespace tovrin::bindings {

void register_module_attributes(py::module_& m) {
    m.attr("HAS_ARROW") = false;
    m.attr("HAS_OPENMP") = true;
}

}  // namespace tovrin::bindings

PYBIND11_MODULE(_tovrin, m) {
    using namespace tovrin::bindings;
    m.doc() = "Tovrin: Graph Routing and Vulnerability Analysis Library";
    // The order is part of the interface: a class must be registered before
    // any function that uses one of its instances as a default argument. A
    // feature block registered in pieces has them called here one after the
    // other; registration.h names the block of each piece.
    register_routing_records(m);
    register_graph_class(m);
    register_ch_classes(m);
    register_ch_routing_functions(m);
    register_routing_functions(m);
    register_fragility_records(m);
    register_alternate_route_result(m);
    register_shortcut_index(m);
    register_replacement_configs(m);
    register_route_fragility(m);
    register_replacement_functions(m);
    register_fragility_validation(m);
    register_polygons(m);
    register_network_metrics(m);
    register_disruption_functions(m);
    register_polyline_simplification(m);
    register_endpoint_graph(m);
    register_capacity_spectral(m);
    register_county_index(m);
    register_bridges(m);
    register_landmarks(m);
    register_filtered_fragility(m);
    register_stratified_sampling(m);
    register_ch_build_config(m);
    register_location_fragility(m);
    register_elevation(m);
    register_snap_quality(m);
    register_simplification(m);
    register_edge_categories(m);
    register_scenarios(m);
    register_stochastic_fragility(m);
    register_cascades(m);
    register_ensembles(m);
    register_edge_confidence(m);
    register_tiled_fragility(m);
    register_progressive_fragility(m);
    register_edge_sampler(m);
    register_regions(m);
    register_blocked_queries(m);
    register_second_edges_in_polygon(m);
    register_outgoing_edges(m);
    register_road_loader(m);
    register_road_capacity(m);
    register_result_writers(m);
    register_module_attributes(m);
    register_thread_controls(m);
    register_region_file(m);
    register_reduced_graph(m);
    register_inter_region(m);
    register_dataset_catalog(m);
    register_network_loaders(m);
}
