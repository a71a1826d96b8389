#pragma once
// CSV edge lists: one arc per line, arbitrary node labels, named columns.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/array_graph.h"

namespace tovrin {

struct CsvConfig {
    std::string path;
    char delimiter = ',';
    bool has_header = true;
    std::string source_col = "source";
    std::string target_col = "target";
    std::string weight_col = "weight";
    bool bidirectional = false;  // add the reverse arc of every edge
};

// Label -> id in order of first appearance; labels are exact byte strings,
// so "7" and "07" are different nodes.
uint32_t intern_node_label(std::unordered_map<std::string, uint32_t>& ids, const std::string& label);

}  // namespace tovrin
