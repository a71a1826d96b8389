#pragma once
// Included first by the headers that every binding source reaches
// (registration.h, common.h) or by the source itself. A binding source compiled
// without the module's integer conversion force-included ahead of it
// (CMakeLists.txt) would convert integers and keep binding internals as
// pybind11 does, unlike the rest of the module, and the linker would keep
// either definition: it fails here instead.

#ifndef TOVRIN_INTERNALS_KIND
#error "the module's integer conversion (bindings/integer_caster.h) is not force-included: build binding sources with the _tovrin target"
#endif

#include <string_view>

static_assert(std::string_view(PYBIND11_INTERNALS_KIND) == std::string_view(TOVRIN_INTERNALS_KIND),
              "PYBIND11_INTERNALS_KIND is set again after the module's integer conversion set the module's own");

// Already seen through the force-include; named here as what every binding
// source uses.
#include "bindings/integer_caster.h"
