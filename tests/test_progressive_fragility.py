"""Progressive elimination: degradation curves as an area's arcs fail in turn.

The oracles rebuild the sampled-path score in Python: pairs drawn with the
MT19937-64 oracle, SciPy distances over the area's subgraph without the roads
of the removed arcs (a removal closes both directions), Monte Carlo orders
shuffled by the same oracle. Greedy-fragility levels are checked against
scenario_fragility with the chosen arcs blocked.
"""

import gc
import math

import networkx as nx
import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, error_probe, exact_betweenness, min_digraph, polygon, random_one_way_grid
from oracles import scipy_distances, unit_grid

SS = tv.SelectionStrategy
RM = tv.RecomputeMode


def grid_graph(seed, rows, cols, one_way=0.0, twin=None, unit=1):
    """A rows x cols grid 0.01 degrees apart, integer weights (decimals with
    `unit` 10); some roads one-way. `twin` "after": the first arc gets a dearer
    twin right after it; "before": every third arc gets a dearer twin right
    before it."""
    rng = np.random.default_rng(seed)
    coords = [(r * 0.01, c * 0.01) for r in range(rows) for c in range(cols)]
    arcs = random_one_way_grid(rng, rows, cols, one_way, unit=unit)
    if twin == "after":
        a, b, w = arcs[0]
        arcs.insert(1, (a, b, w + 3.0))
    elif twin == "before":
        arcs = [x for i, (a, b, w) in enumerate(arcs) for x in ([(a, b, w + 3.0)] if i % 3 == 0 else []) + [(a, b, w)]]
    s, t, w = zip(*arcs)
    return tv.Graph.from_coo(rows * cols, list(s), list(t), list(w), np.array(coords))


def box(lat0, lon0, lat1, lon1):
    return polygon([(lat0, lon0), (lat0, lon1), (lat1, lon1), (lat1, lon0)])


def whole(rows, cols):
    return box(-0.005, -0.005, rows * 0.01 - 0.005, cols * 0.01 - 0.005)


def make_config(boundary, strategy=SS.MONTE_CARLO, od=20, **fields):
    cfg = tv.ProgressiveFragilityConfig()
    cfg.base_config.boundary = boundary
    cfg.base_config.od_sample_count = od
    cfg.selection_strategy = strategy
    for k, v in fields.items():
        setattr(cfg, k, v)
    return cfg


def run(graph, cfg):
    ch = tv.build_ch(graph)
    return tv.progressive_fragility(graph, ch, tv.ShortcutIndex(ch), cfg)


# ---- Python oracle of the sampled-path score -------------------------------

class Area:
    def __init__(self, graph, boundary):
        sub = tv.extract_subgraph(graph, boundary)
        self.g = sub.graph
        self.n = self.g.node_count
        self.o2n = sub.original_to_new
        s, t, w = (x.tolist() for x in self.g.to_coo())
        self.arcs = list(zip(s, t, w))
        self.candidates = [(sub.new_to_original[a], sub.new_to_original[b]) for a, b, _ in self.arcs]

    def distances(self, sources, removed=()):
        keys = {(min(a, b), max(a, b)) for a, b in removed}
        kept = [a for a in self.arcs if (min(a[0], a[1]), max(a[0], a[1])) not in keys]
        src, dst, w = zip(*kept) if kept else ((), (), ())
        return scipy_distances(self.n, list(src), list(dst), list(w), sources=sources)

    def pairs(self, count, seed):
        wanted = count or 20
        rng = MT19937_64(seed)
        out = []
        for _ in range(5 * wanted):
            if len(out) == wanted:
                break
            s, t = rng.bounded(self.n), rng.bounded(self.n)
            if s == t:
                continue
            d = self.distances([s])[0][t]
            if math.isfinite(d) and d > 0:
                out.append((s, t, d))
        return out

    def score(self, pairs, removed):
        sources = sorted({s for s, _, _ in pairs})
        dist = dict(zip(sources, self.distances(sources, removed)))
        ratios = [dist[s][t] / d for s, t, d in pairs if math.isfinite(dist[s][t])]
        mean = sum(ratios) / len(ratios) if ratios else 0.0
        return 0.4 * min(1.0, (mean - 1) / 5) + 0.6 * (1 - len(ratios) / len(pairs))

    def local(self, pair):
        return self.o2n[pair[0]], self.o2n[pair[1]]


