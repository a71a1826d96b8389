#pragma once
// libosmium copies each string of a PBF block's string table into its tag
// lists as a C string. A NUL byte inside one splits it there, and the keys and
// values after it pair up wrongly; with an even number of such bytes nothing
// in the decoded tags tells, so the string tables themselves are read.

#include <cstdint>
#include <optional>
#include <string>

namespace tovrin {

// The byte offset in the PBF file at `path` of the first data block whose
// string table holds a string with a NUL byte in it; nothing when none does.
// Only as much of each block is inflated as it takes to reach the end of its
// string table. What the scan cannot follow (framing, compression, a file
// that will not open) ends it with nothing: the reader that decodes the file
// reports such damage in its own words. A pipe is not scanned, since it can
// be read only once.
std::optional<uint64_t> pbf_block_with_nul_string(const std::string& path);

}  // namespace tovrin
