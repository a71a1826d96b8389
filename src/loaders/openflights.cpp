#include "loaders/openflights.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/file_access.h"
#include "core/geodesy.h"
#include "core/number_text.h"

namespace tovrin {

namespace {

bool is_missing(std::string_view field) { return field.empty() || field == "\\N"; }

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

// Splits a line into views of its fields. Plain fields and simply quoted ones
// point into the line; a field with doubled quotes or stray carriage returns
// is decoded into scratch storage that lives until the next line.
class LineSplitter {
public:
    std::vector<std::string_view> fields;

    // Stops after the field `limit` (0-based), since the loader reads none
    // beyond it: `fields` then holds limit + 1 entries exactly when the line
    // has at least that many.
    void split(std::string_view line, std::size_t limit = static_cast<std::size_t>(-1)) {
        fields.clear();
        scratch_used_ = 0;
        const std::size_t n = line.size();
        std::size_t i = 0;
        for (;;) {
            const std::size_t start = i;
            while (i < n && line[i] != ',' && line[i] != '"' && line[i] != '\r') ++i;
            if (i == n || line[i] == ',') {
                fields.push_back(line.substr(start, i - start));
            } else if (i == start && line[i] == '"' && simple_quoted(line, i)) {
                const std::size_t close = line.find('"', i + 1);
                fields.push_back(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                i = decode(line, start);
            }
            if (i >= n || fields.size() > limit) break;
            ++i;  // past the comma; a trailing comma gives a last empty field
        }
    }

private:
    // "text" followed by a comma or the end of the line, without inner quotes.
    static bool simple_quoted(std::string_view line, std::size_t open) {
        const std::size_t close = line.find('"', open + 1);
        return close != std::string_view::npos && (close + 1 == line.size() || line[close + 1] == ',');
    }

    // The general field: quotes open and close anywhere, a doubled quote
    // inside quotes is one quote, a carriage return outside quotes is dropped.
    // Returns the position of the comma that ends the field (or the end).
    std::size_t decode(std::string_view line, std::size_t i) {
        if (scratch_used_ == scratch_.size()) scratch_.emplace_back();
        std::string& out = scratch_[scratch_used_++];
        out.clear();
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c != '"') {
                    out.push_back(c);
                } else if (i + 1 < line.size() && line[i + 1] == '"') {
                    out.push_back('"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                break;
            } else if (c != '\r') {
                out.push_back(c);
            }
        }
        fields.push_back(out);
        return i;
    }

    std::deque<std::string> scratch_;  // stable addresses while fields point into it
    std::size_t scratch_used_ = 0;
};

// A coordinate must be a finite number ("nan" or "inf" would give arcs whose
// weight no search can use); the number parser reads those as no number.
bool parse_coordinate(std::string_view field, double& out) {
    if (field == "\\N") return false;
    double value = 0.0;
    if (parse_double_prefix(field, value) == 0) return false;
    out = value;
    return true;
}

// Airport ids are text keys, but nearly all are plain decimal numbers: those
// written canonically (no sign, no leading zero, below a million) are
// looked up in a table by value, which gives the same answer as comparing the
// text; every other id goes through the hash map.
class AirportIds {
public:
    // False when the id was already known (the first row of an id wins).
    bool insert(std::string_view id, uint32_t node) {
        const int64_t number = canonical_number(id);
        if (number < 0) return other_.emplace(std::string(id), node).second;
        if (static_cast<std::size_t>(number) >= by_number_.size()) by_number_.resize(number + 1, NONE);
        if (by_number_[number] != NONE) return false;
        by_number_[number] = node;
        return true;
    }
    int64_t find(std::string_view id) const {
        const int64_t number = canonical_number(id);
        if (number >= 0) {
            if (static_cast<std::size_t>(number) >= by_number_.size() || by_number_[number] == NONE) return -1;
            return by_number_[number];
        }
        auto it = other_.find(std::string(id));
        if (it == other_.end()) return -1;
        return it->second;
    }

private:
    static int64_t canonical_number(std::string_view id) {
        if (id.empty() || id.size() > 6 || (id[0] == '0' && id.size() > 1)) return -1;
        int64_t value = 0;
        for (char c : id) {
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    }

    static constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> by_number_;
    std::unordered_map<std::string, uint32_t> other_;
};

int64_t resolve_airport(std::string_view id, std::string_view code, const AirportIds& by_id,
                        const std::unordered_map<std::string, uint32_t>& by_code) {
    if (!is_missing(id)) {
        const int64_t node = by_id.find(id);
        if (node >= 0) return node;
    }
    if (!is_missing(code)) {
        auto it = by_code.find(std::string(code));
        if (it != by_code.end()) return it->second;
    }
    return -1;
}

}  // namespace

void split_openflights_csv_line(std::string_view line, std::vector<std::string>& fields) {
    LineSplitter splitter;
    splitter.split(line);
    fields.assign(splitter.fields.begin(), splitter.fields.end());
}

LoadedNetwork load_openflights_network(const std::string& airports_path, const std::string& routes_path,
                                       bool collapse_parallel, bool drop_codeshare,
                                       std::vector<std::string>* iata_out) {
    std::string airports_text = read_file_text(airports_path, "path", "Cannot open OpenFlights airports file: ");
    AirportIds by_id;
    std::unordered_map<std::string, uint32_t> by_code;
    std::vector<Coord> coords;
    std::vector<std::string> codes;
    LineSplitter splitter;
    const std::vector<std::string_view>& fields = splitter.fields;
    for_each_line(airports_text, [&](std::string_view line) {
        splitter.split(line, 7);
        if (fields.size() < 8 || is_missing(fields[0])) return;
        double lat = 0.0, lon = 0.0;
        if (!parse_coordinate(fields[6], lat) || !parse_coordinate(fields[7], lon)) return;
        const auto node = static_cast<uint32_t>(coords.size());
        if (!by_id.insert(fields[0], node)) return;
        coords.emplace_back(lat, lon);
        codes.push_back(is_missing(fields[4]) ? std::string() : std::string(fields[4]));
        if (!codes.back().empty()) by_code.emplace(codes.back(), node);
    });
    airports_text = std::string();

    const std::string routes_text = read_file_text(routes_path, "path", "Cannot open OpenFlights routes file: ");
    ArcList arcs;
    std::unordered_set<uint64_t> taken;
    for_each_line(routes_text, [&](std::string_view line) {
        splitter.split(line, 6);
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
