#pragma once
// The module's own conversions of Python values, force-included ahead of every
// binding source (CMakeLists.txt): integers (integer_caster.h), lists and
// dicts (container_casters.h), read through the module's container reader,
// and NumPy arrays of doubles (double_array_caster.h).
//
// pybind11's own conversion truncates whatever converts to int in its second
// pass (np.float32(3.7) to 3, np.array(-0.5) to 0, Fraction and Decimal), and
// its list conversion asks a sequence's size again at the end without
// checking the answer and reads what it holds then; so every binding source
// must see these conversions, and none pybind11's, or the linker would keep
// either definition of the functions they make.
//
// This header also sets the binding layer's internals kind, for the same
// reason. Including pybind11 first, or setting the internals kind anywhere
// else, therefore fails to compile, and the headers every binding source
// reaches fail without this one (binding_guard.h).

#ifdef PYBIND11_VERSION_MAJOR
#error "pybind11 is included before the module's conversions: build binding sources with the _tovrin target"
#endif
#ifdef PYBIND11_INTERNALS_KIND
#error "PYBIND11_INTERNALS_KIND is set outside the module's conversions, which set the module's own"
#endif

// The module's own binding internals: the base type and metaclass that it
// fixes against unbuilt objects are then not those of other pybind11 modules
// loaded beside it.
#define TOVRIN_INTERNALS_KIND "_tovrin"
#define PYBIND11_INTERNALS_KIND TOVRIN_INTERNALS_KIND

#include "bindings/integer_caster.h"
#include "bindings/container_casters.h"
#include "bindings/double_array_caster.h"
