/*
 * Assigns each node of a graph to the first region, in list order, whose boundary polygon contains
 * the node's coordinate. It also checks assignments against a graph's size and a region count.
 * RegionGrid is built once per assignment: it buckets every bounded region box into a uniform
 * lat/lon grid, stored as cell offsets plus one flat list, and keeps the unbounded regions in a
 * separate list. assign_nodes_to_regions then asks the grid about each node's coordinate and
 * tallies per-region and unassigned counts as it goes.
 */
#include "geo/regions.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tovrin {

namespace {

// region_id_of returns a reference, so the "" for unassigned nodes must outlive the call; a
// namespace-level string does.
const std::string EMPTY_TEXT;

// A uniform grid over the region boxes: each cell lists, in ascending order,
// the regions whose box overlaps it. A point is tested only against the
// regions of its cell (plus the unbounded ones), still in list order, so the
// first region that contains it is the one the plain scan would find.
class RegionGrid {
public:
    explicit RegionGrid(const std::vector<RegionSpec>& regions) {
        boxes_.reserve(regions.size());
        // Set by the first bounded, non-empty box, which seeds the overall extent that later boxes
        // widen.
        bool any = false;
        for (std::size_t r = 0; r < regions.size(); ++r) {
            boxes_.push_back(polygon_box(regions[r].boundary));
            const PolygonBox& b = boxes_.back();
            if (b.unbounded) {
                unbounded_.push_back(static_cast<uint32_t>(r));
                continue;
            }
            // A box with lat_lo above lat_hi, or with a NaN bound that fails the comparison, is
            // neither gridded nor listed as unbounded, so first_match never tests its region.
            if (!(b.lat_lo <= b.lat_hi)) continue;  // contains nothing
            if (!any) {
                lat0_ = b.lat_lo, lat1_ = b.lat_hi, lon0_ = b.lon_lo, lon1_ = b.lon_hi;
                any = true;
            }
            lat0_ = std::min(lat0_, b.lat_lo);
            lat1_ = std::max(lat1_, b.lat_hi);
            lon0_ = std::min(lon0_, b.lon_lo);
            lon1_ = std::max(lon1_, b.lon_hi);
            ++bounded_;
        }
        // With no bounded box, gx_ stays 0 and first_match consults only the unbounded list.
        if (!any) return;
        build();
    }

    // Region of the first candidate, in list order, whose polygon contains p; -1 for none.
    int32_t first_match(const Coord& p, const std::vector<RegionSpec>& regions) const {
        const uint32_t* a = nullptr;
        const uint32_t* a_end = nullptr;
        // Points outside the overall extent, and every point when no grid was built, skip the
        // grid; NaN coordinates fail these comparisons and skip it as well.
        if (gx_ > 0 && p.lat >= lat0_ && p.lat <= lat1_ && p.lon >= lon0_ && p.lon <= lon1_) {
            const std::size_t cell = cell_y(p.lat) * gx_ + cell_x(p.lon);
            a = cell_regions_.data() + cell_offsets_[cell];
            a_end = cell_regions_.data() + cell_offsets_[cell + 1];
        }
        const uint32_t* b = unbounded_.data();
        const uint32_t* b_end = b + unbounded_.size();
        // Merge the two ascending lists so precedence stays list order.
        while (a != a_end || b != b_end) {
            uint32_t r;
            // A region is either in the grid or in the unbounded list, never both, so ties cannot
            // occur. Example: cell list [1, 4] with unbounded [2] tests 1, 2, 4.
            if (b == b_end || (a != a_end && *a < *b))
                r = *a++;
            else
                r = *b++;
            // may_contain is the cheap box test run before the full polygon test.
            if (boxes_[r].may_contain(p) && point_in_polygon(p, regions[r].boundary)) return static_cast<int32_t>(r);
        }
        return -1;
    }

private:
    std::vector<PolygonBox> boxes_;
    std::vector<uint32_t> unbounded_;
    std::size_t bounded_ = 0;
    double lat0_ = 0, lat1_ = 0, lon0_ = 0, lon1_ = 0;
    std::size_t gx_ = 0, gy_ = 0;
    double sx_ = 0, sy_ = 0;
    std::vector<std::size_t> cell_offsets_;
    std::vector<uint32_t> cell_regions_;

