#pragma once
// Every file the library opens, reads or writes passes through here, so the
// path checks, the open errors and the read errors are the same everywhere.

#include <exception>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovrin {

// A path with an embedded NUL would be cut short by the C library and name
// another file: std::invalid_argument "<argument>: embedded null byte".
void check_path(const std::string& path, const char* argument = "path");

// Why nothing can be read from `path` as a reader's input, nullptr when it
// can: "No such file or directory", or "Not a regular file or pipe".
const char* input_path_problem(const std::string& path);

// What a reader may read: a regular file or a pipe. A directory opens but
// every read of it fails, so a table would come out silently empty, and a
// device such as /dev/zero never ends. Checked path; anything else, or
// nothing at all, raises std::runtime_error `open_error` + path.
void check_input_path(const std::string& path, const char* argument = "path",
                      const char* open_error = "Cannot open file for reading: ");

// A directory a reader takes its files from: checked path; std::runtime_error
// `open_error` + path unless a directory is there, so that a mistyped path is
// not taken for one that holds none of the files.
void check_input_directory(const std::string& path, const char* argument, const char* open_error);

// check_input_path, then open; a file that cannot be opened raises the same
// std::runtime_error `open_error` + path.
std::ifstream open_for_reading(const std::string& path, bool binary = true, const char* argument = "path",
                               const char* open_error = "Cannot open file for reading: ");

// An input the caller may leave out: empty when nothing exists at `path`.
// Anything that does exist is opened as open_for_reading opens it, so a
// directory in place of the file is an error, not an absent file.
std::optional<std::ifstream> open_optional_for_reading(const std::string& path, const char* argument,
                                                       const char* open_error);

// std::runtime_error "Failed to read file: " + path when a read of `in`
// failed (an I/O error; reaching the end of the file is not one).
void check_read(const std::istream& in, const std::string& path);

// Runs `read` on `in`, the open file at `path`, and returns its result. When
// the file itself failed (the stream's bad bit, or the error a stream buffer
// throws past a parser that reads it directly), the read error of
// check_read replaces whatever `read` concluded from the bytes that never
// came.
template <typename Read>
auto read_checked(std::istream& in, const std::string& path, Read&& read) -> decltype(read()) {
    try {
        auto result = read();
        check_read(in, path);
        return result;
    } catch (const std::ios_base::failure&) {
        in.setstate(std::ios::badbit);
        check_read(in, path);
        throw;
    } catch (const std::exception&) {
        check_read(in, path);
        throw;
    }
}

// The whole file at `path` as one text (open_for_reading, then read_checked).
std::string read_file_text(const std::string& path, const char* argument = "path",
                           const char* open_error = "Cannot open file for reading: ");

// Checked path; std::runtime_error "Cannot open file for writing: " + path.
// Pair with finish_write() (core/graph_io.h) so that a failed write is reported.
std::ofstream open_for_writing(const std::string& path, bool binary = true, const char* argument = "path");

}  // namespace tovrin
