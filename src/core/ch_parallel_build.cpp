// Batch-parallel contraction-hierarchy build: batches of pairwise non-adjacent
// nodes have their shortcuts found on native worker threads against the
// workspace as it was before the batch; the calling thread then applies them.
//
// Exactness: a batch is contracted in batch order, and the witness searches of
// its node at position i avoid the batch nodes at positions before i. Each
// witness found is then a path that still exists when the node is contracted
// one after another in batch order (arcs are never removed and batch nodes
// are not adjacent), so the batch keeps every distance between the remaining
// nodes, just as contracting its nodes one at a time does. Letting every batch
// node serve as every other's witness would not: two nodes could each rely on
// a path through the other.

#include <algorithm>
#include <memory>
#include <thread>

#include "core/ch_build_internals.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"
#include "core/stamp.h"
#include "core/worker_pool.h"

namespace tovrin {

namespace {

using namespace ch_detail;

struct ShortcutRecord {
    uint32_t from;
    uint32_t to;
    double weight;
    uint32_t middle;
};

// One unit of parallel work: the witness searches of one in-entry of a node.
struct EntryTask {
    uint32_t node;
    uint32_t in_index;
};

// Smallest priority first, then smallest id: a total order, so the batch
// does not depend on how a sort breaks ties.
struct Candidate {
    double priority;
    uint32_t node;
};
bool earlier(const Candidate& a, const Candidate& b) {
    return a.priority < b.priority || (a.priority == b.priority && a.node < b.node);
}

// One parallel build: the workspace, the ranking of the uncontracted nodes
// and the batch being contracted, with one method per step of a round.
class ParallelBuild {
public:
    ParallelBuild(const ArrayGraph& graph, const CHBuildConfig& config)
        : n_(graph.node_count()),
          config_(config),
          g_(graph),
          slots_(std::max(1u, std::thread::hardware_concurrency())),
          own_(n_),
          contracted_neighbors_(n_, 0),
          level_(n_, 0),
          priority_(n_, 0.0),
          batch_rank_(n_, INVALID_ID),
          near_batch_(n_),
          stale_(n_, 0) {
        detached_.detached = true;
        order_.reserve(n_);
    }

    ContractionResult run(const CHProgress& progress) {
        rank_all();
        uint32_t done = 0;
        while (done < n_) {
            select_batch(batch_limit_for(n_ - done));
            if (batch_.empty()) break;
            find_shortcuts();
            contract_batch(done);
            retire_batch();
            if (progress) progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / n_));
        }
        return assemble_contraction_result(g_, n_, level_, order_);
    }

private:
    // The automatic batch size follows the nodes still to contract. One sized
    // from the whole graph outgrows the remaining graph near the top, where a
    // batch then takes an independent set of the core whatever its
    // priorities: the most important nodes go early, their shortcuts make the
    // core dense, and on large grids the build became slower than the
    // sequential one with queries several times slower.
    uint32_t batch_limit_for(uint32_t remaining) const {
        return config_.batch_size != 0 ? config_.batch_size : std::max<uint32_t>(1, remaining / (4u * slots_));
    }

    // Work is split per in-entry, not per node: late in the build a few nodes
    // of huge degree would otherwise leave most threads idle. Every task only
    // reads the workspace, and its result depends on nothing but the task.
    void make_tasks(const std::vector<uint32_t>& nodes) {
        tasks_.clear();
        for (uint32_t v : nodes)
            for (uint32_t i = 0; i < g_.in[v].size(); ++i)
                if (!g_.contracted[g_.in[v][i].node]) tasks_.push_back({v, i});
    }

    template <typename Body>
    void run_tasks(const Body& body) {
        if (slots_ != 1 && tasks_.size() > slots_) {
            if (!pool_) {
                worker_ws_.assign(slots_, WitnessWorkspace(n_));
                pool_ = std::make_unique<WorkerPool>(slots_);
            }
            pool_->run(tasks_.size(), [&](unsigned s, std::size_t i) { body(worker_ws_[s], i); });
        } else {
            for (std::size_t i = 0; i < tasks_.size(); ++i) body(own_, i);
        }
    }

