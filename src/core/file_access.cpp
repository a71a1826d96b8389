/*
 * Implements the path checks and openers declared beside it. Each opener runs check_path first.
 * Readers then classify the path with type_of, so only a regular file or a pipe is opened.
 * read_file_text wraps its read in read_checked, so an I/O failure surfaces as a read error rather
 * than as short text. open_optional_for_reading only adds the step that turns a missing path into
 * an empty result, then hands over to open_for_reading.
 */
#include "core/file_access.h"

#include <filesystem>
#include <system_error>

namespace tovrin {

namespace {

// The error_code overload of status does not throw, so every outcome, a missing or unreadable path
// included, comes back as a file_type to compare.
std::filesystem::file_type type_of(const std::string& path) {
    std::error_code ec;  // a failed look-up reports the type none or not_found
    return std::filesystem::status(path, ec).type();
}

}  // namespace

void check_path(const std::string& path, const char* argument) {
    // find scans the whole std::string, including any bytes after an embedded NUL that c_str()
    // would hide from the C library.
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(argument) + ": embedded null byte");
}

const char* input_path_problem(const std::string& path) {
    const std::filesystem::file_type type = type_of(path);
    // Pipes stay readable: a file can be streamed in through one, and the
    // readers do not trust a length they cannot see.
    if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::fifo) return nullptr;
    if (type == std::filesystem::file_type::not_found) return "No such file or directory";
    return "Not a regular file or pipe";
}

void check_input_path(const std::string& path, const char* argument, const char* open_error) {
    check_path(path, argument);
    if (input_path_problem(path) != nullptr) throw std::runtime_error(open_error + path);
}

void check_input_directory(const std::string& path, const char* argument, const char* open_error) {
    check_path(path, argument);
    // status follows symbolic links, so a link to a directory passes as a directory.
    if (type_of(path) != std::filesystem::file_type::directory) throw std::runtime_error(open_error + path);
}

std::ifstream open_for_reading(const std::string& path, bool binary, const char* argument, const char* open_error) {
    check_input_path(path, argument, open_error);
    std::ifstream in(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
    if (!in) throw std::runtime_error(open_error + path);
    return in;
}

std::optional<std::ifstream> open_optional_for_reading(const std::string& path, const char* argument,
                                                       const char* open_error) {
    check_path(path, argument);
    // Only not_found counts as absent; a path whose type cannot be read goes on and fails inside
    // open_for_reading.
    if (type_of(path) == std::filesystem::file_type::not_found) return std::nullopt;
    return open_for_reading(path, true, argument, open_error);
}

void check_read(const std::istream& in, const std::string& path) {
    if (in.bad()) throw std::runtime_error("Failed to read file: " + path);
}

std::string read_file_text(const std::string& path, const char* argument, const char* open_error) {
    std::ifstream in = open_for_reading(path, true, argument, open_error);
    return read_checked(in, path, [&] {
        std::string text;
        // A regular file is read in one piece; a pipe, or a file that grew, in chunks.
        const std::streampos start = in.tellg();
        if (start != std::streampos(-1) && in.seekg(0, std::ios::end)) {
            const std::streampos end = in.tellg();
            in.seekg(start);
            if (end != std::streampos(-1) && end > start) {
                text.resize(static_cast<std::size_t>(end - start));
                in.read(text.data(), static_cast<std::streamsize>(text.size()));
                text.resize(static_cast<std::size_t>(in.gcount()));
            }
        }
        if (in.bad()) return text;
        // Clears the eofbit and failbit left by the sized read or by a failed seek, so the chunk
        // loop can still take a pipe, or whatever a growing file added after its end was measured.
        in.clear();
        std::string chunk(1 << 20, '\0');
        // A short final read fails yet still reports its bytes through gcount; the next read on
        // the failed stream gets none and ends the loop. A 1.5 MiB pipe takes 1 MiB, then 0.5 MiB,
        // then stops.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        return text;
    });
}

std::ofstream open_for_writing(const std::string& path, bool binary, const char* argument) {
    check_path(path, argument);
    const auto mode = std::ios::out | std::ios::trunc;
    std::ofstream out(path, binary ? mode | std::ios::binary : mode);
    if (!out) throw std::runtime_error("Cannot open file for writing: " + path);
    return out;
}

}  // namespace tovrin
