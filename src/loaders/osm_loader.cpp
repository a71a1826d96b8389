#include "loaders/osm_loader.h"

#include <osmium/handler.hpp>
#include <osmium/handler/node_locations_for_ways.hpp>
#include <osmium/index/index.hpp>
#include <osmium/index/map/dummy.hpp>
#include <osmium/index/map/flex_mem.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/osm/way.hpp>
#include <osmium/thread/pool.hpp>
#include <osmium/visitor.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/constants.h"
#include "core/csr_builder.h"
#include "core/file_access.h"
#include "core/geodesy.h"
#include "loaders/pbf_strings.h"

namespace tovrin {

namespace {

// The tags an arc keeps, in ascending byte order: the metadata's keys are the
// present ones in this order, so no sort is needed.
constexpr std::array<const char*, 8> kKeptKeys = {"bridge", "highway", "lanes",   "maxspeed",
                                                  "name",   "ref",     "surface", "tunnel"};
constexpr std::size_t kHighwayKey = 1;
constexpr uint32_t kAbsent = INVALID_ID;

// One node index must stay free for INVALID_ID and offsets need node count + 1
// entries, so at most 2^32 - 1 nodes; arcs are counted by 32-bit offsets.
constexpr uint64_t kMaxNodes = std::numeric_limits<uint32_t>::max() - 1ULL;
constexpr uint64_t kMaxArcs = std::numeric_limits<uint32_t>::max();

// The loader's own failures, already worded; they leave the read unchanged.
class RoadGraphError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The keys a way's tags are read for: the kept ones by their place in
// kKeptKeys, then the two that decide the direction. WayTagValues holds their
// values by the same places.
constexpr std::size_t kOnewayTag = kKeptKeys.size();
constexpr std::size_t kJunctionTag = kKeptKeys.size() + 1;
constexpr std::size_t kReadKeyCount = kKeptKeys.size() + 2;
using WayTagValues = std::array<const char*, kReadKeyCount>;

constexpr std::array<std::string_view, kReadKeyCount> kReadKeys = [] {
    std::array<std::string_view, kReadKeyCount> keys{};
    for (std::size_t k = 0; k < kKeptKeys.size(); ++k) keys[k] = kKeptKeys[k];
    keys[kOnewayTag] = "oneway";
    keys[kJunctionTag] = "junction";
    return keys;
}();

// The ten keys start with ten different bytes, so the first byte of a key
// and one comparison tell whether it is read: every way's every tag passes here.
constexpr uint8_t kNotRead = 0xFF;
constexpr std::array<uint8_t, 256> kReadKeyByFirstByte = [] {
    std::array<uint8_t, 256> slots{};
    for (auto& slot : slots) slot = kNotRead;
    for (std::size_t k = 0; k < kReadKeyCount; ++k)
        slots[static_cast<unsigned char>(kReadKeys[k][0])] = static_cast<uint8_t>(k);
    return slots;
}();

constexpr bool read_keys_start_apart() {
    std::size_t used = 0;
    for (const uint8_t slot : kReadKeyByFirstByte) used += slot != kNotRead;
    return used == kReadKeyCount;
}
static_assert(read_keys_start_apart(), "each read key needs a first byte of its own");

// libosmium stores a tag list as key and value C strings back to back, and
// its lookups step from string to string until they land exactly on the
// list's end. A NUL byte inside a string of a damaged file leaves one string
// unpaired, and such a step jumps past the end into other memory. This reads
// the list within its byte size instead: false when the strings do not pair
// up to its end. The first tag of a key counts, as in libosmium. (A PBF
// file's string tables are searched for NUL bytes as well; this still guards
// what comes through a pipe, which can be read only once.)
bool read_way_tags(const osmium::TagList& list, WayTagValues& values) {
    values.fill(nullptr);
    const char* p = reinterpret_cast<const char*>(list.data()) + sizeof(osmium::TagList);
    const char* const end = reinterpret_cast<const char*>(list.data()) + list.byte_size();
    while (p < end) {
        const auto* key_end = static_cast<const char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
        if (key_end == nullptr || key_end + 1 == end) return false;
        const char* value = key_end + 1;
        const auto* value_end = static_cast<const char*>(std::memchr(value, 0, static_cast<std::size_t>(end - value)));
        if (value_end == nullptr) return false;
        const uint8_t slot = kReadKeyByFirstByte[static_cast<unsigned char>(*p)];
        if (slot != kNotRead && values[slot] == nullptr &&
            std::string_view(p, static_cast<std::size_t>(key_end - p)) == kReadKeys[slot])
            values[slot] = value;
        p = value_end + 1;
    }
    return true;
}

bool is_oneway_value(const char* v) {
    return std::strcmp(v, "yes") == 0 || std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0;
}

bool is_motorway(const char* highway) {
    return std::strcmp(highway, "motorway") == 0 || std::strcmp(highway, "motorway_link") == 0;
}

bool is_roundabout(const char* junction) {
    return junction != nullptr && (std::strcmp(junction, "roundabout") == 0 || std::strcmp(junction, "circular") == 0);
}

enum class Travel { both_ways, forward, backward };

// A way runs one way when its "oneway" tag says yes, 1 or true, or -1 for
// against the drawing direction (a motorway so tagged runs one way all the
// same), when it is a motorway, or when it is a roundabout not tagged
// oneway=no. Any other oneway value is two-way.
Travel travel_of(const char* highway, const char* oneway, const char* junction) {
    const auto oneway_is = [oneway](const char* text) { return oneway != nullptr && std::strcmp(oneway, text) == 0; };
    if (oneway_is("-1")) return Travel::backward;
    if ((oneway != nullptr && is_oneway_value(oneway)) || is_motorway(highway)) return Travel::forward;
    if (is_roundabout(junction) && !oneway_is("no")) return Travel::forward;
    return Travel::both_ways;
}

// Tag values of the loaded ways, each distinct value stored once per key; a
// way holds one index per key. Every segment (and its reverse arc) refers to
// its way, so a way's tags exist once however long it is.
class WayTagStore {
public:
    uint32_t add_way(const WayTagValues& tags) {
        std::array<uint32_t, kKeptKeys.size()> ids;
        for (std::size_t k = 0; k < kKeptKeys.size(); ++k) {
            const char* value = tags[k];
            ids[k] = value == nullptr ? kAbsent : intern(k, value);
            if (value != nullptr) present_[k] = true;
        }
        ways_.push_back(ids);
        return static_cast<uint32_t>(ways_.size() - 1);
    }

