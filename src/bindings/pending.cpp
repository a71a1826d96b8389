// Feature blocks of the module body that register nothing yet. A binding
// file that defines one removes its line here.

#include "bindings/registration.h"

namespace tovrin::bindings {

void register_elevation(py::module_&) {}
void register_edge_confidence(py::module_&) {}
void register_road_loader(py::module_&) {}
void register_dataset_catalog(py::module_&) {}
void register_network_loaders(py::module_&) {}

}  // namespace tovrin::bindings
