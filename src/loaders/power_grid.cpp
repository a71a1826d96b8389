/*
 * Loads two JSON power-grid formats into LoadedNetwork graphs: OPFData documents, with buses in
 * grid.nodes.bus and branches in grid.edges, and GridSFM models, with bus and branch objects keyed
 * by id. Both read the whole file through parse_document, turn ids into integers with
 * json_integer, fill an ArcList with weights and capacities, and pass it to build_loaded_network
 * along with a caller name. OPFData gives two arcs per branch and no coordinates. GridSFM gives
 * one arc per in-service branch, from f_bus to t_bus, and a lat/lon for every bus it keeps.
 */
#include "loaders/power_grid.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/file_access.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

constexpr double INF_CAPACITY = std::numeric_limits<double>::infinity();

// The parse error message is built as prefix + path + suffix + library text, so each loader can
// word it differently; the open error text goes to read_file_text.
json parse_document(const std::string& path, const char* open_error, const std::string& parse_prefix,
                    const std::string& parse_suffix) {
    const std::string text = read_file_text(path, "path", open_error);
    try {
        return json::parse(text);
    } catch (const json::exception& e) {  // a syntax error or a number no double holds
        throw std::runtime_error(parse_prefix + path + parse_suffix + e.what());
    }
}

// An integer id. A floating value is truncated only when it is finite and
// fits in 64 bits (a plain cast of 1e300 is undefined); an unsigned value
// beyond int64 does not fit either. Non-numbers raise the library's type error.
std::optional<int64_t> json_integer(const json& v) {
    // A double can hold 2^63 exactly, and d < LIMIT rejects it because int64 cannot hold it, while
    // -2^63 passes. NaN fails both comparisons and gives nothing. In-range values are truncated
    // toward zero: 3.9 gives 3 and -3.9 gives -3.
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d >= -LIMIT && d < LIMIT)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    return v.get<int64_t>();
}

// One branch before it becomes its arcs. Its capacity stays infinite when the branch has no
// nonzero rating.
struct BranchRecord {
    uint32_t from;
    uint32_t to;
    double capacity;
    double weight;
};

// The base comes from the first entry of context, or from that entry's first element when it is a
// nested array. It is 1.0 when context is absent or empty, and a non-number raises the library's
// type error.
double read_opfdata_base_mva(const json& grid) {
    auto it = grid.find("context");
    if (it == grid.end() || !it->is_array() || it->empty()) return 1.0;
    const json* value = &(*it)[0];
    if (value->is_array()) {
        if (value->empty()) return 1.0;
        value = &(*value)[0];
    }
    return value->get<double>();
}

// r_col, x_col and rating_col are column positions in each features row. A missing group, or
// senders or receivers that are missing or not arrays, adds no branches and raises no error.
void read_opfdata_edge_group(const json& edges, const char* group, std::size_t r_col, std::size_t x_col,
                             std::size_t rating_col, double base, uint32_t n, std::vector<BranchRecord>& out) {
    if (!edges.is_object()) return;
    auto g = edges.find(group);
    if (g == edges.end() || !g->is_object()) return;
    auto senders = g->find("senders");
    auto receivers = g->find("receivers");
    if (senders == g->end() || receivers == g->end() || !senders->is_array() || !receivers->is_array()) return;
    if (senders->size() != receivers->size())
        throw std::runtime_error(std::string("OPFData: senders/receivers length mismatch in edge group '") + group +
                                 "'");
    // Gives features something to bind to when there are no feature rows. Branches past the end of
    // the table keep infinite capacity and weight 0.
    static const json empty_table = json::array();
    auto f = g->find("features");
    const json& features = (f != g->end() && f->is_array()) ? *f : empty_table;
    auto bus = [&](const json& v) {
        const std::optional<int64_t> id = json_integer(v);
        // Ids must lie in [0, n). Float ids are truncated, so 2.7 names bus 2.
        if (!id || *id < 0 || *id >= static_cast<int64_t>(n))
            throw std::runtime_error(std::string("OPFData: bus id out of range in edge group '") + group + "'");
        return static_cast<uint32_t>(*id);
    };
    for (std::size_t i = 0; i < senders->size(); ++i) {
        const uint32_t s = bus((*senders)[i]);
        const uint32_t r = bus((*receivers)[i]);
        double capacity = INF_CAPACITY;
        double weight = 0.0;
        if (i < features.size() && features[i].is_array()) {
            const json& row = features[i];
            if (row.size() > rating_col) {
                const double rating = row[rating_col].get<double>();
                // A rating of 0 keeps the capacity unlimited. A rating of 1.5 with base 100 gives
                // 150.
                if (rating != 0.0) capacity = rating * base;
            }
            if (row.size() > r_col && row.size() > x_col)
                weight = std::hypot(row[r_col].get<double>(), row[x_col].get<double>());
        }
        out.push_back({s, r, capacity, weight});
    }
}

}  // namespace