    // Columns for arcs given by their way, in the order given.
    EdgeMetadata columns_for(const std::vector<uint32_t>& arc_way) const {
        EdgeMetadata meta;
        for (std::size_t k = 0; k < kKeptKeys.size(); ++k) {
            if (!present_[k]) continue;
            meta.keys.emplace_back(kKeptKeys[k]);
            std::vector<std::string> column;
            column.reserve(arc_way.size());
            for (const uint32_t way : arc_way) {
                const uint32_t id = ways_[way][k];
                if (id == kAbsent)
                    column.emplace_back();
                else
                    column.emplace_back(*values_[k][id]);
            }
            meta.columns.push_back(std::move(column));
        }
        return meta;
    }

private:
    uint32_t intern(std::size_t k, const char* value) {
        auto [it, inserted] = ids_[k].try_emplace(value, static_cast<uint32_t>(values_[k].size()));
        // Keys of a node-based map never move, so pointing at them is safe.
        if (inserted) values_[k].push_back(&it->first);
        return it->second;
    }

    std::array<std::unordered_map<std::string, uint32_t>, kKeptKeys.size()> ids_;
    std::array<std::vector<const std::string*>, kKeptKeys.size()> values_;
    std::vector<std::array<uint32_t, kKeptKeys.size()>> ways_;
    std::array<bool, kKeptKeys.size()> present_{};
};

// Collects the arcs of the road ways in file order. Node indices are given
// on first sight (segment order along a way, ways in file order), which is
// dense and the same for every run and platform.
class RoadGraphHandler : public osmium::handler::Handler {
public:
    RoadGraphHandler(const OSMConfig& config, const char* who, bool keep_tags)
        : speeds_(&config.speed_profile), bidirectional_(config.bidirectional), who_(who), keep_tags_(keep_tags) {}

