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
#include <atomic>
#include <exception>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ch_build_internals.h"
#include "core/constants.h"
#include "core/contraction_hierarchy.h"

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

// Native worker threads that live for one build and run one body at a time:
// a build asks for thousands of small rounds of searches, too many to start
// threads for each. The destructor joins every thread, so none outlives the
// build, also when the build ends by an exception.
class WorkerPool {
public:
    // Starts `workers` threads; when starting one fails, the ones started are
    // joined and the platform's error is rethrown.
    explicit WorkerPool(unsigned workers) : errors_(workers) {
        try {
            threads_.reserve(workers);
            for (unsigned s = 0; s < workers; ++s) threads_.emplace_back([this, s] { serve(s); });
        } catch (...) {
            stop();
            throw;
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop(); }

    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

    // Runs body(slot, i) for every i in [0, count), indices taken in small
    // grains (the cost per index varies a lot). Results depend only on i, never
    // on which thread ran it. Returns when every worker is idle again; the
    // first exception of a body is then rethrown here.
    template <typename Body>
    void run(std::size_t count, const Body& body) {
        if (count == 0) return;
        const std::function<void(unsigned, std::size_t)> job = [&body](unsigned slot, std::size_t i) { body(slot, i); };
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            count_ = count;
            grain_ = std::max<std::size_t>(1, count / (static_cast<std::size_t>(size()) * 32));
            next_ = 0;
            failed_ = false;
            busy_ = size();
            ++generation_;
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
        for (std::exception_ptr& e : errors_) {
            if (!e) continue;
            const std::exception_ptr error = e;
            for (std::exception_ptr& other : errors_) other = nullptr;
            std::rethrow_exception(error);
        }
    }

private:
    void serve(unsigned slot) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                seen = generation_;
            }
            try {
                for (;;) {
                    if (failed_.load(std::memory_order_relaxed)) break;
                    const std::size_t begin = next_.fetch_add(grain_, std::memory_order_relaxed);
                    if (begin >= count_) break;
                    const std::size_t end = std::min(count_, begin + grain_);
                    for (std::size_t i = begin; i < end; ++i) (*job_)(slot, i);
                }
            } catch (...) {
                errors_[slot] = std::current_exception();
                failed_ = true;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) idle_.notify_one();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    std::vector<std::thread> threads_;
    std::vector<std::exception_ptr> errors_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    const std::function<void(unsigned, std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t grain_ = 1;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    unsigned busy_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

}  // namespace

ContractionResult build_ch_parallel(const ArrayGraph& graph, const CHBuildConfig& config,
                                    const CHProgress& progress) {
    const uint32_t n = graph.node_count();
    ContractionGraph g(graph);
    const unsigned slots = std::max(1u, std::thread::hardware_concurrency());
    // The automatic batch size follows the nodes still to contract. One sized
    // from the whole graph outgrows the remaining graph near the top, where a
    // batch then takes an independent set of the core whatever its
    // priorities: the most important nodes go early, their shortcuts make the
    // core dense, and on large grids the build became slower than the
    // sequential one with queries several times slower.
    auto batch_limit_for = [&](uint32_t remaining) {
        return config.batch_size != 0 ? config.batch_size : std::max<uint32_t>(1, remaining / (4u * slots));
    };
    const bool threaded = slots != 1;

    WitnessWorkspace own(n);
    std::vector<WitnessWorkspace> worker_ws;  // one per thread, made on first use
    std::unique_ptr<WorkerPool> pool;         // started on first use

    std::vector<int32_t> contracted_neighbors(n, 0);
    std::vector<uint32_t> level(n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    std::vector<double> priority(n, 0.0);

    // Work is split per in-entry, not per node: late in the build a few nodes
    // of huge degree would otherwise leave most threads idle. Every task only
    // reads the workspace, and its result depends on nothing but the task.
    std::vector<EntryTask> tasks;
    std::vector<int32_t> task_count;
    std::vector<std::vector<ShortcutRecord>> task_records;
    auto make_tasks = [&](const std::vector<uint32_t>& nodes) {
        tasks.clear();
        for (uint32_t v : nodes)
            for (uint32_t i = 0; i < g.in[v].size(); ++i)
                if (!g.contracted[g.in[v][i].node]) tasks.push_back({v, i});
    };
    auto run_tasks = [&](const auto& body) {
        if (threaded && tasks.size() > slots) {
            if (!pool) {
                worker_ws.assign(slots, WitnessWorkspace(n));
                pool = std::make_unique<WorkerPool>(slots);
            }
            pool->run(tasks.size(), [&](unsigned s, std::size_t i) { body(worker_ws[s], i); });
        } else {
            for (std::size_t i = 0; i < tasks.size(); ++i) body(own, i);
        }
    };

    WitnessScope detached;
    detached.detached = true;
    // Position of each node in the current batch; INVALID_ID elsewhere.
    std::vector<uint32_t> batch_rank(n, INVALID_ID);

    // Priorities of `nodes` from the current counters.
    auto recompute = [&](const std::vector<uint32_t>& nodes) {
        make_tasks(nodes);
        task_count.assign(tasks.size(), 0);
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            // Contracted nodes are detached by now: no flag tests needed.
            witness_pairs_of_in_entry(g, ws, tasks[i].node, tasks[i].in_index, config.priority_settle_limit, detached);
            int32_t missing = 0;
            for (const WitnessQuery& q : ws.queries) missing += q.found ? 0 : 1;
            task_count[i] = missing;
        });
        std::size_t t = 0;
        for (uint32_t v : nodes) {
            int32_t shortcuts = 0;
            for (; t < tasks.size() && tasks[t].node == v; ++t) shortcuts += task_count[t];
            priority[v] = priority_value(shortcuts, uncontracted_arcs(g, v), contracted_neighbors[v], level[v], config);
        }
    };