    // Monotone in the coordinate, so a point inside a box falls in a cell of
    // the box's cell range.
    std::size_t cell_x(double lon) const { return clamp_cell((lon - lon0_) * sx_, gx_); }
    std::size_t cell_y(double lat) const { return clamp_cell((lat - lat0_) * sy_, gy_); }
    static std::size_t clamp_cell(double v, std::size_t n) {
        // Negative values and NaN fall into cell 0; when the scale is 0 (a flat extent), every
        // coordinate lands there.
        if (!(v > 0.0)) return 0;
        // A coordinate on the extent's upper edge gives v = n exactly and is kept in the last
        // cell.
        if (v >= static_cast<double>(n - 1)) return n - 1;
        return static_cast<std::size_t>(v);
    }

    void build() {
        // About two cells per region; a grid too fine for large, overlapping
        // boxes is coarsened until the cell lists stay small.
        const double w = lon1_ - lon0_;
        const double h = lat1_ - lat0_;
        double cells = 2.0 * static_cast<double>(bounded_);
        // Cap on the total number of (cell, region) entries: at least 2^22, or 16 per bounded
        // region when that is more.
        const std::size_t entry_limit = std::max<std::size_t>(std::size_t{1} << 22, 16 * bounded_);
        for (;;) {
            std::size_t gy = 1, gx = 1;
            if (w > 0.0 && h > 0.0 && std::isfinite(w) && std::isfinite(h)) {
                // Example: 50 bounded regions give 100 cells. An extent 10 wide and 40 high gives
                // gy = sqrt(100 * 40 / 10) = 20 and gx = 100 / 20 = 5, so cells are 2 by 2
                // degrees.
                gy = static_cast<std::size_t>(std::clamp(std::sqrt(cells * h / w), 1.0, 4096.0));
                gx = static_cast<std::size_t>(std::clamp(cells / static_cast<double>(gy), 1.0, 4096.0));
            } else if (w > 0.0 && std::isfinite(w)) {
                gx = static_cast<std::size_t>(std::clamp(cells, 1.0, 4096.0));
            } else if (h > 0.0 && std::isfinite(h)) {
                gy = static_cast<std::size_t>(std::clamp(cells, 1.0, 4096.0));
            }
            gx_ = gx, gy_ = gy;
            sx_ = (w > 0.0 && std::isfinite(w)) ? static_cast<double>(gx) / w : 0.0;
            sy_ = (h > 0.0 && std::isfinite(h)) ? static_cast<double>(gy) / h : 0.0;
            std::size_t entries = 0;
            for (const PolygonBox& b : boxes_) {
                if (b.unbounded || !(b.lat_lo <= b.lat_hi)) continue;
                entries += (cell_x(b.lon_hi) - cell_x(b.lon_lo) + 1) * (cell_y(b.lat_hi) - cell_y(b.lat_lo) + 1);
            }
            if (entries <= entry_limit || (gx == 1 && gy == 1)) break;
            // Each retry asks for a quarter of the cells, about half per side, until the entries
            // fit or the grid is 1×1.
            cells = static_cast<double>(gx * gy) / 4.0;
        }
        // Counting sort: pass 0 counts entries into offsets[cell+1], the prefix sum turns the
        // counts into start offsets, and pass 1 writes region ids through the fill_ cursors.
        // Regions are visited in ascending order, so each cell list comes out ascending, as the
        // merge in first_match requires.
        cell_offsets_.assign(gx_ * gy_ + 1, 0);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t r = 0; r < boxes_.size(); ++r) {
                const PolygonBox& b = boxes_[r];
                if (b.unbounded || !(b.lat_lo <= b.lat_hi)) continue;
                for (std::size_t y = cell_y(b.lat_lo); y <= cell_y(b.lat_hi); ++y)
                    for (std::size_t x = cell_x(b.lon_lo); x <= cell_x(b.lon_hi); ++x) {
                        const std::size_t cell = y * gx_ + x;
                        if (pass == 0)
                            ++cell_offsets_[cell + 1];
                        else
                            cell_regions_[fill_[cell]++] = static_cast<uint32_t>(r);
                    }
            }
            if (pass == 0) {
                for (std::size_t c = 0; c < gx_ * gy_; ++c) cell_offsets_[c + 1] += cell_offsets_[c];
                cell_regions_.resize(cell_offsets_.back());
                fill_.assign(cell_offsets_.begin(), cell_offsets_.end() - 1);
            }
        }
        // fill_ is only needed during construction and is released afterwards.
        fill_.clear();
        fill_.shrink_to_fit();
    }
    std::vector<std::size_t> fill_;
};

}  // namespace