    void way(const osmium::Way& way) {
        if (!read_way_tags(way.tags(), tags_of_way_))
            throw std::runtime_error("the tags of way " + std::to_string(way.id()) +
                                     " are damaged: a key or value holds a NUL byte");
        const char* highway = tags_of_way_[kHighwayKey];
        if (highway == nullptr) return;
        const auto speed_it = speeds_->find(highway);
        if (speed_it == speeds_->end()) return;
        const double speed_kmh = speed_it->second;
        const Travel travel = travel_of(highway, tags_of_way_[kOnewayTag], tags_of_way_[kJunctionTag]);
        const bool forward = travel != Travel::backward;
        const bool backward = travel == Travel::backward || (travel == Travel::both_ways && bidirectional_);

        const osmium::WayNodeList& nodes = way.nodes();
        if (nodes.size() < 2) return;
        uint32_t way_slot = kAbsent;
        uint32_t carried = kAbsent;  // index of the current pair's first node when the last pair was kept
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
            const osmium::NodeRef& a = nodes[i];
            const osmium::NodeRef& b = nodes[i + 1];
            if (!a.location().valid() || !b.location().valid()) {
                carried = kAbsent;
                continue;
            }
            const uint32_t from = carried != kAbsent ? carried : number(a);
            const uint32_t to = number(b);
            carried = to;
            const double length_m = haversine_m(coords[from], coords[to]);
            // Speed 0 closes the road: +inf even for a zero-length segment,
            // where the division would give NaN.
            const double weight = speed_kmh == 0.0 ? INF : length_m / (speed_kmh / 3.6);
            if (keep_tags_ && way_slot == kAbsent) way_slot = tags_.add_way(tags_of_way_);
            if (forward) add_arc(from, to, weight, way_slot);
            if (backward) add_arc(to, from, weight, way_slot);
        }
    }

    std::vector<uint32_t> sources;
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<uint32_t> arc_way;  // with tags only: the way of every arc
    std::vector<Coord> coords;      // by node index

    const WayTagStore& way_tags() const { return tags_; }

private:
    uint32_t number(const osmium::NodeRef& ref) {
        const auto [it, inserted] = index_of_.try_emplace(ref.ref(), static_cast<uint32_t>(coords.size()));
        if (inserted) {
            if (coords.size() >= kMaxNodes) {
                index_of_.erase(it);
                throw RoadGraphError(std::string(who_) + ": the road network has more than " +
                                     std::to_string(kMaxNodes) + " nodes, beyond 32-bit node ids");
            }
            const osmium::Location loc = ref.location();
            coords.emplace_back(loc.lat_without_check(), loc.lon_without_check());
        }
        return it->second;
    }

    void add_arc(uint32_t from, uint32_t to, double weight, uint32_t way_slot) {
        if (sources.size() >= kMaxArcs)
            throw RoadGraphError(std::string(who_) + ": the road network has more than " +
                                 std::to_string(kMaxArcs) + " arcs, beyond 32-bit offsets");
        sources.push_back(from);
        targets.push_back(to);
        weights.push_back(weight);
        if (keep_tags_) arc_way.push_back(way_slot);
    }