    // Priorities of `nodes` from the current counters.
    void compute_priorities(const std::vector<uint32_t>& nodes) {
        make_tasks(nodes);
        task_count_.assign(tasks_.size(), 0);
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            // Contracted nodes are detached by now: no flag tests needed.
            witness_pairs_of_in_entry(g_, ws, tasks_[i].node, tasks_[i].in_index, config_.priority_settle_limit,
                                      detached_);
            int32_t missing = 0;
            for (const WitnessQuery& q : ws.queries) missing += q.found ? 0 : 1;
            task_count_[i] = missing;
        });
        std::size_t t = 0;
        for (uint32_t v : nodes) {
            int32_t shortcuts = 0;
            for (; t < tasks_.size() && tasks_[t].node == v; ++t) shortcuts += task_count_[t];
            priority_[v] =
                priority_value(shortcuts, uncontracted_arcs(g_, v), contracted_neighbors_[v], level_[v], config_);
        }
    }

    // Every node's priority, and the uncontracted nodes in `earlier` order.
    // Only the nodes whose priority is computed anew change place later, so
    // the list is kept rather than re-sorted.
    void rank_all() {
        std::vector<uint32_t> all(n_);
        for (uint32_t v = 0; v < n_; ++v) all[v] = v;
        compute_priorities(all);
        ranked_.resize(n_);
        for (uint32_t v = 0; v < n_; ++v) ranked_[v] = {priority_[v], v};
        std::sort(ranked_.begin(), ranked_.end(), earlier);
    }

    // Select an independent batch: walk the uncontracted nodes by priority,
    // taking each one not adjacent to a node already taken. A node whose
    // neighbourhood changed since its priority was computed gets its priority
    // anew when the walk would take it (all such nodes of one walk at once, on
    // the workers), and the walk starts over: a node whose priority rose may
    // now come after others.
    void select_batch(uint32_t batch_limit) {
        for (;;) {
            near_batch_.clear();
            batch_.clear();
            stale_taken_.clear();
            for (const Candidate& c : ranked_) {
                if (batch_.size() >= batch_limit) break;
                const uint32_t v = c.node;
                if (near_batch_.contains(v)) continue;
                batch_.push_back(v);
                if (stale_[v]) stale_taken_.push_back(v);
                for (const ArcLists::View list : {g_.out[v], g_.in[v]})
                    for (const WorkArc& a : list)
                        if (!g_.contracted[a.node]) near_batch_.insert(a.node);
            }
            if (stale_taken_.empty()) return;
            std::sort(stale_taken_.begin(), stale_taken_.end());
            rerank(stale_taken_);
        }
    }

    // Fresh priorities for `nodes`, moved to their new places in the ranking.
    void rerank(const std::vector<uint32_t>& nodes) {
        compute_priorities(nodes);
        moved_.clear();
        for (uint32_t v : nodes) {
            stale_[v] = 2;  // fresh, and to be moved
            moved_.push_back({priority_[v], v});
        }
        ranked_.erase(std::remove_if(ranked_.begin(), ranked_.end(),
                                     [&](const Candidate& c) { return stale_[c.node] == 2; }),
                      ranked_.end());
        std::sort(moved_.begin(), moved_.end(), earlier);
        merged_.resize(ranked_.size() + moved_.size());
        std::merge(ranked_.begin(), ranked_.end(), moved_.begin(), moved_.end(), merged_.begin(), earlier);
        ranked_.swap(merged_);
        for (uint32_t v : nodes) stale_[v] = 0;
    }

    // The shortcuts each batch node needs, found on the workers. Batch nodes
    // are flagged, so pair lists skip them (a self-loop's own end included).
    // Searches ignore flags: earlier contractions are detached, and of the
    // batch only the nodes before the searching one are closed, by rank.
    void find_shortcuts() {
        for (uint32_t i = 0; i < batch_.size(); ++i) {
            batch_rank_[batch_[i]] = i;
            g_.contracted[batch_[i]] = 1;
        }
        make_tasks(batch_);
        if (task_records_.size() < tasks_.size()) task_records_.resize(tasks_.size());
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            const uint32_t v = tasks_[i].node;
            WitnessScope scope = detached_;
            scope.rank = batch_rank_.data();
            scope.below = batch_rank_[v];
            witness_pairs_of_in_entry(g_, ws, v, tasks_[i].in_index, config_.contraction_settle_limit, scope);
            const uint32_t u = g_.in[v][tasks_[i].in_index].node;
            std::vector<ShortcutRecord>& out = task_records_[i];
            out.clear();
            for (const WitnessQuery& q : ws.queries)
                if (!q.found) out.push_back({u, q.target, q.max_length, v});
        });
        for (uint32_t v : batch_) batch_rank_[v] = INVALID_ID;
    }

    // Apply on this thread in batch order: the result does not depend on the
    // thread count or timing.
    void contract_batch(uint32_t& done) {
        std::size_t task = 0;
        for (const uint32_t t : batch_) {
            const uint32_t k = done;
            level_[t] = k;
            order_.push_back(t);
            ++done;
            // Tasks of t are consecutive and in in-entry order, so records come
            // in the order the node's own pair loop would produce them.
            for (; task < tasks_.size() && tasks_[task].node == t; ++task)
                for (const ShortcutRecord& r : task_records_[task])
                    apply_shortcut(g_, r.from, r.to, r.weight, r.middle);
            update_neighbor_counters(g_, t, k, contracted_neighbors_, level_);
        }
        for (uint32_t t : batch_) detach_contracted(g_, t);
        g_.out.compact_if_sparse();
        g_.in.compact_if_sparse();
    }

    // The batch's neighbours have priorities of the past; the batch leaves
    // the ranking.
    void retire_batch() {
        for (uint32_t t : batch_)
            for (const ArcLists::View list : {g_.out[t], g_.in[t]})
                for (const WorkArc& a : list)
                    if (!g_.contracted[a.node]) stale_[a.node] = 1;
        ranked_.erase(std::remove_if(ranked_.begin(), ranked_.end(),
                                     [&](const Candidate& c) { return g_.contracted[c.node] != 0; }),
                      ranked_.end());
    }

    const uint32_t n_;
    const CHBuildConfig& config_;
    ContractionGraph g_;
    const unsigned slots_;

    WitnessWorkspace own_;
    std::vector<WitnessWorkspace> worker_ws_;  // one per thread, made on first use
    std::unique_ptr<WorkerPool> pool_;         // started on first use

    std::vector<int32_t> contracted_neighbors_;
    std::vector<uint32_t> level_;
    std::vector<uint32_t> order_;
    std::vector<double> priority_;

    std::vector<EntryTask> tasks_;
    std::vector<int32_t> task_count_;
    std::vector<std::vector<ShortcutRecord>> task_records_;

    WitnessScope detached_;
    std::vector<uint32_t> batch_rank_;  // position of each node in the current batch; INVALID_ID elsewhere

    std::vector<Candidate> ranked_, moved_, merged_;
    StampedSet near_batch_;  // neighbours of the nodes taken into the batch
    std::vector<uint32_t> batch_;
    std::vector<uint32_t> stale_taken_;
    std::vector<uint8_t> stale_;  // priority computed before the node's neighbourhood last changed
};

}  // namespace

ContractionResult build_ch_parallel(const ArrayGraph& graph, const CHBuildConfig& config,
                                    const CHProgress& progress) {
    return ParallelBuild(graph, config).run(progress);
}

}  // namespace tovrin
