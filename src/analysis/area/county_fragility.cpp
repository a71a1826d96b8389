/*
 * Computes the county fragility index in stages that other analyses can rerun separately.
 * prepare_county_area checks the inputs and picks the area graph: a usable context's working
 * graph, or a freshly extracted polygon subgraph. county_structure fills bridges, betweenness,
 * spectral values and entry points. measure_sampled_pairs draws origin-destination pairs and
 * measures how their distances grow with given roads closed. composite_terms and combine_terms
 * turn the filled result into one weighted number, and county_fragility_index runs these steps in
 * that order. CountyArea only borrows the context pointer, so the context must outlive the area.
 */
#include "analysis/area/county_fragility.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "analysis/area/analysis_context.h"
#include "analysis/path/spectral.h"
#include "core/array_graph.h"
#include "core/ch_query.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/hierarchy_graph_match.h"
#include "core/incremental_sssp.h"
#include "core/random.h"
#include "core/setting_checks.h"
#include "core/shortcut_index.h"
#include "core/statistics.h"

namespace tovrin {

namespace {

// Subgraphs above this size test entry-point reachability only.
constexpr uint32_t LARGE_AREA_NODES = 5000;

// Accessibility of an area with two or more entry points when a context is
// used. Measuring it takes route fragility between entry-point pairs, the
// work a context exists to spare repeated calls, so the middle of the 0 to 1
// scale stands in for the value not measured.
constexpr double CONTEXT_ACCESSIBILITY = 0.5;

// Largest ratio of a result, the first when tied (a NaN never wins).
double bottleneck_ratio(const FragilityResult& r) { return r.edge_fragilities[r.bottleneck_index()].fragility_ratio; }

// Sorted finite bottleneck ratios of the measured pairs.
std::vector<double> kept_ratios(const std::vector<FragilityResult>& results) {
    std::vector<double> kept;
    for (const FragilityResult& r : results) {
        // Pairs that are unreachable or have no edge fragilities are dropped. So are infinite
        // bottleneck ratios; a NaN also fails x < INF and is dropped.
        if (!(r.primary_distance < INF) || r.edge_fragilities.empty()) continue;
        const double x = bottleneck_ratio(r);
        if (x < INF) kept.push_back(x);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

void fill_percentiles(CountyFragilityResult& r) {
    const std::vector<double> s = kept_ratios(r.sampled_fragilities);
    const uint64_t n = s.size();
    r.fragility_p25 = r.fragility_p50 = r.fragility_p75 = r.fragility_p90 = r.fragility_p99 = 0.0;
    // With no kept ratios every percentile stays 0 rather than being read from an empty list.
    if (n == 0) return;
    r.fragility_p25 = sorted_percentile(s, 25);
    r.fragility_p50 = sorted_percentile(s, 50);
    r.fragility_p75 = sorted_percentile(s, 75);
    r.fragility_p90 = sorted_percentile(s, 90);
    r.fragility_p99 = sorted_percentile(s, 99);
}

// Full-graph targets of u's arcs that are not area nodes, in arc order.
template <typename InArea>
std::vector<uint32_t> outside_neighbors(const ArrayGraph& graph, uint32_t u, InArea in_area) {
    std::vector<uint32_t> out;
    for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k)
        if (!in_area(graph.targets()[k])) out.push_back(graph.targets()[k]);
    return out;
}

// Pairs budget of the entry-point analysis; m(m-1)/2 in 64 bits.
uint64_t pair_budget(uint64_t m, uint64_t cap) { return std::min<uint64_t>(m * (m - 1) / 2, cap); }

}  // namespace

// With a context, local ids are working-graph ids, so the context's map applies; otherwise the
// subgraph's own map does.
const std::vector<uint32_t>& CountyArea::local_to_full() const {
    return context ? context->working_to_original : subgraph.new_to_original;
}

bool CountyArea::empty() const { return !graph || graph->node_count() == 0; }

CompositeTerms composite_terms(const CountyFragilityResult& r) {
    CompositeTerms t;
    // The bridge term is bridges per half the arc count, with integer halving and at least 1 as
    // divisor. For example, 41 arcs and 3 bridges give 3/20 = 0.15.
    const uint32_t half_edges = r.subgraph_edges / 2;
    t.bridge = static_cast<double>(r.bridges.bridges.size()) / static_cast<double>(std::max<uint32_t>(1, half_edges));
    // A λ2 of 0, which is also the value left when spectral metrics are skipped, gives the maximal
    // term 1. Otherwise the term is 1/(1+λ2), so 0.25 gives 0.8.
    t.connectivity = r.algebraic_connectivity > 0.0 ? 1.0 / (1.0 + r.algebraic_connectivity) : 1.0;
    t.accessibility = 1.0 - r.accessibility;
    const std::vector<double> kept = kept_ratios(r.sampled_fragilities);
    // The term is 1 - 1/(1+mean ratio). A mean of 1 (no inflation) gives 0.5 and a mean of 3 gives
    // 0.75; no kept ratio also gives 0.5.
    t.fragility = kept.empty() ? 1.0 - 0.5 : 1.0 - 1.0 / (1.0 + mean_of(kept));
    return t;
}

double combine_terms(const CompositeTerms& t, const CountyFragilityWeights& w) {
    // The grouping is fixed because regrouping floating-point additions can change the last bits,
    // and composites computed by different callers would then differ.
    return ((t.connectivity * w.connectivity_weight + t.bridge * w.bridge_weight) +
            t.accessibility * w.accessibility_weight) +
           t.fragility * w.fragility_weight;
}

void check_weights(const CountyFragilityWeights& weights, const char* who, const std::string& name) {
    check_finite(weights.bridge_weight, who, name + ".bridge_weight");
    check_finite(weights.connectivity_weight, who, name + ".connectivity_weight");
    check_finite(weights.accessibility_weight, who, name + ".accessibility_weight");
    check_finite(weights.fragility_weight, who, name + ".fragility_weight");
}

EntryPointAnalysis analyze_entry_points(const ArrayGraph& graph, const ContractionResult& ch,
                                        const ShortcutIndex& shortcut_index, const SubgraphResult& subgraph) {
    EntryPointAnalysis a;
    // Entry points are subgraph nodes with any full-graph arc leaving the area, taken in subgraph
    // id order. With fewer than two, accessibility stays 0.
    if (!subgraph.graph || subgraph.graph->node_count() == 0) return a;
    const auto& inside = subgraph.original_to_new;
    auto in_area = [&](uint32_t v) { return inside.count(v) != 0; };
    const uint32_t k = subgraph.graph->node_count();
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t o = subgraph.new_to_original[i];
        std::vector<uint32_t> out = outside_neighbors(graph, o, in_area);
        if (!out.empty()) a.entry_points.push_back({o, i, std::move(out)});
    }
    const uint64_t m = a.entry_points.size();
    if (m < 2) return a;
    CHQuery query(ch);
    // Areas of up to 5000 nodes route up to 10 pairs in (j, l) order and average their bottleneck
    // ratios. Larger areas only test reachability among the first 10 shuffled entry points.
    if (k <= LARGE_AREA_NODES) {
        // At most 10 pairs are routed; for example, 4 entry points give 6.
        const uint64_t budget = pair_budget(m, 10);
        for (uint64_t j = 0; j < m && a.pair_results.size() < budget; ++j)
            for (uint64_t l = j + 1; l < m && a.pair_results.size() < budget; ++l) {
                const uint32_t s = a.entry_points[j].original_node, t = a.entry_points[l].original_node;
                // Unreachable pairs add nothing: one query instead of a full
                // route fragility tells them apart.
                if (!(query.distance(s, t) < INF)) continue;
                FragilityResult r = route_fragility(ch, shortcut_index, graph, s, t);
                if (r.primary_distance < INF) a.pair_results.push_back(std::move(r));
            }
        double sum = 0.0;
        uint64_t count = 0;
        for (const FragilityResult& r : a.pair_results) {
            if (r.edge_fragilities.empty()) continue;
            const double x = bottleneck_ratio(r);
            if (x < INF) {
                sum += x;
                ++count;
            }
        }
        // For example, a mean ratio of 1.5 gives 0.4; with no measured ratio the accessibility is
        // 0.
        a.accessibility = count > 0 ? 1.0 / (1.0 + sum / static_cast<double>(count)) : 0.0;
    } else {
        const uint64_t budget = pair_budget(m, 5);
        std::vector<uint64_t> order(m);
        for (uint64_t i = 0; i < m; ++i) order[i] = i;
        Rng64 rng(42);  // fixed, whatever the configuration's seed
        shuffle(order, rng);
        // Since m >= 2, head >= 2 and budget >= 1, at least one pair is tried and the division
        // below never divides by zero.
        const uint64_t head = std::min<uint64_t>(m, 10);
        uint64_t tried = 0, reached = 0;
        for (uint64_t j = 0; j < head && tried < budget; ++j)
            for (uint64_t l = j + 1; l < head && tried < budget; ++l) {
                const uint32_t s = a.entry_points[order[j]].original_node;
                const uint32_t t = a.entry_points[order[l]].original_node;
                ++tried;
                if (query.distance(s, t) < INF) ++reached;
            }
        // The share of tried pairs that are reachable; for example, 4 of 5 gives 0.8.
        a.accessibility = static_cast<double>(reached) / static_cast<double>(tried);
    }
    return a;
}

CountyArea prepare_county_area(const ArrayGraph& graph, const ContractionResult& ch,
                               const ShortcutIndex& shortcut_index, const CountyFragilityConfig& config,
                               const AnalysisContext* context, const char* who) {
    check_hierarchy_index_and_graph_match(ch, shortcut_index, graph, who);
    // A context that is present must match the graph even when it is not valid and will be
    // ignored.
    if (context) check_context_graph(*context, graph, who);
    const bool usable_context = context && context->valid();
    // A context that is not usable is ignored: the configuration's own
    // boundary gives the area, so it need not match.
    if (usable_context) check_context_boundary(*context, config.boundary, who);
    // Coordinates are needed only when the subgraph is extracted from the polygon.
    if (!usable_context) check_has_coordinates(graph, who);
    CountyArea area;
    if (usable_context) {
        area.context = context;
        area.graph = context->working_graph;
    } else {
        area.subgraph = extract_subgraph(graph, config.boundary);
        area.graph = area.subgraph.graph;
    }
    return area;
}

CountyFragilityResult county_structure(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index, const CountyFragilityConfig& config,
                                       const CountyArea& area) {
    CountyFragilityResult r;
    if (area.empty()) return r;
    const ArrayGraph& g = *area.graph;
    // A context's bridges were found on this same working graph, so they are reused.
    r.bridges = area.context ? area.context->bridges : find_bridges(g);
    r.subgraph_nodes = g.node_count();
    r.subgraph_edges = static_cast<uint32_t>(g.edge_count());

    BetweennessConfig bc;
    bc.sample_sources = config.betweenness_samples;
    bc.range_limit = 0.0;
    bc.seed = config.seed;
    bc.deterministic = false;
    r.betweenness = edge_betweenness(g, bc);

    // When skipped, both spectral values stay 0, which makes the connectivity term 1.
    if (!config.skip_spectral) {
        r.algebraic_connectivity = algebraic_connectivity(g);
        r.kirchhoff_index_value = kirchhoff_index(g, KirchhoffConfig{});
    }

    if (area.context) {
        r.entry_points = area.context->entry_points;
        // With a context no entry pairs are routed and entry_pair_results stays empty. Two or more
        // entry points get the fixed 0.5, fewer get 0.
        r.accessibility = r.entry_points.size() >= 2 ? CONTEXT_ACCESSIBILITY : 0.0;
    } else {
        EntryPointAnalysis a = analyze_entry_points(graph, ch, shortcut_index, area.subgraph);
        r.entry_points = std::move(a.entry_points);
        r.entry_pair_results = std::move(a.pair_results);
        r.accessibility = a.accessibility;
    }
    r.entry_point_count = static_cast<uint32_t>(r.entry_points.size());
    return r;
}

void measure_sampled_pairs(const CountyArea& area, const CountyFragilityConfig& config,
                           const std::vector<std::pair<uint32_t, uint32_t>>& blocked,
                           CountyFragilityResult& measured, CountyFragilityResult* intact) {
    // Both outputs are cleared first, so an empty area, a single node or zero samples leave no old
    // pairs and all percentiles at 0.
    measured.sampled_fragilities.clear();
    if (intact) intact->sampled_fragilities.clear();
    if (!area.empty() && config.od_sample_count > 0 && area.graph->node_count() > 1) {
        const uint64_t n = area.graph->node_count();
        Rng64 rng(config.seed);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        // The reservation is capped at 2^20 pairs so that a huge sample count does not reserve
        // everything up front.
        pairs.reserve(std::min<uint32_t>(config.od_sample_count, 1u << 20));
        // Each draw takes two ids below n from the seeded generator, so the same seed gives the
        // same pairs. Draws with u == v are dropped, so fewer than od_sample_count pairs can
        // result.
        for (uint32_t i = 0; i < config.od_sample_count; ++i) {
            const uint32_t u = static_cast<uint32_t>(bounded(rng, n));
            const uint32_t v = static_cast<uint32_t>(bounded(rng, n));
            if (u != v) pairs.emplace_back(u, v);
        }
        // One search per distinct origin serves all its pairs.
        std::vector<uint32_t> origins;
        // origin_slot gives an origin's position in origins, which is its row in the engine's
        // distance tables. emplace succeeds only the first time an origin appears. For example,
        // pairs (3,8), (5,1), (3,2) give origins {3, 5}, with 3 in slot 0.
        std::unordered_map<uint32_t, uint32_t> origin_slot;
        for (const auto& [u, v] : pairs)
            if (origin_slot.emplace(u, static_cast<uint32_t>(origins.size())).second) origins.push_back(u);

        RoadKeySet removed;
        if (!blocked.empty()) {
            // Blocked pairs are full-graph ids and are translated to local ids. A pair with either
            // end outside the area, or contracted away, is ignored, and INVALID_ID entries stay
            // out of the reverse map.
            const std::vector<uint32_t>& map = area.local_to_full();
            std::unordered_map<uint32_t, uint32_t> full_to_local;
            full_to_local.reserve(map.size());
            for (uint32_t i = 0; i < map.size(); ++i)
                if (map[i] != INVALID_ID) full_to_local.emplace(map[i], i);
            for (const auto& [a, b] : blocked) {
                const auto ia = full_to_local.find(a), ib = full_to_local.find(b);
                if (ia != full_to_local.end() && ib != full_to_local.end())
                    removed.insert(road_key(ia->second, ib->second));
            }
        }
        // Small areas search faster than a thread team starts.
        const bool parallel = n >= 4096;
        // The engine's baseline rows give each pair's d, and its current rows give d_now with the
        // removed roads closed.
        const IncrementalSssp engine(std::make_shared<const AdjacencyGraph>(*area.graph), origins,
                                     std::move(removed), parallel);
        const std::vector<uint32_t>& map = area.local_to_full();
        auto entry = [&](uint32_t u, uint32_t v, double d, double d_now) {
            FragilityResult f;
            // An unreached pair returns a result with no edge fragilities, which kept_ratios
            // skips.
            if (d >= SSSP_UNREACHED) return f;
            f.primary_distance = d;
            // A sampled pair is recorded as one entry from origin to destination whose ratio is
            // the whole pair's inflation.
            f.primary_path = {map[u], map[v]};
            EdgeFragility e;
            e.source = map[u];
            e.target = map[v];
            if (d_now >= SSSP_UNREACHED) {
                e.replacement_distance = INF;
                e.fragility_ratio = INF;
            } else {
                e.replacement_distance = d_now;
                // Zero-weight arcs give pairs at distance 0: still 0 when
                // blocked is no inflation, anything more is unbounded.
                e.fragility_ratio = d > 0.0 ? d_now / d : (d_now == 0.0 ? 1.0 : INF);
            }
            f.edge_fragilities.push_back(e);
            return f;
        };
        measured.sampled_fragilities.reserve(pairs.size());
        for (const auto& [u, v] : pairs) {
            const uint32_t slot = origin_slot[u];
            const double d = engine.baseline()[slot][v];
            measured.sampled_fragilities.push_back(entry(u, v, d, engine.current()[slot][v]));
            // The intact copy passes d twice, so every reached pair there has ratio 1.
            if (intact) intact->sampled_fragilities.push_back(entry(u, v, d, d));
        }
    }
    fill_percentiles(measured);
    if (intact) fill_percentiles(*intact);
}

CountyFragilityResult county_fragility_index(const ArrayGraph& graph, const ContractionResult& ch,
                                             const ShortcutIndex& shortcut_index,
                                             const CountyFragilityConfig& config, const AnalysisContext* context,
                                             const char* who) {
    check_weights(config.weights, who, "weights");
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, config, context, who);
    // An empty area returns the all-zero result before any structure or sampling is done.
    if (area.empty()) return {};
    CountyFragilityResult r = county_structure(graph, ch, shortcut_index, config, area);
    // Only the configuration's own blocked edges are closed here, and no intact copy is asked for.
    measure_sampled_pairs(area, config, config.blocked_edges, r);
    r.composite_index = combine_terms(composite_terms(r), config.weights);
    return r;
}

}  // namespace tovrin
