#include "analysis/area/edge_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/array_graph.h"
#include "core/constants.h"
#include "core/geodesy.h"
#include "core/random.h"
#include "core/setting_checks.h"
#include "core/weight_scale.h"

namespace tovrin {

namespace {

using Edges = std::vector<uint32_t>;

// Source of CSR edge e: the last node whose offset is at most e.
uint32_t edge_source(const ArrayGraph& g, uint32_t e) {
    const auto it = std::upper_bound(g.offsets().begin(), g.offsets().end(), e);
    return static_cast<uint32_t>((it - g.offsets().begin()) - 1);
}

// Midpoints of every arc, walking the rows instead of searching per arc.
std::vector<Coord> midpoints(const ArrayGraph& g) {
    std::vector<Coord> mid(g.targets().size());
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t k = g.offsets()[u]; k < g.offsets()[u + 1]; ++k) {
            const Coord& a = g.coords()[u];
            const Coord& b = g.coords()[g.targets()[k]];
            mid[k] = Coord((a.lat + b.lat) / 2, (a.lon + b.lon) / 2);
        }
    return mid;
}

Edges uniform(uint32_t count, uint64_t T, Rng64& rng) {
    Edges all(count);
    std::iota(all.begin(), all.end(), 0u);
    shuffle(all, rng);
    all.resize(T);
    return all;
}

// The running sums of the weights (negative and NaN ones weigh 0), each
// weight multiplied by `scale`; the last sum is the total.
double cumulate(const std::vector<double>& weights, uint32_t count, double scale, std::vector<double>& cumulative) {
    double total = 0.0;
    for (uint32_t c = 0; c < count; ++c) {
        if (c < weights.size() && weights[c] > 0) total += weights[c] * scale;
        cumulative[c] = total;
    }
    return total;
}

Edges importance(uint32_t count, uint64_t T, const std::vector<double>& weights, Rng64& rng, const char* who) {
    // +inf would take every draw, so read as 0 the edge meant to dominate
    // would never be drawn. Weights past the last edge are never read.
    double largest = 0.0;
    for (uint32_t c = 0; c < count && c < weights.size(); ++c) {
        if (weights[c] == INF)
            throw std::invalid_argument(std::string(who) + ": " + entry_name("weights", c) +
                                        " is +inf; importance weights must be finite");
        if (weights[c] > largest) largest = weights[c];
    }
    std::vector<double> cumulative(count);
    double total = cumulate(weights, count, 1.0, cumulative);
    // Finite weights can still sum past the largest double, and an infinite
    // total would send every draw to the edge where the sum overflowed.
    // Scaled by a power of two that brings the largest weight below 2, they
    // sum to at most 2 x count, and a draw still lands in proportion to the
    // weights. Sums that do not overflow are left unscaled, so their draws are
    // those of the plain running sums.
    if (total == INF) total = cumulate(weights, count, scale_below_two(largest), cumulative);
    if (!(total > 0.0)) return uniform(count, T, rng);
    Edges chosen;
    std::vector<uint8_t> taken(count, 0);
    for (uint64_t draw = 0; draw < 10 * T && chosen.size() < T; ++draw) {
        const double x = unit_double(rng) * total;
        auto it = std::lower_bound(cumulative.begin(), cumulative.end(), x);
        const uint32_t c = it == cumulative.end() ? count - 1 : static_cast<uint32_t>(it - cumulative.begin());
        if (!taken[c]) {
            taken[c] = 1;
            chosen.push_back(c);
        }
    }
    return chosen;
}

Edges spatial(const ArrayGraph& g, const SamplerConfig& config, uint64_t T, Rng64& rng) {
    const uint32_t count = static_cast<uint32_t>(g.targets().size());
    const std::vector<Coord> mid = midpoints(g);
    double min_lat = 90, max_lat = -90, min_lon = 180, max_lon = -180;
    bool any = false;
    for (const Coord& c : mid) {
        if (!is_finite(c)) continue;  // placed in no cell
        any = true;
        min_lat = std::min(min_lat, c.lat);
        max_lat = std::max(max_lat, c.lat);
        min_lon = std::min(min_lon, c.lon);
        max_lon = std::max(max_lon, c.lon);
    }
    if (!any) return uniform(count, T, rng);
    const uint64_t rows = config.grid_rows, cols = config.grid_cols;
    double width = (max_lon - min_lon) / static_cast<double>(cols);
    double height = (max_lat - min_lat) / static_cast<double>(rows);
    if (!(width > 0.0)) width = 1.0;
    if (!(height > 0.0)) height = 1.0;
    // rows x cols can reach 2^64 cells: key only the cells that hold an arc,
    // by sorting (cell, edge) pairs instead of indexing a table of cells.
    std::vector<std::pair<uint64_t, uint32_t>> placed;
    placed.reserve(count);
    for (uint32_t e = 0; e < count; ++e) {
        const Coord& c = mid[e];
        if (!is_finite(c)) continue;
        const uint64_t col = std::min<uint64_t>(cols - 1, static_cast<uint64_t>((c.lon - min_lon) / width));
        const uint64_t row = std::min<uint64_t>(rows - 1, static_cast<uint64_t>((c.lat - min_lat) / height));
        placed.emplace_back(row * cols + col, e);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    uint64_t cells = 0;
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (i == 0 || placed[i].first != placed[i - 1].first) ++cells;
    const uint64_t quota = std::max<uint64_t>(1, config.target_count / cells);
    Edges result, cell;
    for (std::size_t i = 0; i < placed.size();) {
        std::size_t j = i;
        cell.clear();
        while (j < placed.size() && placed[j].first == placed[i].first) cell.push_back(placed[j++].second);
        shuffle(cell, rng);
        result.insert(result.end(), cell.begin(), cell.begin() + std::min<uint64_t>(quota, cell.size()));
        i = j;
    }
    if (result.size() > config.target_count) {
        shuffle(result, rng);
        result.resize(config.target_count);
    }
    return result;
}

// haversine_m's h term, written in its exact order of operations with the
// cosine of the candidate's latitude computed once: the distance is
// atan2(sqrt(h), sqrt(1 - h)) x 12742000, increasing in h.
constexpr double DEG = 0.017453292519943295;

double haversine_from_h(double h) { return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * 12742000.0; }

Edges dispersed(const ArrayGraph& g, const SamplerConfig& config, uint64_t T, Rng64& rng) {
    const uint32_t count = static_cast<uint32_t>(g.targets().size());
    const std::vector<Coord> all_mid = midpoints(g);
    Edges cand;
    cand.reserve(count);
    for (uint32_t e = 0; e < count; ++e)
        if (is_finite(all_mid[e])) cand.push_back(e);
    if (cand.empty()) return uniform(count, T, rng);
    const std::size_t N = cand.size();
    T = std::min<uint64_t>(T, N);
    std::vector<double> lat(N), lon(N), cos_lat(N), h(N);
    for (std::size_t i = 0; i < N; ++i) {
        lat[i] = all_mid[cand[i]].lat;
        lon[i] = all_mid[cand[i]].lon;
        cos_lat[i] = std::cos(lat[i] * DEG);
    }
    // h of every unchosen candidate to its nearest chosen one; -1 marks a
    // chosen candidate. The distance being increasing in h, the smallest
    // distance is the distance of the smallest h, bit for bit.
    constexpr double CHOSEN = -1.0;
    std::fill(h.begin(), h.end(), std::numeric_limits<double>::infinity());

    Edges result;
    std::size_t pick = static_cast<std::size_t>(bounded(rng, N));
    while (true) {
        result.push_back(cand[pick]);
        h[pick] = CHOSEN;
        if (result.size() >= T) break;
        const double plat = lat[pick], plon = lon[pick], pcos = cos_lat[pick];
        // Lower every candidate's h by the new choice and find the first
        // candidate of greatest h.
        double best_h = -2.0;
        std::size_t best_index = N;
        for (std::size_t i = 0; i < N; ++i) {
            double hi = h[i];
            if (hi == CHOSEN) continue;
            const double s1 = std::sin(((lat[i] - plat) * DEG) * 0.5);
            const double s2 = std::sin(((lon[i] - plon) * DEG) * 0.5);
            const double hn = ((pcos * cos_lat[i]) * s2) * s2 + s1 * s1;
            if (hn < hi) h[i] = hi = hn;
            if (hi > best_h) {
                best_h = hi;
                best_index = i;
            }
        }
        if (best_index == N) break;  // every candidate chosen
        // Distinct h can round to one distance: the first candidate of that
        // distance is the one to take.
        const double far = haversine_from_h(best_h);
        if (far < config.min_spacing_m) break;
        std::size_t first = best_index;
        const double near_h = best_h * (1.0 - 1e-9);
        for (std::size_t i = 0; i < best_index; ++i)
            if (h[i] != CHOSEN && h[i] >= near_h && haversine_from_h(h[i]) == far) {
                first = i;
                break;
            }
        pick = first;
    }
    return result;
}

Edges sample_edges(const ArrayGraph& g, const SamplerConfig& config, const char* who) {
    check_member(config.strategy, who);
    const uint32_t count = static_cast<uint32_t>(g.targets().size());
    if (count == 0 || config.target_count == 0) return {};
    const uint64_t T = std::min<uint64_t>(count, config.target_count);
    Rng64 rng(config.seed);
    const bool has_coords = !g.coords().empty();
    switch (config.strategy) {
        case SamplingStrategy::IMPORTANCE_WEIGHTED:
            if (config.weights.empty()) break;
            return importance(count, T, config.weights, rng, who);
        case SamplingStrategy::SPATIALLY_STRATIFIED:
            if (!has_coords || config.grid_rows == 0 || config.grid_cols == 0) break;
            return spatial(g, config, T, rng);
        case SamplingStrategy::CLUSTER_DISPERSED:
            if (!has_coords) break;
            return dispersed(g, config, T, rng);
        default:
            break;
    }
    return uniform(count, T, rng);
}

}  // namespace

std::vector<uint32_t> EdgeSampler::sample(const SamplerConfig& config) const {
    return sample_edges(*graph_, config, "EdgeSampler.sample");
}

std::vector<std::pair<uint32_t, uint32_t>> EdgeSampler::sample_pairs(const SamplerConfig& config) const {
    const std::vector<uint32_t> edges = sample_edges(*graph_, config, "EdgeSampler.sample_pairs");
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(edges.size());
    for (const uint32_t e : edges) pairs.emplace_back(edge_source(*graph_, e), graph_->targets()[e]);
    return pairs;
}

}  // namespace tovrin
