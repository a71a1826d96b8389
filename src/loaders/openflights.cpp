#include "loaders/openflights.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/geodesy.h"
#include "core/number_text.h"

namespace tovrin {

namespace {

bool is_missing(const std::string& field) { return field.empty() || field == "\\N"; }

// Calls body(line) for every non-empty line; "\n" ends a line.
template <typename Body>
void for_each_line(const std::string& text, Body&& body) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) body(std::string_view(text.data() + start, stop - start));
        start = stop + 1;
    }
}

// A coordinate must be a finite number: "nan" or "inf" would give arcs whose
// weight no search can use.
bool parse_coordinate(const std::string& field, double& out) {
    if (field == "\\N") return false;
    double value = 0.0;
    if (parse_double_prefix(field, value) == 0 || !std::isfinite(value)) return false;
    out = value;
    return true;
}

int64_t resolve_airport(const std::string& id, const std::string& code,
                        const std::unordered_map<std::string, uint32_t>& by_id,
                        const std::unordered_map<std::string, uint32_t>& by_code) {
    if (!is_missing(id)) {
        auto it = by_id.find(id);
        if (it != by_id.end()) return it->second;
    }
    if (!is_missing(code)) {
        auto it = by_code.find(code);
        if (it != by_code.end()) return it->second;
    }
    return -1;
}

}  // namespace

void split_openflights_csv_line(std::string_view line, std::vector<std::string>& fields) {
    std::size_t used = 0;
    auto next_field = [&]() -> std::string& {
        if (used == fields.size()) fields.emplace_back();
        std::string& f = fields[used++];
        f.clear();
        return f;
    };
    std::string* field = &next_field();
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field->push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field->push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            field = &next_field();
        } else if (c != '\r') {
            field->push_back(c);
        }
    }
    fields.resize(used);
}

LoadedNetwork load_openflights_network(const std::string& airports_path, const std::string& routes_path,
                                       bool collapse_parallel, bool drop_codeshare,
                                       std::vector<std::string>* iata_out) {
    std::string airports_text;
    {
        std::ifstream in = open_loader_file(airports_path, "Cannot open OpenFlights airports file: ");
        airports_text = read_all(in);
    }
    std::unordered_map<std::string, uint32_t> by_id;
    std::unordered_map<std::string, uint32_t> by_code;
    std::vector<Coord> coords;
    std::vector<std::string> codes;
    std::vector<std::string> fields;
    for_each_line(airports_text, [&](std::string_view line) {
        split_openflights_csv_line(line, fields);
        if (fields.size() < 8 || is_missing(fields[0])) return;
        double lat = 0.0, lon = 0.0;
        if (!parse_coordinate(fields[6], lat) || !parse_coordinate(fields[7], lon)) return;
        if (by_id.count(fields[0])) return;
        const auto node = static_cast<uint32_t>(coords.size());
        by_id.emplace(fields[0], node);
        coords.emplace_back(lat, lon);
        codes.push_back(is_missing(fields[4]) ? std::string() : fields[4]);
        if (!codes.back().empty()) by_code.emplace(codes.back(), node);
    });
    airports_text = std::string();

    std::string routes_text;
    {
        std::ifstream in = open_loader_file(routes_path, "Cannot open OpenFlights routes file: ");
        routes_text = read_all(in);
    }
    ArcList arcs;
    std::unordered_set<uint64_t> taken;
    for_each_line(routes_text, [&](std::string_view line) {
        split_openflights_csv_line(line, fields);
        if (fields.size() < 6) return;
        if (drop_codeshare && fields.size() >= 7 && fields[6] == "Y") return;
        const int64_t src = resolve_airport(fields[3], fields[2], by_id, by_code);
        const int64_t dst = resolve_airport(fields[5], fields[4], by_id, by_code);
        if (src < 0 || dst < 0 || src == dst) return;
        if (collapse_parallel && !taken.insert((static_cast<uint64_t>(src) << 32) | static_cast<uint64_t>(dst)).second)
            return;
        arcs.sources.push_back(static_cast<uint32_t>(src));
        arcs.targets.push_back(static_cast<uint32_t>(dst));
        arcs.weights.push_back(haversine_m(coords[src], coords[dst]));
    });

    const auto n = static_cast<uint32_t>(coords.size());
    LoadedNetwork result = build_loaded_network(n, std::move(arcs), std::move(coords), "load_openflights_network");
    if (iata_out) *iata_out = std::move(codes);
    return result;
}

}  // namespace tovrin
