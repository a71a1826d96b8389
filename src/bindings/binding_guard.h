// Included first by every header of the binding layer and by each binding
// source (or through registration.h, common.h), and checked again at each
// inclusion, so no #pragma once: the internals kind set anew after the
// force-included conversions is found by the next header. A binding source compiled
// without the module's conversions force-included ahead of it (CMakeLists.txt)
// would convert values and keep binding internals as pybind11 does, unlike the
// rest of the module, and the linker would keep either definition: it fails
// here instead. It only checks: every header of the layer includes it, the
// conversions' own among them, so it includes none of them.

#ifndef TOVRIN_INTERNALS_KIND
#error "the module's conversions (bindings/conversions.h) are not force-included: build binding sources with the _tovrin target"
#endif

#include <string_view>

static_assert(std::string_view(PYBIND11_INTERNALS_KIND) == std::string_view(TOVRIN_INTERNALS_KIND),
              "PYBIND11_INTERNALS_KIND is set again after the module's conversions");