def shuffled(items, seed):
    items = list(items)
    MT19937_64(seed).shuffle(items)
    return items


def stats(values):
    s = sorted(values)
    n = len(s)
    mean = sum(s) / n
    std = math.sqrt(sum((x - mean) ** 2 for x in s) / (n - 1)) if n > 1 else 0.0
    return dict(mean=mean, std=std, p25=s[n * 25 // 100], p50=s[n // 2], p75=s[n * 75 // 100],
                p90=s[min(9 * n // 10, n - 1)], frac=sum(x >= 0.99 for x in s) / n)


def expected_summary(means, threshold=0.7, delta=0.15):
    k = len(means) - 1
    auc = sum(means)
    out = dict(auc_raw=auc, auc_normalized=auc / (k + 1), critical_k=-1, jump_detected=False, jump_at_k=-1,
               jump_magnitude=0.0, auc_excess=(auc - (k + 1) * means[0]) / k if k else 0.0)
    out["critical_k"] = next((i for i in range(1, k + 1) if means[i] > threshold), -1)
    tau = max(0.01, means[0]) * delta
    for i in range(1, k + 1):
        d = means[i] - means[i - 1]
        if d > tau and d > out["jump_magnitude"]:
            out.update(jump_magnitude=d, jump_detected=True, jump_at_k=i)
    return out


def check_summary(r):
    want = expected_summary([lv.mean_composite for lv in r.curve])
    for key, value in want.items():
        assert getattr(r, key) == pytest.approx(value, rel=1e-12, abs=1e-15), key


GRIDS = [
    # seed, rows, cols, one_way, twin
    (0, 3, 4, 0.0, None),
    (1, 4, 4, 0.4, None),
    (2, 3, 5, 0.2, "after"),
    (5, 3, 5, 0.2, "before"),
]


@pytest.mark.parametrize("seed, rows, cols, one_way, twin", GRIDS)
@pytest.mark.parametrize("k_max, runs", [(1, 1), (4, 2), (9, 7)])
def test_monte_carlo_levels_against_scipy(seed, rows, cols, one_way, twin, k_max, runs):
    graph = grid_graph(seed, rows, cols, one_way, twin)
    boundary = whole(rows, cols)
    r = run(graph, make_config(boundary, k_max=k_max, monte_carlo_runs=runs, base_seed=seed + 5, od=12))
    area = Area(graph, boundary)
    k = min(len(area.candidates) - 1, k_max)
    pairs = area.pairs(12, 999999 + seed + 5)
    orders = [shuffled([area.local(c) for c in area.candidates], seed + 5 + i) for i in range(runs)]
    assert r.k_max_used == k and [lv.k for lv in r.curve] == list(range(k + 1))
    assert (r.curve[0].k, r.curve[0].mean_composite, r.curve[0].run_values) == (0, 0.0, [])
    assert r.removal_sequence == []
    for level in r.curve[1:]:
        want = [area.score(pairs, order[:level.k]) for order in orders]
        assert level.run_values == pytest.approx(want, rel=1e-12, abs=1e-15)
        st = stats(level.run_values)
        assert level.mean_composite == pytest.approx(st["mean"], rel=1e-12, abs=1e-15)
        assert level.std_composite == pytest.approx(st["std"], rel=1e-9, abs=1e-12)
        assert (level.p25, level.p50, level.p75, level.p90) == (st["p25"], st["p50"], st["p75"], st["p90"])
        assert level.iqr == level.p75 - level.p25
        assert level.fraction_disconnected == st["frac"]
        assert level.removed_edge == (0, 0)
    check_summary(r)


@pytest.mark.parametrize("seed, rows, cols, one_way, twin", GRIDS)
@pytest.mark.parametrize("k_max", [1, 3, 8])
def test_greedy_betweenness_levels_against_scipy(seed, rows, cols, one_way, twin, k_max):
    graph = grid_graph(seed, rows, cols, one_way, twin)
    boundary = whole(rows, cols)
    cfg = make_config(boundary, SS.GREEDY_BETWEENNESS, od=5, k_max=k_max)
    cfg.base_config.seed = seed + 11
    r = run(graph, cfg)
    area = Area(graph, boundary)
    k = min(len(area.candidates) - 1, k_max)
    pairs = area.pairs(20, seed + 11)  # never fewer than 20 pairs wanted
    seq = r.removal_sequence
    assert r.k_max_used == k and len(seq) == k
    assert all(c in area.candidates for c in seq)
    assert [lv.k for lv in r.curve] == list(range(k + 1))
    assert [lv.removed_edge for lv in r.curve[1:]] == seq
    for level in r.curve[1:]:
        removed = [area.local(c) for c in seq[:level.k]]
        assert level.mean_composite == pytest.approx(area.score(pairs, removed), rel=1e-12, abs=1e-15)
        assert level.run_values == [] and level.std_composite == 0.0
    check_summary(r)


@pytest.mark.parametrize("seed, rows, cols, one_way, twin",
                         [(3, 3, 4, 0.0, None), (4, 4, 4, 0.5, None), (6, 3, 4, 0.0, "before"), (7, 4, 4, 0.3, "after")])
def test_greedy_betweenness_ranks_by_betweenness_ties_in_candidate_order(seed, rows, cols, one_way, twin):
    # A pair's score is that of its cheapest arc, whichever parallel arc is listed first.
    graph = grid_graph(seed, rows, cols, one_way, twin)
    boundary = whole(rows, cols)
    area = Area(graph, boundary)
    k = len(area.candidates) - 1
    r = run(graph, make_config(boundary, SS.GREEDY_BETWEENNESS, k_max=k))
    g = min_digraph(area.n, area.arcs)
    score = nx.edge_betweenness_centrality(g, normalized=False, weight="weight")
    local = [area.local(c) for c in area.candidates]
    order = sorted(range(len(local)), key=lambda j: (-round(score[local[j]], 9), j))
    # the first arc of each road in rank order: the other arcs of a road close nothing new
    first = {}
    for j in order:
        first.setdefault(road(area.candidates[j]), j)
    picks = sorted(first.values(), key=order.index)
    assert r.removal_sequence == [area.candidates[j] for j in picks]


def road(pair):
    return min(pair), max(pair)


UNIT_BOX = box(-0.001, -0.001, 0.011, 0.011)


@pytest.mark.parametrize("twins", [False, True])
@pytest.mark.parametrize("k_max", [6, 64])
def test_greedy_betweenness_levels_close_a_new_road_each(twins, k_max):
    # Replay: each level takes a candidate of highest betweenness in the intact
    # area (NetworkX) among those whose road no earlier level closed; level k
    # scores the area with the roads of levels 1 .. k closed both ways. The
    # grid has 60 roads, so with k_max 64 the last four levels are not reached.
    graph = unit_grid(6, twins)
    r = run(graph, make_config(UNIT_BOX, SS.GREEDY_BETWEENNESS, k_max=k_max))
    area = Area(graph, UNIT_BOX)
    score = nx.edge_betweenness_centrality(min_digraph(area.n, area.arcs), normalized=False, weight="weight")
    seq = r.removal_sequence
    closed = set()
    for pick in seq:
        best = max(score[area.local(c)] for c in area.candidates if road(c) not in closed)
        assert pick in area.candidates and road(pick) not in closed
        assert score[area.local(pick)] == pytest.approx(best, rel=1e-9)
        closed.add(road(pick))
    reached = min(k_max, 60)
    assert r.k_max_used == k_max and len(seq) == reached
    pairs = area.pairs(20, 42)
    for level in r.curve[1:reached + 1]:
        removed = [area.local(c) for c in seq[:level.k]]
        assert level.mean_composite == pytest.approx(area.score(pairs, removed), rel=1e-12, abs=1e-15)
    assert [(lv.k, lv.removed_edge) for lv in r.curve[1:reached + 1]] == list(zip(range(1, reached + 1), seq))
    assert all((lv.k, lv.mean_composite, lv.removed_edge) == (0, 0.0, (0, 0)) for lv in r.curve[reached + 1:])
    check_summary(r)


@pytest.mark.parametrize("seed, rows, cols", [(15, 4, 4), (17, 4, 5), (8, 5, 5), (14, 5, 5)])
def test_greedy_betweenness_on_decimal_weights_ranks_by_exact_scores(seed, rows, cols):
    # Decimal weights: routes whose lengths tie only up to rounding all carry
    # their share. Every road one-way, so every candidate is a road of its own.
    graph = grid_graph(seed, rows, cols, one_way=1.0, unit=10)
    boundary = whole(rows, cols)
    area = Area(graph, boundary)
    k = len(area.candidates) - 1
    r = run(graph, make_config(boundary, SS.GREEDY_BETWEENNESS, k_max=k))
    edge, _ = exact_betweenness(area.g, range(area.n))
    score = {(a, b): x for (a, b, _), x in zip(area.arcs, edge)}
    ranked = [score[area.local(c)] for c in r.removal_sequence]
    assert len(ranked) == k
    assert all(a >= b - 1e-9 for a, b in zip(ranked, ranked[1:]))
    assert all(score[area.local(c)] <= ranked[-1] + 1e-9 for c in area.candidates if c not in r.removal_sequence)


def scenario_composite(graph, base, blocked):
    ch = tv.build_ch(graph)
    sc = tv.ScenarioConfig()
    sc.baseline = base
    sc.blocked_edges = blocked
    return tv.scenario_fragility(graph, ch, tv.ShortcutIndex(ch), sc).scenario.composite_index


@pytest.mark.parametrize("mode", [RM.FULL_RECOMPUTE, RM.FAST_APPROXIMATE])
@pytest.mark.parametrize("seed, one_way", [(5, 0.0), (6, 0.4)])
def test_greedy_fragility_levels_equal_scenario_composites(mode, seed, one_way):
    graph = grid_graph(seed, 4, 5, one_way)
    boundary = box(-0.005, -0.005, 0.025, 0.035)  # three rows and four columns: the area has entry points
    cfg = make_config(boundary, SS.GREEDY_FRAGILITY, od=15, k_max=3, recompute_mode=mode)
    if mode == RM.FAST_APPROXIMATE:
        # without the spectral term the scenario's full runs score alike
        cfg.base_config.weights.connectivity_weight = 0.0
    r = run(graph, cfg)
    seq = r.removal_sequence
    assert r.k_max_used == 3 and len(seq) == 3 and len(set(seq)) == 3
    assert [lv.removed_edge for lv in r.curve[1:]] == seq
    base = cfg.base_config
    for i in range(1, 4):
        assert r.curve[i].k == i
        assert r.curve[i].mean_composite == scenario_composite(graph, base, seq[:i])
    assert r.curve[0].mean_composite == 0.0
    check_summary(r)
    assert r.jump_at_k == 1  # from the forced 0.0 of level 0


@pytest.mark.parametrize("k_max", [3, 6])
def test_greedy_fragility_level_is_the_best_candidate_and_ties_take_the_first(k_max):
    # A path area: every candidate ties on the county composite when only the
    # constant accessibility term is weighted, so the first candidate on a
    # road still open wins. Its four roads are closed by level 4; levels past
    # it are not reached and stay zero.
    coords = [(0.0, 0.01 * i) for i in range(5)]
    arcs = [(i, i + 1, 1.0) for i in range(4)] + [(i + 1, i, 1.0) for i in range(4)]
    s, t, w = zip(*arcs)
    graph = tv.Graph.from_coo(5, list(s), list(t), list(w), np.array(coords))
    cfg = make_config(box(-0.005, -0.005, 0.005, 0.045), SS.GREEDY_FRAGILITY, od=0, k_max=k_max)
    weights = cfg.base_config.weights
    weights.bridge_weight = weights.connectivity_weight = weights.fragility_weight = 0.0
    weights.accessibility_weight = 0.8
    r = run(graph, cfg)
    roads = min(k_max, 4)
    assert r.removal_sequence == [(i, i + 1) for i in range(roads)]
    assert [lv.mean_composite for lv in r.curve] == [0.0] + [0.8] * roads + [0.0] * (k_max - roads)
    assert [lv.k for lv in r.curve] == list(range(roads + 1)) + [0] * (k_max - roads)


def test_summary_of_one_level_at_point_eight():
    coords = [(0.0, 0.0), (0.0, 0.01), (0.0, 0.02)]
    graph = tv.Graph.from_coo(3, [0, 1, 1, 2], [1, 0, 2, 1], [1.0] * 4, np.array(coords))
    cfg = make_config(box(-0.005, -0.005, 0.005, 0.025), SS.GREEDY_FRAGILITY, od=0, k_max=1)
    w = cfg.base_config.weights
    w.bridge_weight = w.connectivity_weight = w.fragility_weight = 0.0
    w.accessibility_weight = 0.8
    r = run(graph, cfg)
    assert [(lv.k, lv.mean_composite) for lv in r.curve] == [(0, 0.0), (1, 0.8)]
    assert (r.auc_raw, r.auc_normalized, r.auc_excess) == (0.8, 0.4, 0.8)
    assert (r.critical_k, r.jump_detected, r.jump_at_k, r.jump_magnitude) == (1, True, 1, 0.8)
    assert r.strategy_used == SS.GREEDY_FRAGILITY
    assert (r.subgraph_nodes, r.subgraph_edges) == (3, 4)


def path_area(arcs):
    """A one-way path of `arcs` arcs inside the boundary."""
    n = arcs + 1
    coords = np.array([(0.0, 0.01 * i) for i in range(n)])
    graph = tv.Graph.from_coo(n, list(range(arcs)), list(range(1, n)), [1.0] * arcs, coords)
    return graph, box(-0.005, -0.005, 0.005, 0.01 * n)


@pytest.mark.parametrize("arcs, k_max, fraction, k", [
    (10, 0, 0.25, 2),
    (3, 0, 0.25, 0),
    (4, 100, 0.0, 3),
    (10, 1, float("inf"), 9),
    (10, 7, float("-inf"), 7),  # a fraction not above 0: k_max counts (NaN is refused)
    (10, 2, 0.95, 9),
    (1, 5, 0.0, 0),              # fewer than two candidates
])
def test_number_of_removals(arcs, k_max, fraction, k):
    graph, boundary = path_area(arcs)
    r = run(graph, make_config(boundary, k_max=k_max, k_max_fraction=fraction, monte_carlo_runs=3))
    assert r.k_max_used == k
    assert len(r.curve) == (k + 1 if k else 0)
    if k:
        assert (r.curve[0].k, r.curve[0].mean_composite) == (0, 0.0)


def test_small_areas_return_what_was_filled():
    graph, _ = path_area(4)
    r = run(graph, make_config(box(-0.005, -0.005, 0.005, 0.005), k_max=3))  # one node inside
    assert (r.subgraph_nodes, r.subgraph_edges, r.curve, r.k_max_used) == (0, 0, [], 0)
    r = run(graph, make_config(box(1.0, 1.0, 1.1, 1.1), SS.GREEDY_BETWEENNESS))  # nothing inside
    assert (r.subgraph_nodes, r.curve, r.strategy_used) == (0, [], SS.GREEDY_BETWEENNESS)


def test_no_connected_pair_leaves_levels_at_zero():
    # Arcs only into node 0 from far away ones: drawn pairs mostly unreachable
    graph = tv.Graph.from_coo(3, [1, 2], [0, 0], [0.0, 0.0], np.array([(0.0, 0.0), (0.0, 0.01), (0.0, 0.02)]))
    r = run(graph, make_config(box(-0.005, -0.005, 0.005, 0.025), k_max=1, monte_carlo_runs=3))
    # zero-weight arcs give only pairs at distance 0, which have no ratio
    assert [(lv.k, lv.mean_composite, lv.run_values) for lv in r.curve] == [(0, 0.0, []), (1, 0.0, [])]
    assert not any(math.isnan(getattr(r, f)) for f in ("auc_raw", "auc_normalized", "auc_excess"))


def bad(**fields):
    cfg = tv.ProgressiveFragilityConfig()
    cfg.base_config.boundary = fields.pop("boundary", whole(3, 3))
    for k, v in fields.items():
        if k == "od":
            cfg.base_config.od_sample_count = v
        else:
            setattr(cfg, k, v)
    return cfg


MESSAGES = [
    (dict(boundary=polygon([(0, 0), (1, 1)]), k_max=0, monte_carlo_runs=0, od=0, selection_strategy=SS(7)),
     "boundary polygon must have at least 3 vertices"),
    (dict(boundary=polygon([(0, 0), (1, 1)]), k_max=0, monte_carlo_runs=0, od=0, recompute_mode=RM(2)),
     "2 is not a valid RecomputeMode"),
    (dict(boundary=polygon([(0, 0), (1, 1)]), k_max=0, monte_carlo_runs=0, od=0),
     "boundary polygon must have at least 3 vertices"),
    (dict(k_max=0, k_max_fraction=0.0, monte_carlo_runs=0, od=0),
     "k_max must be > 0 or k_max_fraction must be > 0"),
    (dict(k_max=0, k_max_fraction=-1.0), "k_max must be > 0 or k_max_fraction must be > 0"),
    (dict(monte_carlo_runs=0, od=0), "monte_carlo_runs must be > 0 for MONTE_CARLO strategy"),
    (dict(od=0), "od_sample_count must be > 0 for MC/greedy-betweenness"),
    (dict(od=0, selection_strategy=SS.GREEDY_BETWEENNESS, monte_carlo_runs=0),
     "od_sample_count must be > 0 for MC/greedy-betweenness"),
    (dict(selection_strategy=SS(7), k_max=0), "k_max must be > 0 or k_max_fraction must be > 0"),
    (dict(selection_strategy=SS(7), od=0), "od_sample_count must be > 0 for MC/greedy-betweenness"),
    (dict(selection_strategy=SS(7)), "unknown selection strategy"),
    (dict(selection_strategy=SS(7), recompute_mode=RM(2)), "2 is not a valid RecomputeMode"),
]


@pytest.mark.parametrize("fields, message", MESSAGES)
def test_errors_in_their_order(fields, message):
    graph = grid_graph(0, 3, 3)
    with pytest.raises(ValueError) as e:
        run(graph, bad(**fields))
    assert str(e.value) == "progressive_fragility: " + message


@pytest.mark.parametrize("arcs, boundary, fields", [
    (3, box(1.0, 1.0, 1.1, 1.1), {}),  # no node inside
    (3, box(-0.005, -0.005, 0.005, 0.005), {}),  # one node inside
    (1, None, {}),  # one candidate
    (3, None, dict(k_max=0, k_max_fraction=0.1)),  # K = 0
])
def test_unknown_strategy_is_not_read_without_removals(arcs, boundary, fields):
    graph, area = path_area(arcs)
    r = run(graph, make_config(boundary or area, SS(7), **fields))
    assert (r.curve, r.k_max_used, r.strategy_used) == ([], 0, SS(7))


def test_checks_that_pass():
    graph = grid_graph(0, 3, 3)
    # greedy-fragility needs no sampled pairs
    assert run(graph, bad(od=0, selection_strategy=SS.GREEDY_FRAGILITY, k_max=1)).k_max_used == 1


def test_mismatched_hierarchy_is_refused():
    graph = grid_graph(0, 3, 3)
    other = tv.build_ch(grid_graph(0, 4, 4))
    with pytest.raises(ValueError):
        tv.progressive_fragility(graph, other, tv.ShortcutIndex(other), make_config(whole(3, 3)))


def snapshot(r):
    return ([(lv.k, lv.mean_composite, lv.std_composite, lv.p25, lv.p50, lv.p75, lv.p90, lv.iqr,
              lv.fraction_disconnected, lv.run_values, lv.removed_edge) for lv in r.curve],
            r.removal_sequence, r.auc_raw, r.critical_k, r.jump_at_k, r.jump_magnitude)


@pytest.mark.parametrize("strategy", [SS.MONTE_CARLO, SS.GREEDY_BETWEENNESS, SS.GREEDY_FRAGILITY])
def test_same_result_with_one_and_many_threads(strategy):
    graph = grid_graph(9, 5, 6, 0.3, True)
    cfg = make_config(box(-0.005, -0.005, 0.035, 0.045), strategy, od=25, k_max=4, monte_carlo_runs=9)
    before = tv.max_threads()
    try:
        tv.set_max_threads(1)
        one = snapshot(run(graph, cfg))
        tv.set_max_threads(4)
        many = snapshot(run(graph, cfg))
    finally:
        tv.set_max_threads(before)
    assert one == many


def test_config_defaults_and_fields():
    cfg = tv.ProgressiveFragilityConfig()
    assert (cfg.selection_strategy, cfg.k_max, cfg.k_max_fraction, cfg.monte_carlo_runs, cfg.base_seed,
            cfg.recompute_mode, cfg.critical_k_threshold, cfg.jump_detection_delta) == (
        SS.MONTE_CARLO, 5, 0.0, 50, 42, RM.FULL_RECOMPUTE, 0.7, 0.15)
    b = cfg.base_config
    assert (b.od_sample_count, b.betweenness_samples, b.seed, b.boundary.vertices) == (100, 0, 42, [])
    cfg.k_max_fraction = 0.1
    assert cfg.k_max_fraction == 0.10000000149011612
    for field, value in [("k_max", -1), ("k_max", 2.5), ("monte_carlo_runs", 2**32), ("base_seed", -1)]:
        before = getattr(cfg, field)
        with pytest.raises(TypeError):
            setattr(cfg, field, value)
        assert getattr(cfg, field) == before
    view = cfg.base_config
    view.od_sample_count = 7
    assert cfg.base_config.od_sample_count == 7
    other = tv.CountyFragilityConfig()
    other.seed = 99
    cfg.base_config = other
    other.seed = 100
    assert cfg.base_config.seed == 99
    with pytest.raises(RuntimeError):
        cfg.base_config = None
    strategy = cfg.selection_strategy
    cfg.selection_strategy = SS.GREEDY_FRAGILITY
    assert strategy == SS.GREEDY_FRAGILITY
    cfg.selection_strategy = SS(7)
    assert int(cfg.selection_strategy) == 7


def test_recompute_mode_enumeration():
    assert int(RM.FAST_APPROXIMATE) == 1 and RM(1) == RM.FAST_APPROXIMATE
    assert RM.FAST_APPROXIMATE.value == 1 and RM.FULL_RECOMPUTE.name == "FULL_RECOMPUTE"
    assert RM.FULL_RECOMPUTE != 0
    with pytest.raises(TypeError):
        RM.FULL_RECOMPUTE < RM.FAST_APPROXIMATE
    assert not hasattr(tv, "FAST_APPROXIMATE")


def test_result_views_outlive_the_result():
    graph = grid_graph(1, 3, 3)
    r = run(graph, make_config(whole(3, 3), k_max=2, monte_carlo_runs=3))
    assert r.curve is not r.curve and len(r.curve) == 3
    level = r.curve[2]
    values = level.run_values
    values.append(9.0)
    assert len(level.run_values) == 3
    seq = r.removal_sequence
    seq.append((1, 2))
    assert r.removal_sequence == []
    del r
    gc.collect()
    assert level.k == 2 and len(level.run_values) == 3


@pytest.mark.parametrize("cls", ["KLevelResult", "ProgressiveFragilityResult"])
def test_results_have_no_constructor(cls):
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        getattr(tv, cls)()


SETUP = """
import numpy as np
import _tovrin as tv
g = tv.Graph.from_coo(2, [0, 1], [1, 0], [1.0, 1.0], np.array([[0.0, 0.0], [0.0, 0.01]]))
ch = tv.build_ch(g)
si = tv.ShortcutIndex(ch)
cfg = tv.ProgressiveFragilityConfig()
"""


@pytest.mark.parametrize("call, expected", [
    ("tv.progressive_fragility(None, ch, si, cfg)", "RuntimeError"),
    ("tv.progressive_fragility(g, None, si, cfg)", "RuntimeError"),
    ("tv.progressive_fragility(g, ch, None, cfg)", "RuntimeError"),
    ("tv.progressive_fragility(g, ch, si, None)", "RuntimeError"),
    ("tv.progressive_fragility(g, ch, si)", "TypeError"),
])
def test_bad_arguments(isolated, call, expected):
    r = isolated(error_probe(SETUP, call))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().startswith(expected), r.stdout
