// The Python class Graph: builders from arrays, lists, CSV and the graph
// file, read-only properties, exports and text form.

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bindings/array_elements.h"
#include "bindings/common.h"
#include "bindings/registration.h"
#include "core/array_graph.h"
#include "core/graph_csv.h"

namespace tovrin::bindings {

namespace {

// forcecast: lists, integer and float32 arrays become float64 like NumPy's
// unsafe cast; no layout flag, so strided views are read through their strides.
using F64Array = py::array_t<double, py::array::forcecast>;

template <typename T, typename A>
std::vector<T> copy_1d(const A& view) {
    std::vector<T> out(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) out[static_cast<std::size_t>(i)] = view(i);
    return out;
}

// An offset array of num_nodes + 1 entries must be formable in 32 bits.
void check_num_nodes(uint32_t num_nodes, const char* who) {
    if (num_nodes == std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument(std::string(who) + ": num_nodes must be below 4294967295");
}

std::shared_ptr<ArrayGraph> graph_from_csr(const IdArray& offsets, const IdArray& targets, const F64Array& weights) {
    // Values that are no 32-bit id fail as the conversion of a list holding
    // them does: before the shapes are looked at.
    std::vector<uint32_t> off = offsets.take("Graph", "offsets");
    std::vector<uint32_t> tgt = targets.take("Graph", "targets");
    check_ndim(offsets.values, 1);
    check_ndim(targets.values, 1);
    // unchecked<1>() raises the "incorrect number of dimensions" ValueError.
    const auto w = weights.unchecked<1>();
    if (tgt.size() != static_cast<std::size_t>(w.shape(0)))
        throw std::runtime_error("targets and weights must have same length");
    std::vector<double> wts = copy_1d<double>(w);
    // The searches walk the CSR unchecked: broken offsets, stray targets or
    // NaN/negative weights must not get that far.
    validate_csr(off, tgt, wts, {}, "Graph");
    return std::make_shared<ArrayGraph>(std::move(off), std::move(tgt), std::move(wts));
}

// An end of an edge tuple, read as any id; one that is none fails as a cast,
// like a weight that is no number.
uint32_t edge_end(py::handle value, std::size_t edge, const char* end) {
    uint32_t id = 0;
    if (read_id(value, id) != IntegerRead::value)
        throw py::cast_error("Graph.from_edges: edges[" + std::to_string(edge) + "] has " + end + " " +
                             shown_value(value) + ", not " + kAnId);
    return id;
}

// The checks of an edge once read, whichever way it was read.
void check_edge(const EdgeRecord& e, uint32_t num_nodes) {
    if (e.source >= num_nodes || e.target >= num_nodes)
        throw std::invalid_argument("Graph.from_edges: edge (" + std::to_string(e.source) + ", " +
                                    std::to_string(e.target) + ") has a node id out of range (graph has " +
                                    std::to_string(num_nodes) + " nodes)");
    check_weight(e.weight, "Graph.from_edges");
}

// An edge given as a tuple of two small ints and a float or small int, read
// where it lies: the common case of a long edge list.
template <typename Put>
bool read_small_edge(PyObject* item, const Put& put, uint32_t num_nodes) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) < 3) return false;
    unsigned long long source = 0;
    unsigned long long target = 0;
    if (!read_small_int(PyTuple_GET_ITEM(item, 0), 0, kMaxId, source) ||
        !read_small_int(PyTuple_GET_ITEM(item, 1), 0, kMaxId, target))
        return false;
    PyObject* weight = PyTuple_GET_ITEM(item, 2);
    unsigned long long whole = 0;
    EdgeRecord e;
    if (PyFloat_CheckExact(weight)) {
        e.weight = PyFloat_AS_DOUBLE(weight);
    } else if (read_small_int(weight, 0, kMaxId, whole)) {
        e.weight = static_cast<double>(whole);
    } else {
        return false;
    }
    e.source = static_cast<uint32_t>(source);
    e.target = static_cast<uint32_t>(target);
    check_edge(e, num_nodes);
    put(std::move(e));
    return true;
}

