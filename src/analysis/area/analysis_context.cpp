#include "analysis/area/analysis_context.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/array_graph.h"

namespace tovrin {

namespace {

// FNV-1a style mixing over 64-bit words: not cryptographic, only a guard
// against handing a context the wrong graph, and cheap next to an analysis.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void mix(uint64_t word) {
        h ^= word;
        h *= 1099511628211ull;
        h ^= h >> 29;
    }
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            mix(word);
        }
        for (; i < bytes; ++i) mix(p[i]);
    }
    template <typename T>
    void add_vector(const std::vector<T>& v) {
        const uint64_t size = v.size();
        add(&size, sizeof size);
        if (!v.empty()) add(v.data(), v.size() * sizeof(T));
    }
};

}  // namespace

uint64_t graph_fingerprint(const ArrayGraph& graph) {
    Digest d;
    d.add_vector(graph.offsets);
    d.add_vector(graph.targets);
    d.add_vector(graph.weights);
    const uint64_t coords = graph.coords.size();
    d.add(&coords, sizeof coords);
    for (const Coord& c : graph.coords) {
        d.add(&c.lat, sizeof c.lat);
        d.add(&c.lon, sizeof c.lon);
    }
    return d.h;
}

void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph, const char* who) {
    if (context.graph_fingerprint != graph_fingerprint(graph))
        throw std::invalid_argument(std::string(who) +
                                    ": the analysis context was built from another graph; build it from the "
                                    "graph passed here");
}

}  // namespace tovrin
