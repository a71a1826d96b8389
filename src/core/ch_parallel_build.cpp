// Batch-parallel contraction-hierarchy build: batches of pairwise non-adjacent
// nodes have their shortcuts found on native worker threads against the
// workspace as it was before the batch; the calling thread then applies them.
//
// Exactness: while a batch's witness searches run, every node of the batch is
// already flagged as contracted, so no batch node can serve as a witness for
// another's shortcut. Contracting the whole batch at once then keeps every
// distance between the remaining nodes, just as contracting one node does.

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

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

// Runs body(slot, i) for every i in [0, count) on `workers` native threads that
// take indices in small grains (the cost per index varies a lot). Results
// depend only on i, never on which thread ran it. Every started thread is
// joined before the first exception (of a body or of starting a thread) is
// rethrown on the calling thread.
template <typename Body>
void run_on_workers(unsigned workers, std::size_t count, const Body& body) {
    workers = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    const std::size_t grain = std::max<std::size_t>(1, count / (static_cast<std::size_t>(workers) * 32));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors(workers);
    auto work = [&](unsigned slot) {
        try {
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                const std::size_t begin = next.fetch_add(grain, std::memory_order_relaxed);
                if (begin >= count) return;
                const std::size_t end = std::min(count, begin + grain);
                for (std::size_t i = begin; i < end; ++i) body(slot, i);
            }
        } catch (...) {
            errors[slot] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    std::exception_ptr start_error;
    try {
        threads.reserve(workers);
        for (unsigned s = 0; s < workers; ++s) threads.emplace_back(work, s);
    } catch (...) {
        start_error = std::current_exception();
        failed = true;
    }
    for (std::thread& t : threads) t.join();
    if (start_error) std::rethrow_exception(start_error);
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace

ContractionResult build_ch_parallel(const ArrayGraph& graph, const CHBuildConfig& config,
                                    const CHProgress& progress) {
    const uint32_t n = graph.node_count();
    ContractionGraph g(graph);
    const unsigned slots = std::max(1u, std::thread::hardware_concurrency());
    const uint32_t batch_limit =
        config.batch_size != 0 ? config.batch_size : std::max<uint32_t>(1, n / (4u * slots));
    const bool threaded = slots != 1;

    WitnessWorkspace own(n);
    std::vector<WitnessWorkspace> worker_ws;  // one per thread, made on first use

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
            if (worker_ws.empty()) worker_ws.assign(slots, WitnessWorkspace(n));
            run_on_workers(slots, tasks.size(), [&](unsigned s, std::size_t i) { body(worker_ws[s], i); });
        } else {
            for (std::size_t i = 0; i < tasks.size(); ++i) body(own, i);
        }
    };

    // Priorities of `nodes` from the current counters.
    auto recompute = [&](const std::vector<uint32_t>& nodes) {
        make_tasks(nodes);
        task_count.assign(tasks.size(), 0);
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            // Contracted nodes are detached by now: no flag tests needed.
            witness_pairs_of_in_entry(g, ws, tasks[i].node, tasks[i].in_index, config.priority_settle_limit, true);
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

    std::vector<uint32_t> remaining(n);
    for (uint32_t v = 0; v < n; ++v) remaining[v] = v;
    recompute(remaining);

    std::vector<uint32_t> mark(n, 0);  // batch stamp: neighbour of a taken node / node to re-prioritise
    uint32_t stamp = 0;
    struct Candidate {
        double priority;
        uint32_t node;
    };
    // Smallest priority first, then smallest id: a total order, so the batch
    // does not depend on how the heap breaks ties.
    const auto later = [](const Candidate& a, const Candidate& b) {
        return a.priority > b.priority || (a.priority == b.priority && a.node > b.node);
    };
    std::vector<Candidate> candidates;
    std::vector<uint32_t> batch;
    std::vector<uint32_t> touched;

    uint32_t done = 0;
    while (done < n) {
        // Select an independent batch: walk the uncontracted nodes by priority,
        // taking each one not adjacent to a node already taken.
        ++stamp;
        candidates.clear();
        for (uint32_t v : remaining) candidates.push_back({priority[v], v});
        std::make_heap(candidates.begin(), candidates.end(), later);
        batch.clear();
        while (!candidates.empty() && batch.size() < batch_limit) {
            std::pop_heap(candidates.begin(), candidates.end(), later);
            const uint32_t v = candidates.back().node;
            candidates.pop_back();
            if (mark[v] == stamp) continue;
            batch.push_back(v);
            for (const ArcLists::View list : {g.out[v], g.in[v]})
                for (const WorkArc& a : list)
                    if (!g.contracted[a.node]) mark[a.node] = stamp;
        }
        if (batch.empty()) break;

        // Flag the batch before searching, so that witnesses avoid all of it.
        for (uint32_t v : batch) g.contracted[v] = 1;
        make_tasks(batch);
        if (task_records.size() < tasks.size()) task_records.resize(tasks.size());
        run_tasks([&](WitnessWorkspace& ws, std::size_t i) {
            const uint32_t v = tasks[i].node;
            witness_pairs_of_in_entry(g, ws, v, tasks[i].in_index, config.contraction_settle_limit);
            const uint32_t u = g.in[v][tasks[i].in_index].node;
            std::vector<ShortcutRecord>& out = task_records[i];
            out.clear();
            for (const WitnessQuery& q : ws.queries)
                if (!q.found) out.push_back({u, q.target, q.max_length, v});
        });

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

        ++stamp;
        touched.clear();
        for (uint32_t t : batch)
            for (const ArcLists::View list : {g.out[t], g.in[t]})
                for (const WorkArc& a : list)
                    if (!g.contracted[a.node] && mark[a.node] != stamp) {
                        mark[a.node] = stamp;
                        touched.push_back(a.node);
                    }
        std::sort(touched.begin(), touched.end());
        recompute(touched);

        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&](uint32_t v) { return g.contracted[v] != 0; }),
                        remaining.end());
        if (progress) progress(static_cast<int>(static_cast<uint64_t>(done) * 100 / n));
    }
    return assemble_contraction_result(g, n, level, order);
}

}  // namespace tovrin