// Any other edge: a sequence of at least three items, taken as tuple(item);
// its ids and weight may run the caller's code.
template <typename Put>
bool read_edge(py::handle item, std::size_t edge, const Put& put, uint32_t num_nodes) {
    const py::tuple t = py::isinstance<py::tuple>(item) ? py::reinterpret_borrow<py::tuple>(item)
                                                        : py::tuple(py::reinterpret_borrow<py::object>(item));
    if (t.size() < 3) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        throw py::error_already_set();
    }
    EdgeRecord e;
    e.source = edge_end(t[0], edge, "source");
    e.target = edge_end(t[1], edge, "target");
    e.weight = t[2].cast<double>();
    check_edge(e, num_nodes);
    put(std::move(e));
    return true;
}

std::shared_ptr<ArrayGraph> graph_from_edges(uint32_t num_nodes, const py::list& edges) {
    check_num_nodes(num_nodes, "Graph.from_edges");
    std::vector<EdgeRecord> records;
    const ItemsRead read = read_items(
        edges, records,
        [num_nodes](PyObject* item, const auto& put) { return read_small_edge(item, put, num_nodes); },
        [num_nodes](py::handle item, Py_ssize_t i, const auto& put) {
            return read_edge(item, static_cast<std::size_t>(i), put, num_nodes);
        });
    if (read == ItemsRead::changed) refuse_changed_size("Graph.from_edges", "edges");
    if (records.size() > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("Graph.from_edges: too many edges for 32-bit offsets");
    return std::make_shared<ArrayGraph>(num_nodes, std::move(records));
}

std::shared_ptr<ArrayGraph> graph_from_coo(uint32_t num_nodes, const IdArray& sources, const IdArray& targets,
                                           const F64Array& weights, const py::object& coords) {
    std::vector<uint32_t> src = sources.take("Graph.from_coo", "sources");
    std::vector<uint32_t> tgt = targets.take("Graph.from_coo", "targets");
    check_ndim(sources.values, 1);
    check_ndim(targets.values, 1);
    const auto w = weights.unchecked<1>();
    const std::size_t m = src.size();
    if (tgt.size() != m || static_cast<std::size_t>(w.shape(0)) != m)
        throw std::runtime_error("sources, targets, weights must have equal length");
    check_num_nodes(num_nodes, "Graph.from_coo");
    if (m > std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("Graph.from_coo: too many edges for 32-bit offsets");

    for (uint32_t u : src)
        if (u >= num_nodes) throw std::runtime_error("source id >= num_nodes");

    std::vector<Coord> cs;
    if (!coords.is_none()) {
        // Raises NumPy's own error when the object cannot be converted; a
        // masked array is read as its items, as the other arrays are.
        const auto arr = [&coords] {
            try {
                return py::reinterpret_steal<F64Array>(
                    ArraySource(coords).checked_array(py::dtype::of<double>(), aligned(py::array::forcecast))
                        .release());
            } catch (const ChangedWhileRead&) {
                refuse_changed_size("Graph.from_coo", "coords");
            }
        }();
        const auto c = arr.unchecked<2>();
        if (c.shape(0) != static_cast<py::ssize_t>(num_nodes) || c.shape(1) != 2)
            throw std::runtime_error("coords must have shape (num_nodes, 2)");
        cs.reserve(num_nodes);
        for (py::ssize_t i = 0; i < c.shape(0); ++i) cs.emplace_back(c(i, 0), c(i, 1));
    }
    auto graph = std::make_shared<ArrayGraph>(num_nodes, src, std::move(tgt), copy_1d<double>(w), std::move(cs));
    validate_csr(graph->offsets(), graph->targets(), graph->weights(), graph->coords(), "Graph.from_coo");
    return graph;
}

std::shared_ptr<ArrayGraph> graph_from_csv(const std::string& path, const std::string& source_col,
                                           const std::string& target_col, const std::string& weight_col,
                                           bool bidirectional) {
    CsvConfig config;
    config.path = path;
    config.delimiter = ',';
    config.has_header = true;
    config.source_col = source_col;
    config.target_col = target_col;
    config.weight_col = weight_col;
    config.bidirectional = bidirectional;
    return std::make_shared<ArrayGraph>(ArrayGraph::from_csv(config));
}

py::array_t<double> node_coordinates(const ArrayGraph& g) {
    const auto n = static_cast<py::ssize_t>(g.coords().size());
    py::array_t<double> out({n, py::ssize_t{2}});
    auto v = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
        v(i, 0) = g.coords()[static_cast<std::size_t>(i)].lat;
        v(i, 1) = g.coords()[static_cast<std::size_t>(i)].lon;
    }
    return out;
}

std::tuple<py::array_t<uint32_t>, py::array_t<uint32_t>, py::array_t<double>> to_coo(const ArrayGraph& g) {
    const auto m = static_cast<py::ssize_t>(g.targets().size());
    py::array_t<uint32_t> sources(m), targets(m);
    py::array_t<double> weights(m);
    uint32_t* s = sources.mutable_data();
    uint32_t* t = targets.mutable_data();
    double* w = weights.mutable_data();
    const uint32_t n = g.node_count();
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t k = g.offsets()[u]; k < g.offsets()[u + 1]; ++k) {
            s[k] = u;
            t[k] = g.targets()[k];
            w[k] = g.weights()[k];
        }
    return {std::move(sources), std::move(targets), std::move(weights)};
}

}  // namespace

