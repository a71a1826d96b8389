#include "core/graph_csv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/file_access.h"

namespace tovrin {

namespace {

constexpr std::size_t NOT_FOUND = std::numeric_limits<std::size_t>::max();

// Only the space character is trimmed: a tab may be part of a label.
std::string trim_spaces(const std::string& s, std::size_t begin, std::size_t end) {
    while (begin < end && s[begin] == ' ') ++begin;
    while (end > begin && s[end - 1] == ' ') --end;
    return s.substr(begin, end - begin);
}

// No quoting; consecutive delimiters give an empty field, a trailing
// delimiter gives none.
void split_fields(const std::string& line, char delim, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t stop = line.find(delim, start);
        if (stop == std::string::npos) stop = line.size();
        fields.push_back(trim_spaces(line, start, stop));
        start = stop + 1;
    }
}

bool read_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The standard text-to-double conversion (leading white space skipped, the
// longest valid prefix taken), with its usual error texts after the line, so
// that a bad weight can be found in a large file. Only a value too large for
// a double is out of range: strtod flags one below the smallest normal double
// too, yet returns it as the nearest double (subnormal, or 0).
double parse_weight(const std::string& field, uint64_t line_no) {
    const char* start = field.c_str();
    char* end = nullptr;
    errno = 0;
    const double w = std::strtod(start, &end);
    const std::string where = "from_csv: line " + std::to_string(line_no) + ": ";
    if (end == start) throw std::invalid_argument(where + "invalid stod argument");
    if (errno == ERANGE && std::fabs(w) == HUGE_VAL)
        throw std::out_of_range(where + "stod argument out of range");
    return w;
}

}  // namespace

uint32_t intern_node_label(std::unordered_map<std::string, uint32_t>& ids, const std::string& label) {
    auto it = ids.find(label);
    if (it != ids.end()) return it->second;
    if (ids.size() >= std::numeric_limits<uint32_t>::max())
        throw std::length_error("from_csv: too many distinct node labels for 32-bit node ids");
    const uint32_t id = static_cast<uint32_t>(ids.size());
    ids.emplace(label, id);
    return id;
}

ArrayGraph ArrayGraph::from_csv(const CsvConfig& config) {
    std::ifstream in = open_for_reading(config.path, false, "path", "Cannot open CSV file: ");

    std::string line;
    std::vector<std::string> fields;
    std::size_t src_pos = 0, tgt_pos = 1, w_pos = 2;
    if (config.has_header) {
        if (!read_line(in, line)) {
            // A read error (a directory, an I/O fault) is not an empty file.
            if (in.bad()) throw std::runtime_error("Failed to read CSV file: " + config.path);
            throw std::runtime_error("Empty CSV file");
        }
        split_fields(line, config.delimiter, fields);
        src_pos = tgt_pos = w_pos = NOT_FOUND;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] == config.source_col)
                src_pos = i;
            else if (fields[i] == config.target_col)
                tgt_pos = i;
            else if (fields[i] == config.weight_col)
                w_pos = i;
        }
        if (src_pos == NOT_FOUND) throw std::runtime_error("Source column not found: " + config.source_col);
        if (tgt_pos == NOT_FOUND) throw std::runtime_error("Target column not found: " + config.target_col);
        if (w_pos == NOT_FOUND) throw std::runtime_error("Weight column not found: " + config.weight_col);
    }
    const std::size_t max_pos = std::max(src_pos, std::max(tgt_pos, w_pos));

    std::unordered_map<std::string, uint32_t> ids;
    std::vector<EdgeRecord> edges;
    // Line numbers only for messages: 1-based, counting the header.
    uint64_t line_no = config.has_header ? 1 : 0;
    while (read_line(in, line)) {
        ++line_no;
        if (line.empty()) continue;
        split_fields(line, config.delimiter, fields);
        if (fields.size() <= max_pos) continue;
        EdgeRecord e;
        e.source = intern_node_label(ids, fields[src_pos]);
        e.target = intern_node_label(ids, fields[tgt_pos]);
        e.weight = parse_weight(fields[w_pos], line_no);
        // A NaN or negative weight would make every search loop or lie;
        // +inf (a closed road) is kept.
        check_weight(e.weight, ("from_csv: line " + std::to_string(line_no)).c_str());
        // Offsets are 32-bit, so the arc count must stay below 2^32.
        if (edges.size() + (config.bidirectional ? 2 : 1) > std::numeric_limits<uint32_t>::max())
            throw std::length_error("from_csv: too many edges for 32-bit offsets");
        edges.push_back(e);
        if (config.bidirectional) {
            std::swap(e.source, e.target);
            edges.push_back(std::move(e));
        }
    }
    if (in.bad()) throw std::runtime_error("Failed to read CSV file: " + config.path);
    return ArrayGraph(static_cast<uint32_t>(ids.size()), std::move(edges));
}

ArrayGraph ArrayGraph::from_csv(const std::string& path, const std::string& source_col,
                                const std::string& target_col, const std::string& weight_col) {
    CsvConfig config;
    config.path = path;
    config.source_col = source_col;
    config.target_col = target_col;
    config.weight_col = weight_col;
    return from_csv(config);
}

}  // namespace tovrin
