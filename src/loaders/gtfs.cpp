/*
 * Builds a directed transit network from a feed directory of comma-separated tables. stops, routes
 * and trips and the optional frequencies are read whole by load_gtfs_table into rows indexed by
 * header name. stop_times is streamed through GtfsCsvReader and grouped per trip. Each trip,
 * ordered by stop_sequence, adds one arc per consecutive pair of distinct stops. Arcs with the
 * same ordered stop pair are merged, summing hourly capacity from the route's vehicle size and the
 * trip's frequency, and averaging scheduled travel time into the weight. Nodes are the stops whose
 * location_type is empty or 0, numbered in their order in stops.txt.
 */
#include "loaders/gtfs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "core/file_access.h"
#include "core/graph_csv.h"
#include "core/number_text.h"
#include "core/setting_checks.h"

namespace tovrin {

namespace {

struct GtfsTable {
    std::unordered_map<std::string, int32_t> columns;  // first occurrence wins
    std::vector<std::vector<std::string>> rows;

    // Returns -1 for an absent column, which field() then treats as an empty value.
    int32_t column(const char* name) const {
        auto it = columns.find(name);
        return it == columns.end() ? -1 : it->second;
    }
    // A missing column and a row too short to reach it both give the shared empty string, so
    // callers see them the same way as an empty field.
    static const std::string& field(const std::vector<std::string>& row, int32_t col) {
        static const std::string empty;
        return col < 0 || static_cast<std::size_t>(col) >= row.size() ? empty : row[col];
    }
};

// -1 in either time means no usable time was parsed.
struct GtfsStopTime {
    int32_t stop_sequence = 0;
    uint32_t stop_index = 0;
    int32_t arrival_s = -1;
    int32_t departure_s = -1;
};

struct GtfsArcStats {
    uint32_t source = 0;
    uint32_t target = 0;
    double capacity = 0.0;
    // Summed only over trips where both ends have usable times, with timed_count as the divisor.
    double time_sum_s = 0.0;
    int32_t timed_count = 0;
};

std::string gtfs_file_path(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Removes a UTF-8 byte order mark from the first header name, so a file that starts with one still
// matches "stop_id" and the other names.
void strip_utf8_bom(std::string& s) {
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
        static_cast<unsigned char>(s[2]) == 0xBF)
        s.erase(0, 3);
}

// A blank line reads as a single empty field.
bool is_blank_row(const std::vector<std::string>& row) { return row.size() == 1 && row[0].empty(); }

void index_header(std::vector<std::string>& header, std::unordered_map<std::string, int32_t>& columns) {
    if (header.empty()) return;
    strip_utf8_bom(header[0]);
    // Column positions must fit in int32_t; header names beyond that are not indexed.
    for (std::size_t i = 0; i < header.size() && i <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
         ++i)
        columns.emplace(header[i], static_cast<int32_t>(i));
}

constexpr const char* REQUIRED_MISSING = "GTFS: cannot open required file: ";
// A feed may leave an optional file out; one that is there must be readable.
constexpr const char* OPTIONAL_UNREADABLE = "GTFS: cannot open optional file: ";

GtfsTable load_gtfs_table(const std::string& path, bool required) {
    GtfsTable table;
    std::optional<std::ifstream> in;
    if (required)
        in = open_for_reading(path, true, "path", REQUIRED_MISSING);
    else
        in = open_optional_for_reading(path, "path", OPTIONAL_UNREADABLE);
    // A missing optional file gives a table with no columns, so every column lookup returns -1 and
    // its loops do nothing.
    if (!in) return table;
    GtfsCsvReader reader(*in);
    std::vector<std::string> row;
    // The first row is the header; an empty file leaves both columns and rows empty.
    if (reader.read_row(row)) {
        index_header(row, table.columns);
        while (reader.read_row(row))
            if (!is_blank_row(row)) table.rows.push_back(row);
    }
    check_read(*in, path);
    return table;
}

// strtol-like; nothing parsed, or a value beyond 32 bits, leaves `out` alone.
bool parse_int32_prefix(const std::string& s, int32_t& out) {
    int64_t value = 0;
    if (parse_int64_prefix(s, value) == 0 || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// An unparseable or empty coordinate becomes 0.0.
double parse_decimal_or_zero(const std::string& s) {
    double value = 0.0;
    return parse_double_prefix(s, value) == 0 ? 0.0 : value;
}

double vehicle_capacity(int32_t route_type, const GtfsCapacityModel& m) {
    // Values of 100 or more are reduced by integer division by 100: 250 becomes 2 and takes
    // m.rail. Negative and unlisted values take m.other.
    if (route_type >= 100) route_type /= 100;
    switch (route_type) {
        case 0: case 5: case 12: return m.tram;
        case 1: return m.subway;
        case 2: return m.rail;
        case 3: case 11: return m.bus;
        case 4: return m.ferry;
        case 6: case 7: return m.lift;
        default: return m.other;
    }
}

}  // namespace

bool GtfsCsvReader::refill() {
    if (!in_) return false;
    // Reads up to one buffer's worth; a failed or exhausted stream makes refill return false and
    // leaves len_ at 0.
    in_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    len_ = static_cast<std::size_t>(in_.gcount());
    pos_ = 0;
    return len_ > 0;
}

// Fields are reused strings, with used counting how many this row filled. A quoted field may hold
// commas and newlines, a doubled quote inside quotes is a literal quote, and a quote inside an
// unquoted field starts quoting from there. For example, a,"b,""c""" reads as the fields a and
// b,"c.
bool GtfsCsvReader::read_row(std::vector<std::string>& fields) {
    std::size_t used = 0;
    auto next_field = [&]() -> std::string& {
        if (used == fields.size()) fields.emplace_back();
        std::string& f = fields[used++];
        f.clear();
        return f;
    };
    // Returns false only when no byte is left, so a last row without a trailing newline is still
    // returned.
    if (peek() < 0) {
        fields.clear();
        return false;
    }
    std::string* field = &next_field();
    bool quoted = false;
    for (;;) {
        if (!quoted) {
            // Copy the plain run up to the next special character at once.
            const char* begin = buffer_.data() + pos_;
            const char* end = buffer_.data() + len_;
            const char* p = begin;
            while (p != end && *p != ',' && *p != '"' && *p != '\n' && *p != '\r') ++p;
            field->append(begin, p);
            pos_ += static_cast<std::size_t>(p - begin);
        }
        const int c = next();
        if (c < 0) break;
        if (quoted) {
            if (c == '"') {
                if (peek() == '"') {
                    next();
                    field->push_back('"');
                } else {
                    quoted = false;
                }
            } else {
                field->push_back(static_cast<char>(c));
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            field = &next_field();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            field->push_back(static_cast<char>(c));
        }
    }
    // Drops leftover fields from a longer earlier row.
    fields.resize(used);
    return true;
}

// Requires exactly two colons and digits only. Hours may pass 24 and minutes or seconds may pass
// 59, and empty groups count as 0: "25:30:00" gives 91800 and "0:90:00" gives 5400. Each group and
// the total must fit in int32_t.
bool parse_gtfs_time(const std::string& text, int32_t& seconds) {
    int64_t groups[3] = {0, 0, 0};
    int colons = 0;
    bool digit = false;
    for (char c : text) {
        if (c == ':') {
            if (++colons > 2) return false;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            int64_t& g = groups[colons];
            g = g * 10 + (c - '0');
            if (g > std::numeric_limits<int32_t>::max()) return false;
        } else {
            return false;
        }
    }
    if (!digit || colons != 2) return false;
    const int64_t total = groups[0] * 3600 + groups[1] * 60 + groups[2];
    if (total > std::numeric_limits<int32_t>::max()) return false;
    seconds = static_cast<int32_t>(total);
    return true;
}

LoadedNetwork load_gtfs_network(const GtfsConfig& config) {
    // Every arc's capacity is a sum of these sizes.
    const GtfsCapacityModel& sizes = config.capacity_model;
    const char* who = "load_gtfs_network";
    // Each vehicle size is checked before any file is opened.
    check_finite(sizes.bus, who, "capacity_model.bus");
    check_finite(sizes.tram, who, "capacity_model.tram");
    check_finite(sizes.subway, who, "capacity_model.subway");
    check_finite(sizes.rail, who, "capacity_model.rail");
    check_finite(sizes.ferry, who, "capacity_model.ferry");
    check_finite(sizes.lift, who, "capacity_model.lift");
    check_finite(sizes.other, who, "capacity_model.other");
    const GtfsTable stops = load_gtfs_table(gtfs_file_path(config.dir, "stops.txt"), true);
    const GtfsTable routes = load_gtfs_table(gtfs_file_path(config.dir, "routes.txt"), true);
    const GtfsTable trips = load_gtfs_table(gtfs_file_path(config.dir, "trips.txt"), true);
    const GtfsTable frequencies = load_gtfs_table(gtfs_file_path(config.dir, "frequencies.txt"), false);

    const int32_t stop_id_col = stops.column("stop_id");
    if (stop_id_col < 0) throw std::runtime_error("GTFS: stops.txt missing stop_id column");
    const int32_t lat_col = stops.column("stop_lat");
    const int32_t lon_col = stops.column("stop_lon");
    const int32_t location_type_col = stops.column("location_type");
    std::unordered_map<std::string, uint32_t> stop_index;
    std::vector<Coord> coords;
    for (const auto& row : stops.rows) {
        const std::string& id = GtfsTable::field(row, stop_id_col);
        const std::string& type = GtfsTable::field(row, location_type_col);
        // Rows with another location_type, such as stations, and rows without an id are skipped
        // and never become nodes.
        if (id.empty() || !(type.empty() || type == "0")) continue;
        const uint32_t node = intern_node_label(stop_index, id);
        // A repeated stop_id gets its existing id back, so only the first row's coordinates are
        // stored and coords stays indexed by node id.
        if (node == coords.size())
            coords.emplace_back(parse_decimal_or_zero(GtfsTable::field(row, lat_col)),
                                parse_decimal_or_zero(GtfsTable::field(row, lon_col)));
    }

    std::unordered_map<std::string, int32_t> route_type;
    if (const int32_t id_col = routes.column("route_id"); id_col >= 0) {
        const int32_t type_col = routes.column("route_type");
        for (const auto& row : routes.rows) {
            const std::string& id = GtfsTable::field(row, id_col);
            if (id.empty()) continue;
            // Type 3 is the default when the column is missing or its text does not parse, because
            // parse_int32_prefix then leaves type alone; a repeated route_id takes its last row.
            int32_t type = 3;
            parse_int32_prefix(GtfsTable::field(row, type_col), type);
            route_type[id] = type;
        }
    }

    std::unordered_map<std::string, std::string> trip_route;
    {
        const int32_t trip_col = trips.column("trip_id");
        const int32_t route_col = trips.column("route_id");
        if (trip_col >= 0 && route_col >= 0)
            for (const auto& row : trips.rows) {
                const std::string& id = GtfsTable::field(row, trip_col);
                // A repeated trip_id takes its last row's route.
                if (!id.empty()) trip_route[id] = GtfsTable::field(row, route_col);
            }
    }

    std::unordered_map<std::string, double> headway;
    {
        const int32_t trip_col = frequencies.column("trip_id");
        const int32_t headway_col = frequencies.column("headway_secs");
        if (trip_col >= 0 && headway_col >= 0) {
            // Sums of 32-bit headways stay exact in 64 bits.
            std::unordered_map<std::string, std::pair<int64_t, int64_t>> sums;
            for (const auto& row : frequencies.rows) {
                const std::string& id = GtfsTable::field(row, trip_col);
                int32_t h = 0;
                if (id.empty() || !parse_int32_prefix(GtfsTable::field(row, headway_col), h) || h <= 0) continue;
                // Only positive headways count; a trip's headway is the mean of its rows: 600 and
                // 1200 give 900 seconds.
                auto& [sum, count] = sums[id];
                sum += h;
                ++count;
            }
            for (const auto& [id, sc] : sums)
                headway[id] = static_cast<double>(sc.first) / static_cast<double>(sc.second);
        }
    }

    // Stop times are streamed: only the kept records of each trip are held,
    // trips in the order they first appear so every platform builds the same
    // graph.
    const std::string stop_times_path = gtfs_file_path(config.dir, "stop_times.txt");
    std::ifstream stop_times_in = open_for_reading(stop_times_path, true, "path", REQUIRED_MISSING);
    GtfsCsvReader reader(stop_times_in);
    std::vector<std::string> row;
    // A missing header is an error, but first the stream is checked so that a read failure is
    // reported through check_read.
    if (!reader.read_row(row)) {
        check_read(stop_times_in, stop_times_path);
        throw std::runtime_error("GTFS: stop_times.txt is empty");
    }
    std::unordered_map<std::string, int32_t> columns;
    index_header(row, columns);
    auto column = [&](const char* name) {
        auto it = columns.find(name);
        return it == columns.end() ? -1 : it->second;
    };
    const int32_t trip_col = column("trip_id");
    const int32_t stop_col = column("stop_id");
    const int32_t seq_col = column("stop_sequence");
    const int32_t arrival_col = column("arrival_time");
    const int32_t departure_col = column("departure_time");
    // Arrival and departure columns are optional; without them every time stays -1.
    if (trip_col < 0 || stop_col < 0 || seq_col < 0)
        throw std::runtime_error("GTFS: stop_times.txt missing trip_id / stop_id / stop_sequence");

    std::unordered_map<std::string, uint32_t> trip_slot;
    std::vector<std::string> trip_ids;
    std::vector<std::vector<GtfsStopTime>> trip_times;
    std::string last_trip;
    uint32_t last_slot = 0;
    bool have_last = false;
    while (reader.read_row(row)) {
        if (is_blank_row(row)) continue;
        const std::string& trip = GtfsTable::field(row, trip_col);
        const std::string& stop = GtfsTable::field(row, stop_col);
        if (trip.empty() || stop.empty()) continue;
        auto s = stop_index.find(stop);
        // Rows for unknown or skipped stops are dropped, so the stops on either side of them
        // become consecutive and are joined directly.
        if (s == stop_index.end()) continue;
        GtfsStopTime st;
        st.stop_index = s->second;
        // An unparseable sequence leaves stop_sequence at 0.
        parse_int32_prefix(GtfsTable::field(row, seq_col), st.stop_sequence);
        if (arrival_col >= 0 && !parse_gtfs_time(GtfsTable::field(row, arrival_col), st.arrival_s)) st.arrival_s = -1;
        if (departure_col >= 0 && !parse_gtfs_time(GtfsTable::field(row, departure_col), st.departure_s))
            st.departure_s = -1;
        // Rows of one trip are usually consecutive.
        if (!have_last || trip != last_trip) {
            // A trip whose rows are split across the file still returns to its first slot, so the
            // slot order is the order of first appearance.
            auto [it, inserted] = trip_slot.emplace(trip, static_cast<uint32_t>(trip_times.size()));
            if (inserted) {
                trip_ids.push_back(trip);
                trip_times.emplace_back();
            }
            last_trip = trip;
            last_slot = it->second;
            have_last = true;
        }
        trip_times[last_slot].push_back(st);
    }
    check_read(stop_times_in, stop_times_path);

    // The window falls back to 18 hours when NaN or not positive; it sets the rate of trips
    // without frequencies.
    const double window = std::isnan(config.window_hours) || config.window_hours <= 0.0 ? 18.0 : config.window_hours;
    std::unordered_map<uint64_t, uint32_t> arc_of;
    std::vector<GtfsArcStats> arcs;
    for (std::size_t t = 0; t < trip_times.size(); ++t) {
        std::vector<GtfsStopTime>& times = trip_times[t];
        // The stable sort keeps file order among equal sequence numbers.
        std::stable_sort(times.begin(), times.end(), [](const GtfsStopTime& a, const GtfsStopTime& b) {
            return a.stop_sequence < b.stop_sequence;
        });
        int32_t type = 3;
        if (auto tr = trip_route.find(trip_ids[t]); tr != trip_route.end())
            if (auto rt = route_type.find(tr->second); rt != route_type.end()) type = rt->second;
        const double q = vehicle_capacity(type, config.capacity_model);
        auto h = headway.find(trip_ids[t]);
        // Example: a 900 second headway gives 4 vehicles per hour, while a trip without a headway
        // in an 18 hour window counts as 1/18 of a run per hour.
        const double per_hour = h != headway.end() && h->second > 0.0 ? 3600.0 / h->second : 1.0 / window;
        for (std::size_t i = 1; i < times.size(); ++i) {
            const GtfsStopTime& a = times[i - 1];
            const GtfsStopTime& b = times[i];
            // Consecutive rows at the same stop add no self-loop.
            if (a.stop_index == b.stop_index) continue;
            // The key packs the ordered pair, so a to b and b to a are separate arcs.
            const uint64_t key = (static_cast<uint64_t>(a.stop_index) << 32) | b.stop_index;
            auto [it, inserted] = arc_of.emplace(key, static_cast<uint32_t>(arcs.size()));
            if (inserted) {
                if (arcs.size() >= std::numeric_limits<uint32_t>::max())
                    throw std::runtime_error("load_gtfs_network: too many edges for 32-bit offsets");
                arcs.push_back({a.stop_index, b.stop_index, 0.0, 0.0, 0});
            }
            GtfsArcStats& arc = arcs[it->second];
            // Example: a vehicle size of 50 at 4 per hour adds 200 to the arc's capacity.
            arc.capacity += per_hour * q;
            // Only forward times with both ends known are averaged; a negative or unknown interval
            // still counts toward capacity.
            if (a.departure_s >= 0 && b.arrival_s >= 0 && b.arrival_s >= a.departure_s) {
                arc.time_sum_s += static_cast<double>(b.arrival_s - a.departure_s);
                ++arc.timed_count;
            }
        }
    }

    ArcList list;
    list.sources.reserve(arcs.size());
    list.targets.reserve(arcs.size());
    list.weights.reserve(arcs.size());
    list.capacities.reserve(arcs.size());
    // Arcs keep their creation order, which follows trip order and, within a trip, stop order.
    for (const GtfsArcStats& a : arcs) {
        list.sources.push_back(a.source);
        list.targets.push_back(a.target);
        // An arc without any timed trip gets a weight of 120 seconds.
        list.weights.push_back(a.timed_count > 0 ? a.time_sum_s / a.timed_count : 120.0);
        list.capacities.push_back(a.capacity);
    }
    // Every kept stop is a node, including stops that no trip serves.
    const auto n = static_cast<uint32_t>(coords.size());
    return build_loaded_network(n, std::move(list), std::move(coords), "load_gtfs_network");
}

}  // namespace tovrin
