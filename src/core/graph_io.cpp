/*
 * Reads and writes the raw binary graph file: a four-byte magic, a version word, a flags word,
 * then arrays of CSR offsets, targets, weights and, when the coordinate flag is set, coordinates.
 * Each array is a u64 element count followed by the elements' bytes as they lie in memory. save
 * always writes version 2. load also accepts version 1, whose targets and weights come interleaved
 * as WeightedTarget records. Loading runs inside read_checked and ends in validate_csr, so a
 * damaged file raises runtime_error before any search sees it.
 */
#include "core/graph_io.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>

#include "core/file_access.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary files are written raw and assume a little-endian host"
#endif

namespace tovrin {

namespace {

constexpr char GRAPH_MAGIC[] = "TVRL";
constexpr uint32_t GRAPH_VERSION = 2;
constexpr uint32_t FLAG_COORDS = 1;

template <typename T>
std::vector<T> read_pod_vector(std::istream& in) {
    static_assert(std::is_trivially_copyable<T>::value, "raw arrays only");
    uint64_t count = 0;
    if (!in.read(reinterpret_cast<char*>(&count), sizeof count)) throw std::runtime_error("Failed to read vector size");
    std::vector<T> v;
    if (count == 0) return v;
    // count * sizeof(T) must not wrap: for 8-byte elements, any count of 2^61 or more is rejected
    // here.
    if (count > std::numeric_limits<uint64_t>::max() / sizeof(T)) throw std::runtime_error("Failed to read vector data");
    const uint64_t bytes = count * sizeof(T);
    // stream_bytes_left is empty for a stream whose length cannot be measured, such as a pipe,
    // which then takes the chunked path below.
    const std::optional<uint64_t> left = stream_bytes_left(in);
    if (left) {
        // A damaged count must not turn into a huge allocation.
        if (bytes > *left) throw std::runtime_error("Failed to read vector data");
        v.resize(static_cast<std::size_t>(count));
        if (!in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(bytes)))
            throw std::runtime_error("Failed to read vector data");
        return v;
    }
    // Unknown length: grow in bounded chunks so memory follows the bytes
    // actually delivered, not the announced count.
    constexpr uint64_t CHUNK = (uint64_t{1} << 20) / sizeof(T) + 1;
    // CHUNK holds about 1 MiB of elements, plus one so it is never zero. A pipe announcing 10^9
    // doubles but ending after 100 bytes costs one resize to 131073 doubles before the read fails.
    uint64_t done = 0;
    while (done < count) {
        const uint64_t step = std::min<uint64_t>(CHUNK, count - done);
        v.resize(static_cast<std::size_t>(done + step));
        if (!in.read(reinterpret_cast<char*>(v.data() + done), static_cast<std::streamsize>(step * sizeof(T))))
            throw std::runtime_error("Failed to read vector data");
        done += step;
    }
    return v;
}

template <typename T>
void write_pod_vector(std::ostream& out, const std::vector<T>& v) {
    // The count is written even for an empty vector, matching the reader's early return on zero.
    write_u64(out, v.size());
    if (!v.empty())
        out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

}  // namespace

std::optional<uint64_t> stream_bytes_left(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) {
        // A position query that cannot be answered clears only failbit, so eofbit and badbit stay
        // for the caller to see.
        in.clear(in.rdstate() & ~std::ios::failbit);
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    // Any failed seek, or an end before the current position, means the length is unknown. All
    // bits are then cleared and the position restored, so the caller reads on from where it was.
    if (!in || end == std::istream::pos_type(-1) || end < here) {
        in.clear();
        in.seekg(here);
        return std::nullopt;
    }
    return static_cast<uint64_t>(end - here);
}

void read_magic(std::istream& in, const char* magic) {
    char buf[4] = {0, 0, 0, 0};
    if (!in.read(buf, 4) || std::memcmp(buf, magic, 4) != 0)
        throw std::runtime_error(std::string("Invalid magic: expected ") + std::string(magic, 4));
}

uint32_t read_u32(std::istream& in) {
    uint32_t v = 0;
    if (!in.read(reinterpret_cast<char*>(&v), sizeof v)) throw std::runtime_error("Failed to read uint32");
    return v;
}

std::vector<uint32_t> read_u32_vector(std::istream& in) { return read_pod_vector<uint32_t>(in); }
std::vector<uint16_t> read_u16_vector(std::istream& in) { return read_pod_vector<uint16_t>(in); }
std::vector<double> read_f64_vector(std::istream& in) { return read_pod_vector<double>(in); }
std::vector<WeightedTarget> read_weighted_target_vector(std::istream& in) {
    return read_pod_vector<WeightedTarget>(in);
}
std::vector<Coord> read_coord_vector(std::istream& in) { return read_pod_vector<Coord>(in); }

// Version 1 stores each arc as one WeightedTarget record; this splits them into the two parallel
// arrays that version 2 stores separately.
void read_weighted_targets(std::istream& in, std::vector<uint32_t>& targets, std::vector<double>& weights) {
    const std::vector<WeightedTarget> arcs = read_weighted_target_vector(in);
    targets.clear();
    weights.clear();
    targets.reserve(arcs.size());
    weights.reserve(arcs.size());
    for (const WeightedTarget& a : arcs) {
        targets.push_back(a.target);
        weights.push_back(a.weight);
    }
}

void write_u32(std::ostream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }
void write_u64(std::ostream& out, uint64_t v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }
void write_u32_vector(std::ostream& out, const std::vector<uint32_t>& v) { write_pod_vector(out, v); }
void write_f64_vector(std::ostream& out, const std::vector<double>& v) { write_pod_vector(out, v); }
void write_coord_vector(std::ostream& out, const std::vector<Coord>& v) { write_pod_vector(out, v); }

// The state is checked before the flush, after it and after close. An error at any stage, such as
// a full disk that shows only when buffered bytes are flushed, is therefore reported instead of
// lost.
void finish_write(std::ofstream& out, const std::string& path) {
    bool ok = static_cast<bool>(out);
    out.flush();
    ok = ok && static_cast<bool>(out);
    out.close();
    ok = ok && !out.fail();
    if (!ok) throw std::runtime_error("Failed to write file: " + path);
}

void ArrayGraph::save(const std::string& path) const {
    std::ofstream out = open_for_writing(path);
    out.write(GRAPH_MAGIC, 4);
    write_u32(out, GRAPH_VERSION);
    // The flag word tells load whether a coordinate array follows, so the array below is written
    // only under the same condition.
    write_u32(out, coords_.empty() ? 0u : FLAG_COORDS);
    write_u32_vector(out, offsets_);
    write_u32_vector(out, targets_);
    write_f64_vector(out, weights_);
    if (!coords_.empty()) write_coord_vector(out, coords_);
    finish_write(out, path);
}

ArrayGraph ArrayGraph::load(const std::string& path) {
    std::ifstream in = open_for_reading(path);
    return read_checked(in, path, [&] {
        read_magic(in, GRAPH_MAGIC);
        const uint32_t version = read_u32(in);
        if (version != 1 && version != 2)
            throw std::runtime_error("Unsupported graph version: " + std::to_string(version));
        const uint32_t flags = read_u32(in);

        std::vector<uint32_t> offsets = read_u32_vector(in);
        std::vector<uint32_t> targets;
        std::vector<double> weights;
        if (version == 2) {
            targets = read_u32_vector(in);
            weights = read_f64_vector(in);
        } else {
            read_weighted_targets(in, targets, weights);
        }
        std::vector<Coord> coords;
        if (flags & FLAG_COORDS) coords = read_coord_vector(in);

        // Every search walks these arrays unchecked, so a damaged file must stop
        // here; a NaN or negative weight would make the searches loop.
        try {
            // The message string is a temporary that lives until the call returns, so its c_str
            // stays valid throughout.
            validate_csr(offsets, targets, weights, coords, ("Invalid graph file " + path).c_str());
        } catch (const std::invalid_argument& e) {
            // Rethrown as runtime_error so a damaged file raises the same exception type as the
            // other load failures, such as a bad magic or a short read.
            throw std::runtime_error(e.what());
        }
        return ArrayGraph(std::move(offsets), std::move(targets), std::move(weights), std::move(coords));
    });
}

}  // namespace tovrin
