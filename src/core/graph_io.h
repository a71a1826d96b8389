#pragma once
// The library's binary array encoding (a u64 element count, then the raw
// little-endian elements), shared by the graph file and the hierarchy file.
// Readers trust nothing: a count is checked against the bytes left in the
// stream before anything is allocated.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/array_graph.h"

namespace tovrin {

// One arc of the older files: target, 4 ignored bytes, weight.
struct WeightedTarget {
    uint32_t target = 0;
    uint32_t padding = 0;
    double weight = 0.0;
};
static_assert(sizeof(WeightedTarget) == 16, "arc records are 16 bytes on disk");
static_assert(sizeof(Coord) == 16, "coordinates are two f64 on disk");

// Bytes between the read position and the end of the stream; empty when the
// stream cannot seek (a pipe), in which case readers grow arrays in chunks.
std::optional<uint64_t> stream_bytes_left(std::istream& in);

// Reads 4 bytes and compares them with `magic`; throws
// "Invalid magic: expected " + magic.
void read_magic(std::istream& in, const char* magic);
// Throws "Failed to read uint32".
uint32_t read_u32(std::istream& in);

// Each throws "Failed to read vector size" when the count is cut off and
// "Failed to read vector data" when the stream holds fewer elements than the
// count announces (checked before allocating).
std::vector<uint32_t> read_u32_vector(std::istream& in);
std::vector<uint16_t> read_u16_vector(std::istream& in);
std::vector<double> read_f64_vector(std::istream& in);
std::vector<WeightedTarget> read_weighted_target_vector(std::istream& in);
std::vector<Coord> read_coord_vector(std::istream& in);
// Reads one vector of older-format arc records into the two arrays the
// current format keeps apart.
void read_weighted_targets(std::istream& in, std::vector<uint32_t>& targets, std::vector<double>& weights);

void write_u32(std::ostream& out, uint32_t v);
void write_u64(std::ostream& out, uint64_t v);
void write_u32_vector(std::ostream& out, const std::vector<uint32_t>& v);
void write_f64_vector(std::ostream& out, const std::vector<double>& v);
void write_coord_vector(std::ostream& out, const std::vector<Coord>& v);

// Flushes and closes `out`; throws std::runtime_error
// "Failed to write file: " + path when any write, the flush or the close
// failed (a full disk must not look like success).
void finish_write(std::ofstream& out, const std::string& path);

}  // namespace tovrin