LoadedNetwork load_opfdata_graph(const std::string& json_path) {
    const json doc = parse_document(json_path, "OPFData: cannot open file: ", "OPFData: invalid JSON in ", ": ");
    auto grid = doc.is_object() ? doc.find("grid") : doc.end();
    if (!doc.is_object() || grid == doc.end())
        throw std::runtime_error("OPFData: missing top-level 'grid' object in " + json_path);
    auto nodes = grid->is_object() ? grid->find("nodes") : grid->end();
    if (!grid->is_object() || nodes == grid->end())
        throw std::runtime_error("OPFData: missing 'grid.nodes' in " + json_path);
    auto buses = nodes->is_object() ? nodes->find("bus") : nodes->end();
    if (!nodes->is_object() || buses == nodes->end() || !buses->is_array())
        throw std::runtime_error("OPFData: missing 'grid.nodes.bus' array in " + json_path);
    // Nodes are positions in the bus array, and the contents of each bus entry are never read.
    if (buses->size() > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("OPFData: too many buses for 32-bit node ids in " + json_path);
    const auto n = static_cast<uint32_t>(buses->size());

    const double base = read_opfdata_base_mva(*grid);
    std::vector<BranchRecord> records;
    auto edges = grid->find("edges");
    if (edges != grid->end()) {
        // The column positions differ per group: ac_line rows hold r, x and rating at 4, 5, 6, and
        // transformer rows at 2, 3, 4.
        read_opfdata_edge_group(*edges, "ac_line", 4, 5, 6, base, n, records);
        read_opfdata_edge_group(*edges, "transformer", 2, 3, 4, base, n, records);
    }

    // Each record becomes two arcs, so this bound keeps 2 * records.size() within uint32.
    if (records.size() > std::numeric_limits<uint32_t>::max() / 2)
        throw std::runtime_error("load_opfdata_graph: too many edges for 32-bit offsets");
    // Each branch is usable both ways: s->r, then r->s, in record order.
    ArcList arcs;
    arcs.sources.reserve(2 * records.size());
    arcs.targets.reserve(2 * records.size());
    arcs.weights.reserve(2 * records.size());
    arcs.capacities.reserve(2 * records.size());
    for (const BranchRecord& b : records) {
        for (int dir = 0; dir < 2; ++dir) {
            arcs.sources.push_back(dir == 0 ? b.from : b.to);
            arcs.targets.push_back(dir == 0 ? b.to : b.from);
            arcs.weights.push_back(b.weight);
            arcs.capacities.push_back(b.capacity);
        }
    }
    // Passes an empty coordinate list, since OPFData buses carry no positions here.
    return build_loaded_network(n, std::move(arcs), {}, "load_opfdata_graph");
}

LoadedNetwork load_gridsfm_network(const std::string& model_json_path) {
    const std::string& path = model_json_path;
    const json doc = parse_document(path, "Cannot open GridSFM model file: ", "Invalid JSON in GridSFM model file '",
                                    "': ");
    auto bus = doc.is_object() ? doc.find("bus") : doc.end();
    if (!doc.is_object() || bus == doc.end() || !bus->is_object())
        throw std::runtime_error("GridSFM model file missing object field 'bus': " + path);
    auto branch = doc.find("branch");
    if (branch == doc.end() || !branch->is_object())
        throw std::runtime_error("GridSFM model file missing object field 'branch': " + path);
    auto base_it = doc.find("baseMVA");
    // The base MVA is 100 when the document has no baseMVA.
    const double base_mva = base_it == doc.end() ? 100.0 : base_it->get<double>();

    // Object members iterate in byte-wise key order, so "10" comes before "2".
    std::unordered_map<int64_t, uint32_t> node_of;
    std::vector<Coord> coords;
    // Node numbers follow iteration order, so keys "1", "10", "2" become nodes 0, 1, 2. A bus is
    // skipped when lat or lon is missing or null, or when bus_i is missing, not a number or out of
    // int64 range. For a duplicate bus_i, the first bus wins.
    for (const auto& [key, b] : bus->items()) {
        (void)key;
        if (!b.is_object()) continue;
        auto lat = b.find("lat");
        auto lon = b.find("lon");
        auto id = b.find("bus_i");
        if (lat == b.end() || lon == b.end() || lat->is_null() || lon->is_null() || id == b.end() ||
            !id->is_number())
            continue;
        const std::optional<int64_t> bus_id = json_integer(*id);
        if (!bus_id) continue;
        if (node_of.count(*bus_id)) continue;
        const double la = lat->get<double>();
        const double lo = lon->get<double>();
        // The check comes before emplace, so the new index coords.size() always fits in uint32.
        if (coords.size() >= std::numeric_limits<uint32_t>::max())
            throw std::runtime_error("GridSFM: too many buses for 32-bit node ids in " + path);
        node_of.emplace(*bus_id, static_cast<uint32_t>(coords.size()));
        coords.emplace_back(la, lo);
    }

    ArcList arcs;
    for (const auto& [key, br] : branch->items()) {
        // A non-object branch raises the same nlohmann type_error 306 that value() would raise on
        // it.
        if (!br.is_object()) throw json::type_error::create(306, "cannot use value() with " + std::string(br.type_name()), &br);
        auto status = br.find("br_status");
        if (status != br.end()) {
            // In service is 1; models written by some tools say true.
            const std::optional<int64_t> s =
                status->is_boolean() ? std::optional<int64_t>(status->get<bool>() ? 1 : 0) : json_integer(*status);
            // A branch with no br_status counts as in service. Values 0, false or 2, and floats
            // out of int64 range, drop the branch.
            if (!s || *s != 1) continue;
        }
        auto f = br.find("f_bus");
        auto t = br.find("t_bus");
        if (f == br.end() || t == br.end()) continue;
        const std::optional<int64_t> fid = json_integer(*f);
        const std::optional<int64_t> tid = json_integer(*t);
        if (!fid || !tid) continue;
        auto fn = node_of.find(*fid);
        auto tn = node_of.find(*tid);
        // A branch is dropped when either end names a bus that was skipped or never listed.
        if (fn == node_of.end() || tn == node_of.end()) continue;
        auto rate = br.find("rate_a");
        auto length = br.find("length_km");
        // A missing rate_a gives capacity 0, not infinity as in OPFData. A rate_a of 2.5 with
        // baseMVA 100 gives 250.
        const double capacity = rate == br.end() ? 0.0 : rate->get<double>() * base_mva;
        const double weight = length == br.end() ? 0.0 : length->get<double>();
        // A negative length would make every search over the grid meaningless.
        if (weight < 0.0)
            throw std::runtime_error("GridSFM model file '" + path + "': branch '" + key + "' has negative length_km");
        // Each branch gives a single arc, from f_bus to t_bus only.
        arcs.sources.push_back(fn->second);
        arcs.targets.push_back(tn->second);
        arcs.weights.push_back(weight);
        arcs.capacities.push_back(capacity);
    }
    // The cast cannot lose bits, because the loop above keeps coords.size() within uint32.
    const auto n = static_cast<uint32_t>(coords.size());
    return build_loaded_network(n, std::move(arcs), std::move(coords), "load_gridsfm_network");
}

}  // namespace tovrin