    const SpeedTable* speeds_;
    bool bidirectional_;
    const char* who_;
    bool keep_tags_;
    std::unordered_map<osmium::object_id_type, uint32_t> index_of_;
    WayTagValues tags_of_way_{};
    WayTagStore tags_;
};

// NaN or negative speeds would give weights that make searches loop.
void check_speeds(const SpeedTable& speeds, const char* who) {
    std::vector<const SpeedTable::value_type*> bad;
    for (const auto& entry : speeds)
        if (std::isnan(entry.second) || entry.second < 0.0) bad.push_back(&entry);
    if (bad.empty()) return;
    // Name the same class whatever the map's iteration order.
    const auto* first = *std::min_element(bad.begin(), bad.end(), [](const auto* x, const auto* y) {
        return x->first < y->first;
    });
    throw std::invalid_argument(std::string(who) + ": speed of highway class '" + first->first +
                                "' must be a number of at least 0 km/h, got " + std::to_string(first->second));
}

// libosmium hands names starting with "http:", "https:", "ftp:" or "file:" to
// curl; a path argument must only ever name a local file.
std::string local_file_name(const std::string& path) {
    const std::string scheme = path.substr(0, path.find(':'));
    if (path.find(':') != std::string::npos &&
        (scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "file"))
        return "./" + path;
    return path;
}

void read_roads(const OSMConfig& config, const char* who, RoadGraphHandler& handler) {
    using LocationIndex = osmium::index::map::FlexMem<osmium::unsigned_object_id_type, osmium::Location>;
    using NoLocations = osmium::index::map::Dummy<osmium::unsigned_object_id_type, osmium::Location>;

    osmium::io::File file{local_file_name(config.pbf_path)};
    // libosmium's own message would speak of stdin for an empty name.
    if (file.format() == osmium::io::file_format::unknown)
        throw RoadGraphError(std::string(who) + ": cannot tell the OSM file format from the name '" +
                             config.pbf_path + "' (.osm.pbf, .osm, .o5m or .opl, optionally .gz or .bz2)");
    // libosmium's stock pool lives for the whole process; its threads do not
    // survive fork(), so a load in a forked child would wait for them forever.
    // A pool of our own lives exactly as long as this read; declared before
    // the reader, it outlives the work the reader queues on it.
    osmium::thread::Pool pool;
    // Only PBF strings carry their length, so only they can hold a NUL byte.
    // Their search runs on the pool while the reader decodes the file; when it
    // finds one, that damage is the load's failure, whatever else the read
    // ran into.
    std::future<std::optional<uint64_t>> nul_string;
    if (file.format() == osmium::io::file_format::pbf)
        nul_string = pool.submit([path = file.filename()] { return pbf_block_with_nul_string(path); });
    const auto fail_on_nul_string = [&nul_string] {
        if (!nul_string.valid()) return;
        if (const std::optional<uint64_t> at = nul_string.get())
            throw std::runtime_error("the data block at byte " + std::to_string(*at) +
                                     " is damaged: a string of its string table holds a NUL byte");
    };
    try {
        osmium::io::Reader reader{file, pool, osmium::io::read_meta::no};
        LocationIndex locations;
        NoLocations no_locations;
        osmium::handler::NodeLocationsForWays<LocationIndex, NoLocations> location_handler{locations, no_locations};
        osmium::apply(reader, location_handler, handler);
        reader.close();
    } catch (...) {
        fail_on_nul_string();
        throw;
    }
    fail_on_nul_string();
}

// Every failure of reading leaves as std::runtime_error naming the file and
// keeping libosmium's words. It reports open and read failures as
// std::system_error, some without the file's name ("Read failed: Is a
// directory"), and damaged data partly as other standard exceptions (a bad
// coordinate is a std::range_error) that would reach Python as ValueError.
// The missing-node message stays word for word: callers match it.
void read_roads_checked(const OSMConfig& config, const char* who, RoadGraphHandler& handler) {
    const auto failed = [&](const std::string& why) {
        return std::runtime_error(std::string(who) + ": cannot read OSM file '" + config.pbf_path + "': " + why);
    };
    // libosmium would read a device (a name ending in ".opl" that leads to
    // /dev/zero) until memory runs out.
    if (const char* why = input_path_problem(config.pbf_path)) throw failed(why);
    try {
        read_roads(config, who, handler);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const RoadGraphError&) {
        throw;
    } catch (const osmium::not_found&) {
        throw;
    } catch (const std::system_error& e) {
        throw failed(e.code().message());
    } catch (const std::exception& e) {
        throw failed(e.what());
    }
}

ArrayGraph build_graph(RoadGraphHandler& h, const char* who, std::vector<uint32_t>* csr_arc_way) {
    const auto n = static_cast<uint32_t>(h.coords.size());
    CsrLayout layout = csr_layout(n, h.sources, who);
    h.sources = {};
    std::vector<uint32_t> targets = scatter_to_csr(layout, std::move(h.targets));
    std::vector<double> weights = scatter_to_csr(layout, std::move(h.weights));
    if (csr_arc_way != nullptr) *csr_arc_way = scatter_to_csr(layout, std::move(h.arc_way));
    return ArrayGraph(std::move(layout.offsets), std::move(targets), std::move(weights), std::move(h.coords));
}

}  // namespace

ArrayGraph load_osm_graph(const OSMConfig& config) {
    const char* who = "load_osm_graph";
    check_speeds(config.speed_profile, who);
    check_path(config.pbf_path, "pbf_path");
    RoadGraphHandler handler(config, who, false);
    read_roads_checked(config, who, handler);
    return build_graph(handler, who, nullptr);
}

std::pair<ArrayGraph, EdgeMetadata> load_osm_graph_with_metadata(const OSMConfig& config) {
    const char* who = "load_osm_graph_with_metadata";
    check_speeds(config.speed_profile, who);
    check_path(config.pbf_path, "pbf_path");
    RoadGraphHandler handler(config, who, true);
    read_roads_checked(config, who, handler);
    std::vector<uint32_t> csr_arc_way;
    ArrayGraph graph = build_graph(handler, who, &csr_arc_way);
    EdgeMetadata meta = handler.way_tags().columns_for(csr_arc_way);
    return {std::move(graph), std::move(meta)};
}

}  // namespace tovrin
