// Feature blocks of the module body that register nothing yet. A binding
// file that defines one removes its line here.

#include "bindings/registration.h"

namespace tovrin::bindings {

void register_progressive_fragility(py::module_&) {}
void register_inter_region(py::module_&) {}

}  // namespace tovrin::bindings
