/*
 * Loads a router topology from whitespace-separated text files in two passes, plus an optional
 * third. The nodes pass gives each node name a dense id through intern_node_label and records
 * nodes whose addresses are all placeholders. The links pass interns each link's N-prefixed
 * members, skips dropped and repeated ones, and emits arcs both ways, either as a clique or as a
 * star. The optional geo pass attaches latitude and longitude to names already in the index. All
 * three passes share one name index, so the node count covers every name interned by the first
 * two; arcs all weigh 1.0, and build_loaded_network assembles the result.
 */
#include "loaders/caida_itdk.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/file_access.h"
#include "core/graph_csv.h"
#include "core/number_text.h"

namespace tovrin {

namespace {

// The six ASCII whitespace characters, tested without locale lookups.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Splits on runs of blanks, so no empty token is ever produced; the caller's vector is reused to
// avoid reallocating per line.
void split_tokens(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
}

// Returns the text before the first colon, or the whole token when there is none, since substr
// with npos takes everything.
std::string_view split_at_colon(std::string_view token) { return token.substr(0, token.find(':')); }

// Calls body(line) for every line that is neither empty nor a comment.
template <typename Body>
void for_each_data_line(std::istream& in, const std::string& path, Body&& body) {
    std::string line;
    while (std::getline(in, line)) {
        // Only a '#' in the first column marks a comment; a line with blanks before '#' is still
        // tokenised.
        if (line.empty() || line[0] == '#') continue;
        body(std::string_view(line));
    }
    check_read(in, path);
}

// Above this size a link's node list is deduplicated through a set; short
// lists (nearly all of them) are scanned.
constexpr std::size_t LINEAR_DEDUP_LIMIT = 16;

}  // namespace

bool is_placeholder_address(const std::string& address) {
    if (address.empty()) return false;
    auto is_f = [](char c) { return c == 'f' || c == 'F'; };
    if (address.size() >= 2 && is_f(address[0]) && is_f(address[1])) return true;
    const std::string_view first(address.data(), std::min(address.find('.'), address.size()));
    if (first.empty()) return false;
    uint64_t value = 0;
    for (char c : first) {
        if (c < '0' || c > '9') return false;
        // Accumulation stops once the value reaches 1000, which avoids overflow on long digit runs
        // while the value still stays at or above 224.
        if (value < 1000) value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value == 0 || value >= 224;
}

LoadedNetwork load_caida_itdk(const ItdkConfig& config) {
    check_member(config.expansion, "load_caida_itdk");
    std::ifstream nodes_in = open_for_reading(config.nodes_path, true, "path", "Cannot open CAIDA ITDK .nodes file: ");
    std::ifstream links_in = open_for_reading(config.links_path, true, "path", "Cannot open CAIDA ITDK .links file: ");

    std::unordered_map<std::string, uint32_t> index;
    std::unordered_set<uint32_t> dropped;
    std::vector<std::string_view> tokens;
    std::string name;
    for_each_data_line(nodes_in, config.nodes_path, [&](std::string_view line) {
        split_tokens(line, tokens);
        // Tokens are the keyword, then the node name with a trailing colon, then addresses; the
        // name is taken before the colon.
        if (tokens.size() < 2 || tokens[0] != "node") return;
        name.assign(split_at_colon(tokens[1]));
        if (name.empty()) return;
        const uint32_t node = intern_node_label(index, name);
        // A node line without any address is never dropped, even with dropping enabled.
        if (!config.drop_placeholder_nodes || tokens.size() < 3) return;
        for (std::size_t i = 2; i < tokens.size(); ++i)
            if (!is_placeholder_address(std::string(tokens[i]))) return;
        // A dropped node keeps its id in the index, so it still counts as a node; its link
        // memberships are skipped below.
        dropped.insert(node);
    });

    const bool star = config.expansion == ItdkLinkExpansion::STAR;
    ArcList arcs;
    std::vector<uint32_t> members;
    std::unordered_set<uint32_t> seen;
    for_each_data_line(links_in, config.links_path, [&](std::string_view line) {
        split_tokens(line, tokens);
        if (tokens.size() < 2 || tokens[0] != "link") return;
        members.clear();
        seen.clear();
        // Token 1 is the link's own label and is skipped; only the parts from token 2 on that
        // begin with 'N' are members.
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            const std::string_view part = split_at_colon(tokens[i]);
            if (part.empty() || part[0] != 'N') continue;
            name.assign(part);
            const uint32_t node = intern_node_label(index, name);
            if (dropped.count(node)) continue;
            // Duplicates are found by a linear scan while fewer than 16 members are collected, and
            // through the set after that.
            const bool duplicate = members.size() < LINEAR_DEDUP_LIMIT
                                       ? std::find(members.begin(), members.end(), node) != members.end()
                                       : seen.count(node) > 0;
            if (duplicate) continue;
            members.push_back(node);
            if (members.size() == LINEAR_DEDUP_LIMIT)
                seen.insert(members.begin(), members.end());
            else if (members.size() > LINEAR_DEDUP_LIMIT)
                seen.insert(node);
        }
        const uint64_t k = members.size();
        if (k < 2) return;
        // A clique of k nodes makes k(k-1) arcs: check before allocating them.
        const uint64_t added = star ? 2 * (k - 1) : k * (k - 1);
        // The check runs before any arc is appended, so the arc list never grows past the 32-bit
        // limit.
        if (arcs.sources.size() + added > std::numeric_limits<uint32_t>::max())
            throw std::runtime_error("load_caida_itdk: too many edges for 32-bit offsets");
        auto add_pair = [&](uint32_t a, uint32_t b) {
            arcs.sources.push_back(a);
            arcs.targets.push_back(b);
            arcs.sources.push_back(b);
            arcs.targets.push_back(a);
        };
        if (star) {
            // The star's hub is the first distinct member in line order.
            for (std::size_t j = 1; j < members.size(); ++j) add_pair(members[0], members[j]);
        } else {
            for (std::size_t i = 0; i < members.size(); ++i)
                for (std::size_t j = i + 1; j < members.size(); ++j) add_pair(members[i], members[j]);
        }
    });
    arcs.weights.assign(arcs.sources.size(), 1.0);
    // n includes dropped nodes and names that first appeared in a link line.
    const auto n = static_cast<uint32_t>(index.size());

    std::vector<Coord> coords;
    if (!config.nodes_geo_path.empty()) {
        // The locations are optional: without the file the graph has no coordinates.
        std::optional<std::ifstream> geo_in =
            open_optional_for_reading(config.nodes_geo_path, "path", "Cannot open CAIDA ITDK .nodes.geo file: ");
        std::vector<Coord> found(n);
        bool any = false;
        std::vector<std::string_view> fields;
        // If the optional file cannot be opened, geo_in stays empty and the graph gets no
        // coordinates.
        if (geo_in)
            for_each_data_line(*geo_in, config.nodes_geo_path, [&](std::string_view line) {
                const std::size_t colon = line.find(':');
                if (colon == std::string_view::npos) return;
                split_tokens(line.substr(0, colon), tokens);
                // Only the first colon splits the line; token 1 before it must be a node name
                // starting with 'N'.
                if (tokens.size() < 2 || tokens[1].empty() || tokens[1][0] != 'N') return;
                // Unknown names are ignored, so this pass never adds nodes.
                auto it = index.find(std::string(tokens[1]));
                if (it == index.end()) return;
                std::string_view rest = line.substr(colon + 1);
                if (!rest.empty() && rest[0] == '\t') rest.remove_prefix(1);
                fields.clear();
                // Splits on single tabs and keeps empty fields, so field positions stay fixed when
                // a value is missing.
                for (std::size_t start = 0;;) {
                    const std::size_t tab = rest.find('\t', start);
                    fields.push_back(rest.substr(start, tab == std::string_view::npos ? tab : tab - start));
                    if (tab == std::string_view::npos) break;
                    start = tab + 1;
                }
                if (fields.size() < 6 || fields[4].empty() || fields[5].empty()) return;
                double lat = 0.0, lon = 0.0;
                // A field counts only if parse_double_prefix read at least one character from its
                // start; later lines for the same node overwrite earlier ones.
                if (parse_double_prefix(fields[4], lat) == 0 || parse_double_prefix(fields[5], lon) == 0) return;
                found[it->second] = Coord(lat, lon);
                any = true;
            });
        // Coordinates are attached only if at least one line gave a location; nodes without one
        // then keep a default Coord.
        if (any) coords = std::move(found);
    }
    return build_loaded_network(n, std::move(arcs), std::move(coords), "load_caida_itdk");
}

}  // namespace tovrin