void register_graph_class(py::module_& m) {
    py::class_<ArrayGraph, std::shared_ptr<ArrayGraph>>(m, "Graph")
        .def(py::init(&graph_from_csr), py::arg("offsets"), py::arg("targets"), py::arg("weights"),
             "Create graph from CSR arrays (offsets, targets, weights)")
        .def_static("from_csv", &graph_from_csv, py::arg("path"), py::arg("source_col") = "source",
                    py::arg("target_col") = "target", py::arg("weight_col") = "weight",
                    py::arg("bidirectional") = false)
        .def_static("from_edges", &graph_from_edges, py::arg("num_nodes"), py::arg("edges"),
                    "Create from list of (source, target, weight) tuples")
        .def_static("from_coo", &graph_from_coo, py::arg("num_nodes"), py::arg("sources"), py::arg("targets"),
                    py::arg("weights"), py::arg("coords") = py::none(),
                    "Build a graph from COO arrays (sources, targets, weights) plus an optional (N, 2) [lat, lon] "
                    "coordinate array. The inverse of to_coo().")
        .def_static(
            "load", [](const std::string& path) { return std::make_shared<ArrayGraph>(ArrayGraph::load(path)); },
            py::arg("path"))
        .def("save", &ArrayGraph::save, py::arg("path"))
        .def_property_readonly("node_count", [](const ArrayGraph& g) { return g.node_count(); })
        .def_property_readonly("edge_count", [](const ArrayGraph& g) { return g.edge_count(); })
        .def_property_readonly(
            "has_coordinates", [](const ArrayGraph& g) { return !g.coords().empty(); },
            "True if per-node (lat, lon) coordinates are available (e.g. from OSM).")
        .def("node_coordinates", &node_coordinates,
             "Per-node coordinates as an (N, 2) array of [lat, lon]. Returns a (0, 2) array when the graph has no "
             "coordinates.")
        .def("to_coo", &to_coo,
             "Edges in coordinate (COO) form: (sources, targets, weights) as three parallel arrays in CSR edge "
             "order. Mirrors the order of metadata tags.")
        .def("__repr__", [](const ArrayGraph& g) {
            return "Graph(nodes=" + std::to_string(g.node_count()) + ", edges=" + std::to_string(g.edge_count()) +
                   ")";
        });
}

}  // namespace tovrin::bindings
