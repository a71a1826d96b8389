#include "analysis/path/disruption.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/constants.h"
#include "core/random.h"
#include "core/setting_checks.h"

namespace tovrin {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t LARGEST_STAGE = 2147483647ull;  // 2^31 - 1
constexpr uint64_t ALWAYS_ALLOWED_STAGES = 1ull << 22;

std::string number_text(double x) {
    std::ostringstream s;
    s << x;
    return s.str();
}

// Union-find over the nodes with the sum of squared component sizes kept up
// to date, so the severed share of node pairs costs O(1) per stage.
struct ComponentTracker {
    std::vector<uint32_t> parent;
    std::vector<uint32_t> size;
    std::vector<uint8_t> anchored;
    double sum_sq_sizes;

    explicit ComponentTracker(uint32_t n) : parent(n), size(n, 1), anchored(n, 0), sum_sq_sizes(n) {
        std::iota(parent.begin(), parent.end(), 0u);
    }

    uint32_t find(uint32_t x) {
        uint32_t root = x;
        while (parent[root] != root) root = parent[root];
        while (parent[x] != root) {
            const uint32_t next = parent[x];
            parent[x] = root;
            x = next;
        }
        return root;
    }

    // Returns false when a and b already share a component; otherwise sets
    // the surviving root and the absorbed one (the larger component wins,
    // the first argument's on a tie).
    bool unite(uint32_t a, uint32_t b, uint32_t& root, uint32_t& absorbed) {
        uint32_t ra = find(a), rb = find(b);
        if (ra == rb) return false;
        if (size[ra] < size[rb]) std::swap(ra, rb);
        const double sa = size[ra], sb = size[rb];
        sum_sq_sizes += (sa + sb) * (sa + sb) - sa * sa - sb * sb;
        parent[rb] = ra;
        size[ra] += size[rb];
        anchored[ra] = static_cast<uint8_t>(anchored[ra] | anchored[rb]);
        root = ra;
        absorbed = rb;
        return true;
    }

    void unite(uint32_t a, uint32_t b) {
        uint32_t r = a, c = b;
        unite(a, b, r, c);
    }
};

}  // namespace

uint64_t max_disruption_stage(uint64_t edge_count) {
    return std::min(LARGEST_STAGE, std::max(edge_count, ALWAYS_ALLOWED_STAGES));
}

NetworkDisruption network_disruption(const ArrayGraph& graph, const std::vector<double>& failure_round) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets().size();
    check_per_edge(failure_round.size(), m, "network_disruption", "failure_round", "the edge count");

    // Stages index the curve directly, so a huge or non-finite stage would
    // mean an allocation of gigabytes (or none at all): refuse it up front.
    const uint64_t max_stage = max_disruption_stage(m);
    std::vector<uint32_t> stage(m, 0);
    uint64_t R = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const double f = failure_round[j];
        if (std::isnan(f)) continue;
        if (!(f > -1.0 && f < static_cast<double>(LARGEST_STAGE) + 1.0))
            throw std::invalid_argument("network_disruption: failure_round must hold NaN or stages from 0 to " +
                                        std::to_string(LARGEST_STAGE) + " (got " + number_text(f) +
                                        " at edge " + std::to_string(j) + ")");
        const uint64_t s = static_cast<uint64_t>(std::trunc(f) < 0.0 ? 0.0 : std::trunc(f));
        if (s > max_stage)
            throw std::invalid_argument("network_disruption: failure round " + number_text(f) + " at edge " +
                                        std::to_string(j) + " exceeds the largest supported stage " +
                                        std::to_string(max_stage) + " (the curve holds one entry per stage)");
        stage[j] = static_cast<uint32_t>(s);
        R = std::max(R, s);
    }

    NetworkDisruption out;
    out.stranded_round.assign(m, NaN);
    out.severed_fraction.assign(R + 1, 0.0);
    if (n == 0 || m == 0) return out;

    std::vector<uint32_t> src(m);
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k) src[k] = u;

    // Anchor: the best-connected node by arc ends, the lowest id on ties.
    std::vector<uint64_t> ends(n, 0);
    for (std::size_t j = 0; j < m; ++j) {
        ++ends[src[j]];
        ++ends[graph.targets()[j]];
    }
    const uint32_t anchor = static_cast<uint32_t>(std::max_element(ends.begin(), ends.end()) - ends.begin());
    std::vector<uint64_t>().swap(ends);

    // Only nodes that the intact network joins to the anchor can be cut off.
    std::vector<uint8_t> marked(n, 0);
    {
        ComponentTracker all(n);
        for (std::size_t j = 0; j < m; ++j) all.unite(src[j], graph.targets()[j]);
        const uint32_t anchor_root = all.find(anchor);
        for (uint32_t v = 0; v < n; ++v) marked[v] = all.find(v) == anchor_root;
    }

    // Arcs that fail at a stage above 0, in stage order (arc order within a stage).
    std::vector<std::pair<uint32_t, uint32_t>> staged;
    for (std::size_t j = 0; j < m; ++j)
        if (!std::isnan(failure_round[j]) && stage[j] > 0) staged.emplace_back(stage[j], static_cast<uint32_t>(j));
    std::sort(staged.begin(), staged.end());

    ComponentTracker work(n);
    work.anchored[anchor] = 1;
    // Member lists per root (a root heads its own list), so a component can
    // be stamped in full at the moment it joins the anchor's component: each
    // node joins at most once, which keeps the sweep linear instead of
    // scanning every node at every stage.
    std::vector<uint32_t> next(n, INVALID_ID), tail(n);
    std::iota(tail.begin(), tail.end(), 0u);
    std::vector<double> node_stage(n, NaN);
    const auto join = [&](uint32_t a, uint32_t b, double at_stage) {
        const uint32_t ra = work.find(a), rb = work.find(b);
        if (ra == rb) return;
        const uint8_t fa = work.anchored[ra], fb = work.anchored[rb];
        if (fa != fb) {
            for (uint32_t x = fa ? rb : ra; x != INVALID_ID; x = next[x]) node_stage[x] = at_stage;
        }
        uint32_t root = ra, absorbed = rb;
        work.unite(ra, rb, root, absorbed);
        next[tail[root]] = absorbed;
        tail[root] = tail[absorbed];
    };
    for (std::size_t j = 0; j < m; ++j)
        if (std::isnan(failure_round[j])) join(src[j], graph.targets()[j], NaN);

    const double nn = static_cast<double>(n) * static_cast<double>(n);
    std::size_t pos = staged.size();
    for (uint64_t i = R + 1; i-- > 0;) {
        out.severed_fraction[i] = 1.0 - work.sum_sq_sizes / nn;
        if (i == 0) break;
        while (pos > 0 && staged[pos - 1].first == i) {
            const uint32_t j = staged[--pos].second;
            join(src[j], graph.targets()[j], static_cast<double>(i));
        }
    }
    // Still apart from the anchor with every arc of stage >= 1 back: cut off at stage 0.
    const uint32_t anchor_root = work.find(anchor);
    for (uint32_t v = 0; v < n; ++v)
        if (marked[v] && work.find(v) != anchor_root) node_stage[v] = 0.0;

    for (std::size_t j = 0; j < m; ++j) {
        const double a = node_stage[src[j]], b = node_stage[graph.targets()[j]];
        const double s = std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b));
        if (std::isnan(s)) continue;
        if (std::isnan(failure_round[j]) || failure_round[j] > s) out.stranded_round[j] = s;
    }
    return out;
}

