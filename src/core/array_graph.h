#pragma once
// The CSR graph every computation runs on, its abstract read interface and
// the intermediate edge record that builders fill before the CSR exists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/object_serial.h"

namespace tovrin {

struct Coord {
    double lat = 0.0;
    double lon = 0.0;
    Coord() = default;
    Coord(double lat_, double lon_) : lat(lat_), lon(lon_) {}
};

struct EdgeRecord {
    uint32_t source = 0;
    uint32_t target = 0;
    double weight = 0.0;
    double extra_value = 0.0;  // carried, never read by the constructor
    std::string extra_text;    // carried, never read by the constructor
};

// A read-only view of one CSR row: a start and a count, no copy.
template <typename T>
struct Span {
    const T* ptr = nullptr;
    std::size_t count = 0;
    const T* begin() const { return ptr; }
    const T* end() const { return ptr + count; }
    std::size_t size() const { return count; }
    const T& operator[](std::size_t i) const { return ptr[i]; }
};

class TovrinGraph {
public:
    virtual ~TovrinGraph() = default;
    virtual uint32_t node_count() const = 0;
    virtual uint64_t edge_count() const = 0;
    virtual Span<uint32_t> outgoing_targets(uint32_t u) const = 0;
    virtual Span<double> outgoing_weights(uint32_t u) const = 0;
    virtual uint32_t degree(uint32_t u) const = 0;
    virtual std::optional<Coord> node_coordinate(uint32_t u) const = 0;
    // Reserved hooks; nothing in the library gives them a meaning.
    virtual std::optional<double> optional_extension_1() const { return std::nullopt; }
    virtual std::optional<double> optional_extension_2() const { return std::nullopt; }
};

struct CsvConfig;  // core/graph_csv.h

// Immutable once built: the arrays are read through const accessors, and the
// only way to change a weight draws a new serial number, so nothing remembered
// for a graph's serial (a verified hierarchy pairing, an analysis context) can
// outlive a change to it.
class ArrayGraph : public TovrinGraph {
public:
    ArrayGraph() = default;
    // Moves the arrays in unchanged; the caller guarantees the CSR invariants
    // (use validate_csr() on anything that came from outside).
    ArrayGraph(std::vector<uint32_t> offsets, std::vector<uint32_t> targets, std::vector<double> weights,
               std::vector<Coord> coords = {});
    // Groups the records by source (rows keep input order); every id must be
    // below num_nodes (use check_edge_records() on outside input).
    ArrayGraph(uint32_t num_nodes, std::vector<EdgeRecord> edges);
    // The same grouping for arcs given as aligned arrays. A source not below
    // num_nodes throws std::invalid_argument; targets and weights are not
    // checked (use validate_csr() on anything that came from outside).
    ArrayGraph(uint32_t num_nodes, const std::vector<uint32_t>& sources, std::vector<uint32_t> targets,
               std::vector<double> weights, std::vector<Coord> coords = {});

    const std::vector<uint32_t>& offsets() const { return offsets_; }
    const std::vector<uint32_t>& targets() const { return targets_; }
    const std::vector<double>& weights() const { return weights_; }
    const std::vector<Coord>& coords() const { return coords_; }
    // Identifies this graph to the hierarchy pairing check and the analysis context.
    const ObjectSerial& serial() const { return serial_; }

    // The weights for writing in place (a closed arc becomes +inf). Draws a new
    // serial first, so finish the writes before the graph is handed to
    // anything that remembers serials, and call again for the next change.
    std::vector<double>& weights_for_update() {
        serial_ = ObjectSerial();
        return weights_;
    }

    uint32_t node_count() const override { return static_cast<uint32_t>(offsets_.size() - 1); }
    uint64_t edge_count() const override { return targets_.size(); }
    Span<uint32_t> outgoing_targets(uint32_t u) const override {
        return {targets_.data() + offsets_[u], static_cast<std::size_t>(offsets_[u + 1] - offsets_[u])};
    }
    Span<double> outgoing_weights(uint32_t u) const override {
        return {weights_.data() + offsets_[u], static_cast<std::size_t>(offsets_[u + 1] - offsets_[u])};
    }
    uint32_t degree(uint32_t u) const override { return offsets_[u + 1] - offsets_[u]; }
    std::optional<Coord> node_coordinate(uint32_t u) const override {
        if (u >= coords_.size()) return std::nullopt;
        return coords_[u];
    }

    // Graph file (binary) and CSV edge list.
    void save(const std::string& path) const;
    static ArrayGraph load(const std::string& path);
    static ArrayGraph from_csv(const std::string& path, const std::string& source_col,
                               const std::string& target_col, const std::string& weight_col);
    static ArrayGraph from_csv(const CsvConfig& config);

private:
    std::vector<uint32_t> offsets_{0};
    std::vector<uint32_t> targets_;
    std::vector<double> weights_;
    std::vector<Coord> coords_;
    ObjectSerial serial_;
};

// Throws std::invalid_argument (prefixed by `who`) when the arrays break the
// CSR invariants: offsets start at 0, never decrease and end at the arc count,
// targets below the node count, weights aligned, not NaN and not negative,
// coordinates empty or one per node.
void validate_csr(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                  const std::vector<double>& weights, const std::vector<Coord>& coords,
                  const char* who);

// Throws std::out_of_range (IndexError in Python) naming the function and the id:
// "who: node id 80000 out of range (graph has 76595 nodes)".
void check_node_id(uint32_t node, uint32_t node_count, const char* who);

// Throws std::invalid_argument "who: the graph has no node coordinates" for an
// analysis that finds its area through them: without coordinates every area
// is empty, and an empty area reads as "nothing at risk".
void check_has_coordinates(const ArrayGraph& graph, const char* who);

// Throws std::invalid_argument when a weight is NaN or negative (searches
// would loop or return nonsense); +inf is a closed road and allowed.
void check_weight(double w, const char* who);

}  // namespace tovrin
