/*
 * Prepares and checks the cached area of one boundary. build_analysis_context checks that
 * hierarchy, index and graph belong together, extracts the polygon subgraph and may contract its
 * degree-2 chains into a working graph. It then finds bridges and entry points on that working
 * graph. The context records the full graph's serial number, a digest of its arrays and the
 * boundary. check_context_graph and check_context_boundary compare against these later, so a
 * context handed back with another graph or boundary is refused.
 */
#include "analysis/area/analysis_context.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/hierarchy_graph_match.h"
#include "geo/degree2_contraction.h"

namespace tovrin {

namespace {

// FNV-1a style mixing over 64-bit words: not cryptographic, only a guard
// against handing a context the wrong graph, and cheap next to an analysis.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    // Each word is XORed in and multiplied by the prime. The shift by 29 then folds high bits
    // down, so they also reach the low bits that later XORs touch.
    void mix(uint64_t word) {
        h ^= word;
        h *= 1099511628211ull;
        h ^= h >> 29;
    }
    // Whole 8-byte words are read through memcpy, which needs no alignment. The 0 to 7 trailing
    // bytes are mixed one at a time as values 0..255. For example, 13 bytes give one word and 5
    // single-byte mixes.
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
        // The length goes in before the contents. Without it, two different splits of the same
        // bytes over consecutive arrays would give one digest. An empty vector adds only its
        // length 0.
        const uint64_t size = v.size();
        add(&size, sizeof size);
        if (!v.empty()) add(v.data(), v.size() * sizeof(T));
    }
};

}  // namespace

// Coordinates are mixed field by field rather than as whole Coord records, so any padding bytes in
// Coord never enter the digest. A copy with equal arrays and coordinates gives the same value.
uint64_t graph_fingerprint(const ArrayGraph& graph) {
    Digest d;
    d.add_vector(graph.offsets());
    d.add_vector(graph.targets());
    d.add_vector(graph.weights());
    const uint64_t coords = graph.coords().size();
    d.add(&coords, sizeof coords);
    for (const Coord& c : graph.coords()) {
        d.add(&c.lat, sizeof c.lat);
        d.add(&c.lon, sizeof c.lon);
    }
    return d.h;
}

AnalysisContext build_analysis_context(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index, const AnalysisContextConfig& config) {
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, "build_analysis_context");
    AnalysisContext c;
    // Both identities are kept: the serial number accepts the very object at no cost, and the
    // digest accepts an identical copy.
    c.graph_serial = graph.serial().value();
    c.graph_fingerprint = graph_fingerprint(graph);
    c.boundary = config.boundary;
    c.subgraph = extract_subgraph(graph, config.boundary);
    const SubgraphResult& sub = c.subgraph;
    // An empty area returns here with no working graph, which valid() reports as not valid;
    // bridges and entry points stay empty.
    if (!sub.graph || sub.graph->node_count() == 0) return c;
    const uint32_t k = sub.graph->node_count();

    c.working_graph = sub.graph;
    c.working_to_original = sub.new_to_original;
    // Areas of 100 nodes or fewer keep the subgraph itself as the working graph, sharing its
    // pointer.
    if (config.simplify && k > 100) {
        SimplificationResult contracted = contract_degree2(*sub.graph, {}, {}, false);
        if (contracted.graph && contracted.graph->node_count() > 0) {
            c.working_graph = std::move(contracted.graph);
            c.simplified = true;
            // Working ids map in two steps: working id i to subgraph id m through the
            // contraction's map, then m to the full graph through the subgraph's map. For example,
            // if working node 3 came from subgraph node 7 and the subgraph maps 7 to 5120, entry 3
            // becomes 5120. An m of k or more, or an i past the contraction's map, leaves
            // INVALID_ID.
            c.working_to_original.assign(c.working_graph->node_count(), INVALID_ID);
            for (uint32_t i = 0; i < c.working_to_original.size() && i < contracted.new_to_original.size(); ++i) {
                const uint32_t m = contracted.new_to_original[i];
                if (m < k) c.working_to_original[i] = sub.new_to_original[m];
            }
        }
    }

    // Bridges are found on the working graph, so their node ids are working ids.
    c.bridges = find_bridges(*c.working_graph);
    // Leaving the area is judged against the whole subgraph: an arc to a
    // contracted node stays inside.
    for (uint32_t i = 0; i < c.working_to_original.size(); ++i) {
        const uint32_t o = c.working_to_original[i];
        // Nodes without a full-graph id are skipped and never become entry points.
        if (o == INVALID_ID) continue;
        EntryPoint e{o, i, {}};
        for (uint32_t a = graph.offsets()[o]; a < graph.offsets()[o + 1]; ++a)
            if (!sub.original_to_new.count(graph.targets()[a])) e.outside_neighbors.push_back(graph.targets()[a]);
        if (!e.outside_neighbors.empty()) c.entry_points.push_back(std::move(e));
    }
    return c;
}

void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph, const char* who) {
    // Graphs are never changed after they are built, so the object the
    // context was made from needs no digest of its arrays on every call.
    if (context.graph_serial == graph.serial().value()) return;
    // Any other object passes only when its digest matches, which costs one pass over all its
    // arrays.
    if (context.graph_fingerprint != graph_fingerprint(graph))
        throw std::invalid_argument(std::string(who) +
                                    ": the analysis context was built from another graph; build it from the "
                                    "graph passed here");
}

void check_context_boundary(const AnalysisContext& context, const Polygon& boundary, const char* who) {
    // A NaN coordinate is the same vertex as itself: the context made from a
    // boundary still serves that boundary.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    const std::vector<Coord>& a = context.boundary.vertices;
    const std::vector<Coord>& b = boundary.vertices;
    bool equal = a.size() == b.size();
    // The loop stops at the first differing vertex. The same vertices rotated or reversed are
    // refused, and two empty boundaries compare equal.
    for (std::size_t i = 0; equal && i < a.size(); ++i) equal = same(a[i].lat, b[i].lat) && same(a[i].lon, b[i].lon);
    if (!equal)
        throw std::invalid_argument(std::string(who) +
                                    ": the analysis context was built for another boundary; build it from the "
                                    "configuration's boundary");
}

}  // namespace tovrin
