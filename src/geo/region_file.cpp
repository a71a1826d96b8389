/*
 * Writes and reads the binary region-assignment file. The layout is: a four-byte magic, a version,
 * then the node count, region count and unassigned count as 32-bit words. After those come the raw
 * region index of every node, the raw node count of every region, and a length-prefixed id and
 * label for each region. save_region_assignment writes the fields in that order after checking
 * that each size fits 32 bits. load_region_assignment reads them back in the same order through
 * Reader, which tracks the bytes still left so each announced count is checked before memory is
 * sized. After reading, the indices are recounted and must agree with both stored counts.
 */
#include "geo/region_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/file_access.h"
#include "core/graph_io.h"
#include "core/utf8_text.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the region-assignment file is written raw and assumes a little-endian host"
#endif

namespace tovrin {

namespace {

// The first four bytes of every file; loading refuses anything else before it reads the version.
constexpr char MAGIC[4] = {'T', 'V', 'R', 'A'};
// Loading accepts only this value; any other version in the file is refused.
constexpr uint32_t VERSION = 1;

// Sizes are size_t in memory but 32 bits on disk, so a larger value would wrap; writing stops with
// an error naming the field instead.
uint32_t checked_u32(std::size_t v, const char* what, const std::string& path) {
    if (v > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error(std::string("Cannot write region assignment (") + what +
                                 " does not fit in 32 bits): " + path);
    return static_cast<uint32_t>(v);
}

// Length-prefixed text: a 32-bit byte count, then the raw bytes with no terminator, which is the
// form Reader::text reads back.
void write_text(std::ostream& out, const std::string& s, const std::string& path) {
    write_u32(out, checked_u32(s.size(), "text length", path));
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Reads fields in host order (little-endian, by the guard above) and counts down the bytes left,
// so need can compare each announced size with what remains.
class Reader {
public:
    // left_ stays empty when stream_bytes_left cannot tell the length; then need checks only for
    // overflow.
    Reader(std::istream& in, const std::string& path) : in_(in), path_(path), left_(stream_bytes_left(in)) {}

    [[noreturn]] void damaged(const std::string& what) const {
        throw std::runtime_error("Invalid region assignment file (" + what + "): " + path_);
    }

    uint32_t u32() {
        uint32_t v = 0;
        raw(&v, sizeof v);
        return v;
    }

    // Refuses before allocating when fewer bytes are left than the count announces.
    void need(uint64_t count, uint64_t size) {
        // count * size must fit 64 bits before it is compared; a product that would wrap counts as
        // truncation.
        if (count > std::numeric_limits<uint64_t>::max() / size) damaged("truncated");
        // Example: a node count of 1,000,000 announces 4,000,000 bytes of int32 indices, so a file
        // with 100 bytes left fails here without allocating.
        if (left_ && count * size > *left_) damaged("truncated");
    }

    template <typename T>
    std::vector<T> array(uint32_t count) {
        need(count, sizeof(T));
        std::vector<T> v;
        // Without a known length (a pipe) memory follows the bytes delivered.
        constexpr uint32_t CHUNK = 1u << 18;
        // The vector grows by at most 2^18 elements per read and only after the previous chunk
        // arrived, so a stream that ends early fails after one chunk of extra memory.
        for (uint32_t done = 0; done < count;) {
            const uint32_t step = std::min(CHUNK, count - done);
            v.resize(static_cast<std::size_t>(done) + step);
            raw(v.data() + done, static_cast<std::size_t>(step) * sizeof(T));
            done += step;
        }
        return v;
    }

    std::string text() {
        const uint32_t len = u32();
        need(len, 1);
        std::string s;
        constexpr uint32_t CHUNK = 1u << 20;
        // Text grows by at most 1 MiB per read, for the same reason as the array chunks.
        for (uint32_t done = 0; done < len;) {
            const uint32_t step = std::min(CHUNK, len - done);
            s.resize(static_cast<std::size_t>(done) + step);
            raw(&s[done], step);
            done += step;
        }
        // Every writer of this file wrote Python text; other bytes are damage,
        // and Python could not decode them.
        if (!is_valid_utf8(s)) damaged("text is not UTF-8");
        return s;
    }

private:
    std::istream& in_;
    const std::string& path_;
    std::optional<uint64_t> left_;

    void raw(void* dst, std::size_t bytes) {
        if (!in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(bytes))) damaged("truncated");
        // Reached only after a successful read, so left_ never counts bytes that were not
        // delivered.
        if (left_) *left_ -= bytes;
    }
};

}  // namespace

void save_region_assignment(const RegionAssignment& assignment, const std::string& path) {
    if (assignment.region_node_counts.size() != assignment.regions.size())
        throw std::invalid_argument("save_region_assignment: region_node_counts has " +
                                    std::to_string(assignment.region_node_counts.size()) + " entries for " +
                                    std::to_string(assignment.regions.size()) + " regions");
    check_path(path);
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot open for writing: " + path);
    out.write(MAGIC, 4);
    write_u32(out, VERSION);
    write_u32(out, checked_u32(assignment.region_index.size(), "node count", path));
    write_u32(out, checked_u32(assignment.regions.size(), "region count", path));
    write_u32(out, assignment.unassigned_count);
    if (!assignment.region_index.empty())
        out.write(reinterpret_cast<const char*>(assignment.region_index.data()),
                  static_cast<std::streamsize>(assignment.region_index.size() * sizeof(int32_t)));
    if (!assignment.region_node_counts.empty())
        out.write(reinterpret_cast<const char*>(assignment.region_node_counts.data()),
                  static_cast<std::streamsize>(assignment.region_node_counts.size() * sizeof(uint32_t)));
    for (const RegionSpec& r : assignment.regions) {
        write_text(out, r.region_id, path);
        write_text(out, r.label, path);
    }
    finish_write(out, path);
}

RegionAssignment load_region_assignment(const std::string& path) {
    std::ifstream in = open_for_reading(path, true, "path", "Cannot open for reading: ");
    return read_checked(in, path, [&] {
        char magic[4] = {};
        // The magic is read before Reader exists, so Reader's byte count starts at the version
        // field.
        if (!in.read(magic, 4) || std::memcmp(magic, MAGIC, 4) != 0)
            throw std::runtime_error("Invalid region assignment file (bad magic): " + path);
        Reader r(in, path);
        const uint32_t version = r.u32();
        if (version != VERSION) throw std::runtime_error("Unsupported version " + std::to_string(version));

        RegionAssignment out;
        const uint32_t node_count = r.u32();
        const uint32_t region_count = r.u32();
        out.unassigned_count = r.u32();
        // Each region needs at least its two length fields: a huge count in a
        // short file fails here, before any array is sized.
        r.need(static_cast<uint64_t>(node_count) * 4 + static_cast<uint64_t>(region_count) * 12, 1);
        out.region_index = r.array<int32_t>(node_count);
        out.region_node_counts = r.array<uint32_t>(region_count);
        out.regions.reserve(region_count);
        for (uint32_t i = 0; i < region_count; ++i) {
            RegionSpec spec;
            spec.region_id = r.text();
            spec.label = r.text();
            out.regions.push_back(std::move(spec));
        }

        // The counts must describe the indices they came with.
        std::vector<uint32_t> histogram(region_count, 0);
        uint32_t unassigned = 0;
        // -1 counts as unassigned; any other negative value, or one at or above region_count, is
        // damage.
        for (const int32_t idx : out.region_index) {
            if (idx == -1)
                ++unassigned;
            else if (idx < 0 || static_cast<uint32_t>(idx) >= region_count)
                r.damaged("region index " + std::to_string(idx) + " out of range");
            else
                ++histogram[static_cast<std::size_t>(idx)];
        }
        // Vector equality compares every entry; both vectors have region_count entries here.
        if (histogram != out.region_node_counts) r.damaged("region node counts disagree with the region indices");
        if (unassigned != out.unassigned_count) r.damaged("unassigned count disagrees with the region indices");
        return out;
    });
}

}  // namespace tovrin