    std::vector<uint32_t> all(n);
    for (uint32_t v = 0; v < n; ++v) all[v] = v;
    recompute(all);

    struct Candidate {
        double priority;
        uint32_t node;
    };
    // Smallest priority first, then smallest id: a total order, so the batch
    // does not depend on how a sort breaks ties.
    const auto earlier = [](const Candidate& a, const Candidate& b) {
        return a.priority < b.priority || (a.priority == b.priority && a.node < b.node);
    };
    // The uncontracted nodes in that order. Only the nodes whose priority is
    // computed anew change place, so the list is kept rather than re-sorted.
    std::vector<Candidate> ranked(n), moved, merged;
    for (uint32_t v = 0; v < n; ++v) ranked[v] = {priority[v], v};
    std::sort(ranked.begin(), ranked.end(), earlier);

    std::vector<uint32_t> mark(n, 0);  // stamp: neighbour of a node taken into the batch
    uint32_t stamp = 0;
    std::vector<uint32_t> batch;
    std::vector<uint32_t> stale_taken;
    // Priority computed before the node's neighbourhood last changed.
    std::vector<uint8_t> stale(n, 0);

    uint32_t done = 0;
    while (done < n) {
        // Select an independent batch: walk the uncontracted nodes by priority,
        // taking each one not adjacent to a node already taken. A node whose
        // neighbourhood changed since its priority was computed gets its
        // priority anew when the walk would take it (all such nodes of one
        // walk at once, on the workers), and the walk starts over: a node whose
        // priority rose may now come after others.
        const uint32_t batch_limit = batch_limit_for(n - done);
        for (;;) {
            ++stamp;
            batch.clear();
            stale_taken.clear();
            for (const Candidate& c : ranked) {
                if (batch.size() >= batch_limit) break;
                const uint32_t v = c.node;
                if (mark[v] == stamp) continue;
                batch.push_back(v);
                if (stale[v]) stale_taken.push_back(v);
                for (const ArcLists::View list : {g.out[v], g.in[v]})
                    for (const WorkArc& a : list)
                        if (!g.contracted[a.node]) mark[a.node] = stamp;
            }
            if (stale_taken.empty()) break;
            std::sort(stale_taken.begin(), stale_taken.end());
            recompute(stale_taken);
            moved.clear();
            for (uint32_t v : stale_taken) {
                stale[v] = 2;  // fresh, and to be moved
                moved.push_back({priority[v], v});
            }
            ranked.erase(std::remove_if(ranked.begin(), ranked.end(),
                                        [&](const Candidate& c) { return stale[c.node] == 2; }),
                         ranked.end());
            std::sort(moved.begin(), moved.end(), earlier);
            merged.resize(ranked.size() + moved.size());
            std::merge(ranked.begin(), ranked.end(), moved.begin(), moved.end(), merged.begin(), earlier);
            ranked.swap(merged);
            for (uint32_t v : stale_taken) stale[v] = 0;
        }
        if (batch.empty()) break;

        // Batch nodes are flagged, so pair lists skip them (a self-loop's own
        // end included). Searches ignore flags: earlier contractions are
        // detached, and of the batch only the nodes before the searching one
        // are closed, by rank.
        for (uint32_t i = 0; i < batch.size(); ++i) {
            batch_rank[batch[i]] = i;
            g.contracted[batch[i]] = 1;
        }
        make_tasks(batch);
        if (task_records.size() < tasks.size()) task_records.resize(tasks.size());
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            const uint32_t v = tasks[i].node;
            WitnessScope scope = detached;
            scope.rank = batch_rank.data();
            scope.below = batch_rank[v];
            witness_pairs_of_in_entry(g, ws, v, tasks[i].in_index, config.contraction_settle_limit, scope);
            const uint32_t u = g.in[v][tasks[i].in_index].node;
            std::vector<ShortcutRecord>& out = task_records[i];
            out.clear();
            for (const WitnessQuery& q : ws.queries)
                if (!q.found) out.push_back({u, q.target, q.max_length, v});
        });

        for (uint32_t v : batch) batch_rank[v] = INVALID_ID;

        // Apply on this thread in batch order: the result does not depend on
        // the thread count or timing.
        std::size_t task = 0;
        for (const uint32_t t : batch) {
            const uint32_t k = done;
            level[t] = k;
            order.push_back(t);
            ++done;
            // Tasks of t are consecutive and in in-entry order, so records come
            // in the order the node's own pair loop would produce them.
            for (; task < tasks.size() && tasks[task].node == t; ++task)
                for (const ShortcutRecord& r : task_records[task]) apply_shortcut(g, r.from, r.to, r.weight, r.middle);
            update_neighbor_counters(g, t, k, contracted_neighbors, level);
        }
        for (uint32_t t : batch) detach_contracted(g, t);
        g.out.compact_if_sparse();
        g.in.compact_if_sparse();

        for (uint32_t t : batch)
            for (const ArcLists::View list : {g.out[t], g.in[t]})
                for (const WorkArc& a : list)
                    if (!g.contracted[a.node]) stale[a.node] = 1;
        ranked.erase(std::remove_if(ranked.begin(), ranked.end(),
                                    [&](const Candidate& c) { return g.contracted[c.node] != 0; }),
                     ranked.end());
        if (progress) progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / n));
    }
    return assemble_contraction_result(g, n, level, order);
}

}  // namespace tovrin
