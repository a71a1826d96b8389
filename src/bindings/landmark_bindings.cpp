// Landmark tables and their lower bounds on the distance between two nodes.

#include <stdexcept>

#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/landmarks.h"

namespace tovrin::bindings {

void register_landmarks(py::module_& m) {
    // No constructor is bound, so a LandmarkData only comes from precompute_landmarks.
    py::class_<LandmarkData>(m, "LandmarkData")
        .def_readonly("num_landmarks", &LandmarkData::num_landmarks)
        .def(
            "lower_bound",
            [](const LandmarkData& l, const Id& source, const Id& target) {
                const char* who = "LandmarkData.lower_bound";
                // Source is taken before target, so when both are refused the TypeError names the
                // source. For example, -1 or 2.0 is refused here, since floats are not ids.
                return l.lower_bound(source.take(who, "source"), target.take(who, "target"));
            },
            py::arg("source"), py::arg("target"));

    m.def(
        "precompute_landmarks",
        [](const ArrayGraph* graph, uint32_t num_landmarks, uint64_t seed) {
            // A None graph arrives as nullptr and is raised as RuntimeError before any
            // dereference.
            if (graph == nullptr) throw std::runtime_error("precompute_landmarks: graph must not be None");
            // num_landmarks and seed pass the checked integer rule before this lambda runs. For
            // example, -1 or 2**32 for num_landmarks raises a TypeError.
            return precompute_landmarks(*graph, num_landmarks, seed);
        },
        py::arg("graph"), py::arg("num_landmarks") = 16, py::arg("seed") = 42,
        "Precompute landmark distances for ALT lower bounds");
}

}  // namespace tovrin::bindings
