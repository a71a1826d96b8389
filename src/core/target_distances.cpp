#include "core/target_distances.h"

#include "core/contraction_hierarchy.h"

namespace tovrin {

TargetDistances::TargetDistances(const ContractionResult& ch) : ch_(&ch) {}

void TargetDistances::reset(uint32_t target) {
    const std::size_t n = ch_->num_nodes();
    if (memo_.size() != n) {
        back_.assign(n, Back{INF, 0, INVALID_ID, INVALID_ID});
        memo_.assign(n, Memo{INF, 0, 0, INVALID_ID, INVALID_ID});
    }
    const uint32_t stamp = stamp_.advance([this] {
        for (Back& b : back_) b.stamp = 0;
        for (Memo& m : memo_) m.stamp = m.open_stamp = 0;
    });
    target_ = target;
    // The whole backward search space of the target, run to exhaustion: every
    // distance to the target is an upward climb from the node plus one of these.
    const ContractionResult& ch = *ch_;
    heap_.clear();
    back_[target] = {0.0, stamp, INVALID_ID, INVALID_ID};
    heap_.push(target, 0.0);
    while (!heap_.empty()) {
        const auto [x, d] = heap_.pop();
        if (d > back_[x].distance) continue;
        for (uint32_t k = ch.down_offsets()[x]; k < ch.down_offsets()[x + 1]; ++k) {
            const uint32_t y = ch.down_targets()[k];  // the arc y->x
            const double nd = d + ch.down_weights()[k];
            Back& by = back_[y];
            if (by.stamp != stamp || nd < by.distance) {
                by = {nd, stamp, x, ch.down_middle()[k]};
                heap_.push(y, nd);
            }
        }
    }
}

double TargetDistances::compute(uint32_t node) {
    // Post-order over the upward arcs, which climb strictly in level, so the
    // walk ends; an explicit stack since the climb can be long.
    const ContractionResult& ch = *ch_;
    const uint32_t stamp = stamp_.current();
    stack_.clear();
    stack_.push_back(node);
    while (!stack_.empty()) {
        const uint32_t v = stack_.back();
        Memo& mv = memo_[v];
        if (mv.stamp == stamp) {
            stack_.pop_back();
            continue;
        }
        const uint32_t begin = ch.up_offsets()[v], end = ch.up_offsets()[v + 1];
        if (mv.open_stamp != stamp) {
            mv.open_stamp = stamp;
            for (uint32_t k = begin; k < end; ++k) {
                const uint32_t y = ch.up_targets()[k];
                if (memo_[y].stamp != stamp) stack_.push_back(y);
            }
            continue;
        }
        double best = INF;
        uint32_t next = INVALID_ID, middle = INVALID_ID;
        if (back_[v].stamp == stamp) best = back_[v].distance;
        for (uint32_t k = begin; k < end; ++k) {
            const double via = ch.up_weights()[k] + memo_[ch.up_targets()[k]].value;
            if (via < best) {
                best = via;
                next = ch.up_targets()[k];
                middle = ch.up_middle()[k];
            }
        }
        mv.value = best;
        mv.next = next;
        mv.middle = middle;
        mv.stamp = stamp;
        stack_.pop_back();
    }
    return memo_[node].value;
}

}  // namespace tovrin
