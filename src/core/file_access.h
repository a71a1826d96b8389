#pragma once
// Every file the library opens, reads or writes passes through here, so the
// path checks and the open errors are the same everywhere.

#include <fstream>
#include <string>

namespace tovrin {

// A path with an embedded NUL would be cut short by the C library and name
// another file: std::invalid_argument "<argument>: embedded null byte".
void check_path(const std::string& path, const char* argument = "path");

// Checked path; std::runtime_error "Cannot open file for reading: " + path.
std::ifstream open_for_reading(const std::string& path, bool binary = true, const char* argument = "path");

// Checked path; std::runtime_error "Cannot open file for writing: " + path.
// Pair with finish_write() (core/graph_io.h) so that a failed write is reported.
std::ofstream open_for_writing(const std::string& path, bool binary = true, const char* argument = "path");

}  // namespace tovrin
