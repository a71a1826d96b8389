#include "loaders/pbf_strings.h"

#include <osmium/io/detail/pbf.hpp>
#include <osmium/io/detail/protobuf_tags.hpp>
#include <protozero/exception.hpp>
#include <protozero/pbf_message.hpp>
#include <protozero/varint.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tovrin {

namespace {

namespace FileFormat = osmium::io::detail::FileFormat;
using osmium::io::detail::max_blob_header_size;
using osmium::io::detail::max_uncompressed_blob_size;
namespace OSMFormat = osmium::io::detail::OSMFormat;

// What the scan cannot follow; the file's own reader will say what is wrong.
struct Unfollowable {};

// Bytes inflated beyond those asked for, so that walking a block's fields a
// few bytes at a time does not call zlib for every field.
constexpr std::size_t kInflateAhead = 4096;

// The bytes of one data block, inflated only as far as they are asked for.
class BlockBytes {
public:
    explicit BlockBytes(std::string_view raw) : data_(raw) {}

    BlockBytes(std::string_view compressed, std::size_t raw_size) : raw_size_(raw_size), zlib_(true) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream_.avail_in = static_cast<uInt>(compressed.size());
        if (inflateInit(&stream_) != Z_OK) throw Unfollowable{};
    }

    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;

    ~BlockBytes() {
        if (zlib_) inflateEnd(&stream_);
    }

    // The first `n` bytes of the block, or all of them when it is shorter. A
    // damaged stream ends the block where it breaks.
    std::string_view first(std::size_t n) {
        if (!zlib_) return data_.substr(0, std::min(n, data_.size()));
        n = std::min(n, raw_size_);
        while (filled_ < n && !ended_) {
            out_.resize(std::min(raw_size_, std::max(n, filled_ + kInflateAhead)));
            stream_.next_out = reinterpret_cast<Bytef*>(&out_[filled_]);
            stream_.avail_out = static_cast<uInt>(out_.size() - filled_);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            filled_ = out_.size() - stream_.avail_out;
            if (status != Z_OK) ended_ = true;
        }
        return std::string_view(out_.data(), std::min(n, filled_));
    }

private:
    std::string_view data_;
    std::size_t raw_size_ = 0;
    bool zlib_ = false;
    z_stream stream_{};
    std::string out_;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

bool holds_nul(std::string_view string_table) {
    protozero::pbf_message<OSMFormat::StringTable> strings{string_table.data(), string_table.size()};
    while (strings.next(OSMFormat::StringTable::repeated_bytes_s, protozero::pbf_wire_type::length_delimited)) {
        const protozero::data_view s = strings.get_view();
        if (std::memchr(s.data(), 0, s.size()) != nullptr) return true;
    }
    return false;
}

// Walks the block's fields up to its string table (field 1), which writers
// put first: usually only that much of the block is ever inflated.
bool string_table_holds_nul(BlockBytes& block) {
    std::size_t at = 0;
    for (;;) {
        // A field's key and length are two varints of at most 10 bytes each.
        const std::string_view head = block.first(at + 20);
        if (head.size() <= at) return false;  // the block ends without a string table
        const char* p = head.data() + at;
        const char* const end = head.data() + head.size();
        const uint64_t key = protozero::decode_varint(&p, end);
        uint64_t length = 0;
        switch (key & 7U) {
            case 0: protozero::skip_varint(&p, end); break;
            case 1: length = 8; break;
            case 2: length = protozero::decode_varint(&p, end); break;
            case 5: length = 4; break;
            default: throw Unfollowable{};
        }
        if (length > max_uncompressed_blob_size) throw Unfollowable{};
        const std::size_t start = static_cast<std::size_t>(p - head.data());
        const std::size_t stop = start + static_cast<std::size_t>(length);
        if (key >> 3U == 1 && (key & 7U) == 2) {
            const std::string_view block_start = block.first(stop);
            if (block_start.size() < stop) throw Unfollowable{};
            return holds_nul(block_start.substr(start));
        }
        at = stop;
    }
}

bool blob_holds_nul_string(const std::string& blob) {
    protozero::pbf_message<FileFormat::Blob> message{blob};
    int32_t raw_size = 0;
    protozero::data_view zlib_data;
    while (message.next()) {
        switch (message.tag_and_type()) {
            case protozero::tag_and_type(FileFormat::Blob::optional_bytes_raw,
                                         protozero::pbf_wire_type::length_delimited): {
                const protozero::data_view raw = message.get_view();
                BlockBytes block{std::string_view(raw.data(), raw.size())};
                return string_table_holds_nul(block);
            }
            case protozero::tag_and_type(FileFormat::Blob::optional_int32_raw_size, protozero::pbf_wire_type::varint):
                raw_size = message.get_int32();
                break;
            case protozero::tag_and_type(FileFormat::Blob::optional_bytes_zlib_data,
                                         protozero::pbf_wire_type::length_delimited):
                zlib_data = message.get_view();
                break;
            default:
                throw Unfollowable{};  // lzma, lz4, zstd: not followed here
        }
    }
    if (zlib_data.empty() || raw_size <= 0 || static_cast<uint64_t>(raw_size) > max_uncompressed_blob_size)
        throw Unfollowable{};
    BlockBytes block{std::string_view(zlib_data.data(), zlib_data.size()), static_cast<std::size_t>(raw_size)};
    return string_table_holds_nul(block);
}

// Reads exactly `size` bytes into `out`; false when the file ends first.
bool read_exactly(std::ifstream& in, std::string& out, std::size_t size) {
    out.resize(size);
    in.read(out.data(), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

std::optional<uint64_t> pbf_block_with_nul_string(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const uint64_t file_size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string header, blob;
    uint64_t offset = 0;
    try {
        // The first blob is the file header, which has no string table.
        for (bool first = true;; first = false) {
            const uint64_t blob_offset = offset;
            // Sizes are checked against the bytes left before anything is
            // allocated for them.
            if (file_size - offset < 4) return std::nullopt;
            if (!read_exactly(in, header, 4)) return std::nullopt;
            const auto* b = reinterpret_cast<const unsigned char*>(header.data());
            const uint32_t header_size = (uint32_t{b[0]} << 24U) | (uint32_t{b[1]} << 16U) |
                                         (uint32_t{b[2]} << 8U) | uint32_t{b[3]};
            if (header_size > static_cast<uint32_t>(max_blob_header_size) || header_size > file_size - offset - 4)
                return std::nullopt;
            if (!read_exactly(in, header, header_size)) return std::nullopt;
            int32_t data_size = 0;
            protozero::pbf_message<FileFormat::BlobHeader> fields{header};
            while (fields.next(FileFormat::BlobHeader::required_int32_datasize, protozero::pbf_wire_type::varint))
                data_size = fields.get_int32();
            if (data_size <= 0 || static_cast<uint64_t>(data_size) > max_uncompressed_blob_size ||
                static_cast<uint64_t>(data_size) > file_size - offset - 4 - header_size)
                return std::nullopt;
            if (!read_exactly(in, blob, static_cast<std::size_t>(data_size))) return std::nullopt;
            offset += 4 + uint64_t{header_size} + static_cast<uint64_t>(data_size);
            if (!first && blob_holds_nul_string(blob)) return blob_offset;
        }
    } catch (const Unfollowable&) {
    } catch (const protozero::exception&) {
    }
    return std::nullopt;
}

}  // namespace tovrin
