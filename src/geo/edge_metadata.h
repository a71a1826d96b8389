#pragma once
// Raw per-arc text tags, one column per key, aligned with CSR arc order.

#include <string>
#include <vector>

namespace tovrin {

struct EdgeMetadata {
    std::vector<std::string> keys;                  // ascending byte order when made by the OSM loader
    std::vector<std::vector<std::string>> columns;  // columns[k][e]: tag keys[k] of arc e, "" when absent

    // The column of `key` (exact, case-sensitive match); an empty column when absent.
    const std::vector<std::string>& get(const std::string& key) const;
    bool has(const std::string& key) const;
};

}  // namespace tovrin
