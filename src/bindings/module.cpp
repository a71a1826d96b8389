// Module entry point and body. PYBIND11_MODULE gives the interpreter-version
// check and the ImportError translation of a failing body.

#include <new>
#include <stdexcept>

#include "bindings/registration.h"
#include "core/utf8_text.h"

namespace tovrin::bindings {

namespace {

// Messages can quote bytes of a damaged file; Python cannot decode those, so
// such a message would surface as UnicodeDecodeError and lose the file and
// position. This translator, tried before pybind11's own, takes only messages
// that are not valid UTF-8 and raises the same Python type with the bad bytes
// escaped; every other exception goes on to the usual translation.
void translate_undecodable_message(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const std::exception& e) {
        if (is_valid_utf8(e.what())) throw;
        PyObject* type = PyExc_RuntimeError;
        try {
            throw;
        } catch (const std::bad_alloc&) {
            type = PyExc_MemoryError;
        } catch (const std::domain_error&) {
            type = PyExc_ValueError;
        } catch (const std::invalid_argument&) {
            type = PyExc_ValueError;
        } catch (const std::length_error&) {
            type = PyExc_ValueError;
        } catch (const std::out_of_range&) {
            type = PyExc_IndexError;
        } catch (const std::range_error&) {
            type = PyExc_ValueError;
        } catch (const std::overflow_error&) {
            type = PyExc_OverflowError;
        } catch (const std::exception&) {
        }
        PyErr_SetString(type, escape_invalid_utf8(e.what()).c_str());
    }
}

}  // namespace

void register_module_attributes(py::module_& m) {
    m.attr("HAS_ARROW") = false;
    m.attr("HAS_OPENMP") = true;
}

}  // namespace tovrin::bindings

PYBIND11_MODULE(_tovrin, m) {
    using namespace tovrin::bindings;
    m.doc() = "Tovrin: Graph Routing and Vulnerability Analysis Library";
    py::register_exception_translator(&translate_undecodable_message);
    // One call per feature block, in the order that is part of the interface:
    // a class must be registered before any function that uses one of its
    // instances as a default argument.
    register_routing_records(m);
    register_graph_class(m);
    register_ch_classes(m);
    register_routing_functions(m);
    register_route_fragility(m);
    register_polygons(m);
    register_network_metrics(m);
    register_polyline_simplification(m);
    register_endpoint_graph(m);
    register_capacity_spectral(m);
    register_county_index(m);
    register_bridges(m);
    register_landmarks(m);
    register_filtered_route_fragility(m);
    register_stratified_sampling(m);
    register_ch_build_config(m);
    register_location_fragility(m);
    register_terrain(m);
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
    register_road_loader(m);
    register_result_writers(m);
    register_module_attributes(m);
    register_thread_controls(m);
    register_region_file(m);
    register_reduced_graph(m);
    register_inter_region(m);
    register_dataset_catalog(m);
    register_network_loaders(m);
    guard_object_lifecycle(m);
}