std::vector<double> edge_failure_round(const ArrayGraph& graph,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& removal_sequence) {
    const uint32_t n = graph.node_count();
    const std::size_t m = graph.targets().size();
    std::vector<double> result(m, NaN);
    if (m == 0) return result;

    // Arcs grouped by (source, target) in CSR order; a cursor per pair walks
    // its parallel arcs first-in first-out.
    struct Group {
        uint32_t next;
        uint32_t end;
    };
    std::vector<std::pair<uint64_t, uint32_t>> keyed;
    keyed.reserve(m);
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t k = graph.offsets()[u]; k < graph.offsets()[u + 1]; ++k)
            keyed.emplace_back((static_cast<uint64_t>(u) << 32) | graph.targets()[k], k);
    std::sort(keyed.begin(), keyed.end());
    std::unordered_map<uint64_t, Group> groups;
    groups.reserve(m);
    for (std::size_t i = 0; i < m;) {
        std::size_t e = i;
        while (e < m && keyed[e].first == keyed[i].first) ++e;
        groups.emplace(keyed[i].first, Group{static_cast<uint32_t>(i), static_cast<uint32_t>(e)});
        i = e;
    }

    double k = 1.0;
    for (const auto& [u, v] : removal_sequence) {
        const auto it = groups.find((static_cast<uint64_t>(u) << 32) | v);
        if (it != groups.end() && it->second.next < it->second.end)
            result[keyed[it->second.next++].second] = k;
        k += 1.0;
    }
    return result;
}

std::vector<double> failure_sequence_from_probabilities(const std::vector<double>& edge_probabilities,
                                                        int32_t limit, int32_t stages, uint64_t seed,
                                                        bool exposure_order) {
    const std::size_t c = edge_probabilities.size();
    std::vector<uint32_t> failing;
    if (exposure_order) {
        for (std::size_t i = 0; i < c; ++i)
            if (edge_probabilities[i] > 0.0) failing.push_back(static_cast<uint32_t>(i));
    } else {
        // One draw per entry whatever its probability, so a seed gives the
        // same realisation for every array of the same length.
        Rng64 rng(seed);
        for (std::size_t i = 0; i < c; ++i) {
            const double u = unit_double(rng);
            const double p = edge_probabilities[i];
            if (p > 0.0 && p > u) failing.push_back(static_cast<uint32_t>(i));
        }
    }
    // NaN never reaches the list, so the order is a strict weak ordering.
    std::sort(failing.begin(), failing.end(), [&](uint32_t a, uint32_t b) {
        const double pa = edge_probabilities[a], pb = edge_probabilities[b];
        if (pa != pb) return pa > pb;
        return a < b;
    });
    if (limit >= 0 && static_cast<std::size_t>(limit) < failing.size()) failing.resize(static_cast<std::size_t>(limit));

    std::vector<double> result(c, NaN);
    const uint64_t L = failing.size();
    for (uint64_t i = 0; i < L; ++i) {
        const uint64_t round =
            stages < 1 ? i + 1 : (static_cast<uint64_t>(stages) * i) / L + 1;
        result[failing[i]] = static_cast<double>(round);
    }
    return result;
}

}  // namespace tovrin
