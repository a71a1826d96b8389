#include "core/file_access.h"

#include <stdexcept>

namespace tovrin {

void check_path(const std::string& path, const char* argument) {
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument(std::string(argument) + ": embedded null byte");
}

std::ifstream open_for_reading(const std::string& path, bool binary, const char* argument) {
    check_path(path, argument);
    std::ifstream in(path, binary ? std::ios::in | std::ios::binary : std::ios::in);
    if (!in) throw std::runtime_error("Cannot open file for reading: " + path);
    return in;
}

std::ofstream open_for_writing(const std::string& path, bool binary, const char* argument) {
    check_path(path, argument);
    const auto mode = std::ios::out | std::ios::trunc;
    std::ofstream out(path, binary ? mode | std::ios::binary : mode);
    if (!out) throw std::runtime_error("Cannot open file for writing: " + path);
    return out;
}

}  // namespace tovrin
