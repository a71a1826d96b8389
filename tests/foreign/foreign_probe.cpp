// A small extension built with the same binding library as tovrin, standing
// for any other module a user loads beside it. Its types must behave the same
// whether tovrin is imported or not.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

struct Box {
    int value = 0;
};

}  // namespace

PYBIND11_MODULE(foreign_probe, m) {
    py::class_<Box>(m, "Box").def(py::init<>()).def(py::init<int>()).def_readwrite("value", &Box::value);
    m.def("value_of", [](const Box& box) { return box.value; });
}