const std::string& RegionAssignment::region_id_of(uint32_t node) const {
    if (node >= region_index.size())
        throw std::out_of_range("region_id_of: node " + std::to_string(node) + " out of range (assignment has " +
                                std::to_string(region_index.size()) + " nodes)");
    const int32_t r = region_index[node];
    // Index -1, or any index beyond the region list, reads as "" rather than throwing.
    if (r < 0 || static_cast<std::size_t>(r) >= regions.size()) return EMPTY_TEXT;
    return regions[static_cast<std::size_t>(r)].region_id;
}

RegionAssignment assign_nodes_to_regions(const ArrayGraph& graph, const std::vector<RegionSpec>& regions,
                                         const AssignmentConfig& /*config*/) {
    RegionAssignment out;
    out.regions = regions;
    const uint32_t n = graph.node_count();
    out.region_index.assign(n, -1);
    out.region_node_counts.assign(regions.size(), 0);
    // With no regions or no coordinates, every node stays at -1 and is counted unassigned, and no
    // grid is built.
    if (regions.empty() || graph.coords().empty()) {
        out.unassigned_count = n;
        return out;
    }
    // The grid indexes by position in out.regions, and first_match must be given that same list.
    const RegionGrid grid(out.regions);
    for (uint32_t v = 0; v < n; ++v) {
        const auto c = graph.node_coordinate(v);
        // A node without a coordinate stays unassigned.
        const int32_t r = c ? grid.first_match(*c, out.regions) : -1;
        out.region_index[v] = r;
        if (r < 0)
            ++out.unassigned_count;
        else
            ++out.region_node_counts[static_cast<std::size_t>(r)];
    }
    return out;
}

void check_assignment_matches(const RegionAssignment& assignment, const ArrayGraph& graph, const char* who) {
    if (assignment.region_index.size() != graph.node_count())
        throw std::invalid_argument(std::string(who) + ": assignment has " +
                                    std::to_string(assignment.region_index.size()) +
                                    " region entries but the graph has " + std::to_string(graph.node_count()) +
                                    " nodes");
}

void check_region_indices(const std::vector<int32_t>& region_index, std::size_t region_count, const char* who) {
    for (std::size_t v = 0; v < region_index.size(); ++v) {
        const int32_t r = region_index[v];
        // Only -1 is allowed below zero; any other negative value fails, like an index at or above
        // region_count.
        if (r < -1 || (r >= 0 && static_cast<std::size_t>(r) >= region_count))
            throw std::invalid_argument(std::string(who) + ": region index " + std::to_string(r) + " of node " +
                                        std::to_string(v) + " is not a region of the assignment (" +
                                        std::to_string(region_count) + " regions)");
    }
}

}  // namespace tovrin
