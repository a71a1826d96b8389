"""Inter-region fragility: central-to-central travel as crossing arcs are cut."""

import gc
import math

import numpy as np
import pytest

import _tovrin as tv
from oracles import MT19937_64, error_probe, polygon, random_one_way_grid, scipy_distances

UNREACHED = 8.988465674311579e307


def square_spec(lat0, lon0, h, w, rid):
    r = tv.RegionSpec()
    r.region_id = rid
    r.boundary = polygon([(lat0, lon0), (lat0, lon0 + w), (lat0 + h, lon0 + w), (lat0 + h, lon0)])
    return r


def region_row(seed, crossings, regions=2, rows=3, cols=3, one_way=0.0):
    """Grids side by side, region g west of region g + 1, with integer weights
    so that every sum is exact. `crossings` lists, per row, how the east edge
    of each grid meets the west edge of the next: "both" (a two-way road at
    two weights), "east" or "west" (one-way), "twin" (two parallel eastward
    arcs and one back)."""
    rng = np.random.default_rng(seed)
    n_grid = rows * cols
    coords, arcs = [], []
    for g in range(regions):
        for r in range(rows):
            for c in range(cols):
                coords.append((r * 0.1, g * 1.0 + c * 0.1))
        arcs += random_one_way_grid(rng, rows, cols, one_way, g * n_grid)
    for g in range(regions - 1):
        for row, kind in crossings:
            a = g * n_grid + row * cols + cols - 1
            b = (g + 1) * n_grid + row * cols
            w = float(rng.integers(1, 9))
            if kind in ("both", "east", "twin"):
                arcs.append((a, b, w))
            if kind == "twin":
                arcs.append((a, b, w + 2))
            if kind in ("both", "west", "twin"):
                arcs.append((b, a, w + 1))
    s, t, w = zip(*arcs)
    graph = tv.Graph.from_coo(regions * n_grid, list(s), list(t), list(w), np.array(coords))
    specs = [square_spec(-0.05, g * 1.0 - 0.05, rows * 0.1, cols * 0.1, "R%d" % g) for g in range(regions)]
    return graph, tv.assign_nodes_to_regions(graph, specs)


def reduced_of(graph, assignment):
    return tv.build_reduced_geography_graph(graph, tv.build_ch(graph), assignment,
                                            tv.summarize_border_edges(graph, assignment))


def crossing_arcs(graph, assignment, red):
    """Per region pair (smaller index first), the crossing arcs in reduced ids,
    by full-graph source and then CSR order."""
    idx = assignment.region_index
    o2r = red.original_to_reduced
    out = {}
    s, t, _ = graph.to_coo()
    for u, v in zip(s.tolist(), t.tolist()):
        if idx[u] >= 0 and idx[v] >= 0 and idx[u] != idx[v] and u in o2r and v in o2r:
            out.setdefault((min(idx[u], idx[v]), max(idx[u], idx[v])), []).append((o2r[u], o2r[v]))
    return dict(sorted(out.items()))


def shuffled(arcs, seed):
    arcs = list(arcs)
    MT19937_64(seed).shuffle(arcs)
    return arcs


def distance_without(red, source, target, removed):
    keys = {(min(a, b), max(a, b)) for a, b in removed}
    s, t, w = (x.tolist() for x in red.graph.to_coo())
    kept = [(a, b, x) for a, b, x in zip(s, t, w) if (min(a, b), max(a, b)) not in keys]
    d = float(scipy_distances(red.graph.node_count, *zip(*kept), sources=[source])[0][target])
    return d if math.isfinite(d) else UNREACHED


def expected_pairs(graph, assignment, red, k_max, runs, seed):
    """Every pair's levels from SciPy with the first k shuffled arcs removed."""
    out = []
    for arcs in crossing_arcs(graph, assignment, red).values():
        src, dst = red.node_region[arcs[0][0]], red.node_region[arcs[0][1]]
        cs, ct = red.central_of[src], red.central_of[dst]
        k_used = min(len(arcs), k_max)
        orders = [shuffled(arcs, seed + r) for r in range(runs)]
        levels = [[distance_without(red, cs, ct, order[:k]) for order in orders] for k in range(k_used, -1, -1)]
        out.append((src, dst, distance_without(red, cs, ct, []), len(arcs), k_used, levels))
    return out


def summary(values, baseline):
    connected = [x for x in values if x < UNREACHED]
    mean = sum(connected) / len(connected) if connected else 0.0
    std = (math.sqrt(sum((x - mean) ** 2 for x in connected) / (len(connected) - 1))
           if len(connected) > 1 else 0.0)
    frac = (len(values) - len(connected)) / len(values) if values else 0.0
    return mean, std, frac


def config(k_max=20, runs=10, seed=42):
    cfg = tv.InterRegionFragilityConfig()
    cfg.k_max, cfg.monte_carlo_runs, cfg.seed = k_max, runs, seed
    return cfg


CASES = [
    # seed, crossings, regions, one_way, k_max, runs
    (0, [(0, "both")], 2, 0.0, 20, 6),
    (1, [(0, "both"), (2, "both")], 2, 0.0, 3, 8),
    (2, [(0, "both"), (1, "east"), (2, "west")], 2, 0.3, 20, 10),
    (3, [(0, "twin"), (2, "both")], 2, 0.0, 2, 12),
    (4, [(0, "both"), (1, "twin"), (2, "east")], 3, 0.2, 4, 7),
    (5, [(1, "both"), (2, "both")], 4, 0.4, 1, 5),
]


@pytest.mark.parametrize("seed, crossings, regions, one_way, k_max, runs", CASES)
def test_runs_match_scipy_with_the_first_k_shuffled_arcs_removed(seed, crossings, regions, one_way, k_max, runs):
    graph, assignment = region_row(seed, crossings, regions=regions, one_way=one_way)
    red = reduced_of(graph, assignment)
    got = tv.inter_region_fragility(red, config(k_max, runs, seed + 100))
    want = expected_pairs(graph, assignment, red, k_max, runs, seed + 100)
    assert len(got.pairs) == len(want) == regions - 1
    for pair, (src, dst, base, shared, k_used, levels) in zip(got.pairs, want):
        assert (pair.source_region, pair.target_region) == (src, dst)
        assert pair.baseline_seconds == base
        assert (pair.shared_border_edges, pair.k_used) == (shared, k_used)
        assert [lv.k for lv in pair.curve] == list(range(k_used, -1, -1))
        assert [lv.run_values for lv in pair.curve] == levels
        inflation = disconnection = 0.0
        for lv, values in zip(pair.curve, levels):
            mean, std, frac = summary(values, base)
            assert lv.mean_seconds == pytest.approx(mean, rel=1e-12)
            assert lv.std_seconds == pytest.approx(std, rel=1e-9, abs=1e-12)
            assert lv.disconnected_frac == frac
            inflation += mean / base - 1 if mean > 0 else 0.0
            disconnection += frac
        assert pair.auc_inflation == pytest.approx(inflation / (k_used + 1), rel=1e-12, abs=1e-15)
        assert pair.auc_disconnection == pytest.approx(disconnection / (k_used + 1))


@pytest.mark.parametrize("crossings", [[(0, "both")], [(0, "both"), (2, "both")], [(1, "twin")]])
def test_last_level_is_the_baseline_and_cutting_every_crossing_disconnects(crossings):
    graph, assignment = region_row(7, crossings)
    red = reduced_of(graph, assignment)
    (pair,) = tv.inter_region_fragility(red, config(k_max=50, runs=5)).pairs
    assert pair.k_used == pair.shared_border_edges
    assert pair.curve[-1].k == 0
    assert pair.curve[-1].run_values == [pair.baseline_seconds] * 5
    assert pair.curve[-1].mean_seconds == pair.baseline_seconds and pair.curve[-1].std_seconds == 0.0
    full = pair.curve[0]
    assert full.run_values == [UNREACHED] * 5
    assert (full.disconnected_frac, full.mean_seconds, full.std_seconds) == (1.0, 0.0, 0.0)
    assert pair.auc_disconnection >= 1.0 / (pair.k_used + 1)


def test_one_way_crossings_never_beat_the_baseline():
    # Every crossing one-way eastward: a reopened road must not carry traffic
    # westward, nor any road become cheaper than before it was closed.
    graph, assignment = region_row(8, [(0, "east"), (1, "east"), (2, "twin")], regions=3, one_way=0.3)
    red = reduced_of(graph, assignment)
    res = tv.inter_region_fragility(red, config(k_max=20, runs=20, seed=3))
    assert res.pairs
    for pair in res.pairs:
        for level in pair.curve:
            assert all(x >= pair.baseline_seconds for x in level.run_values)


def test_pairs_come_in_region_index_order():
    graph, assignment = region_row(9, [(0, "both"), (1, "west")], regions=5)
    red = reduced_of(graph, assignment)
    res = tv.inter_region_fragility(red)
    index = {r.region_id: i for i, r in enumerate(assignment.regions)}
    keys = [tuple(sorted((index[p.source_region], index[p.target_region]))) for p in res.pairs]
    assert keys == [(0, 1), (1, 2), (2, 3), (3, 4)]


def test_default_config_and_repeatability():
    graph, assignment = region_row(10, [(0, "both"), (1, "both"), (2, "east")], regions=3)
    red = reduced_of(graph, assignment)

    def flat(res):
        return [(p.source_region, p.target_region, p.baseline_seconds, p.auc_inflation, p.auc_disconnection,
                 [(lv.k, lv.mean_seconds, lv.std_seconds, lv.disconnected_frac, lv.run_values) for lv in p.curve])
                for p in res.pairs]

    cfg = tv.InterRegionFragilityConfig()
    assert (cfg.k_max, cfg.monte_carlo_runs, cfg.seed) == (20, 10, 42)
    first = flat(tv.inter_region_fragility(red))
    assert first == flat(tv.inter_region_fragility(red, cfg))
    assert first == flat(tv.inter_region_fragility(reduced=red, config=cfg))


def test_no_runs_and_no_removals():
    graph, assignment = region_row(11, [(0, "both"), (2, "both")])
    red = reduced_of(graph, assignment)
    (pair,) = tv.inter_region_fragility(red, config(k_max=20, runs=0)).pairs
    assert pair.k_used == 4 and len(pair.curve) == 5
    assert all(lv.run_values == [] and (lv.mean_seconds, lv.std_seconds, lv.disconnected_frac) == (0, 0, 0)
               for lv in pair.curve)
    assert (pair.auc_inflation, pair.auc_disconnection) == (0.0, 0.0)
    (pair,) = tv.inter_region_fragility(red, config(k_max=0, runs=3)).pairs
    assert [lv.k for lv in pair.curve] == [0]
    assert pair.curve[0].run_values == [pair.baseline_seconds] * 3
    assert pair.auc_inflation == 0.0


def test_pairs_that_cannot_be_evaluated_are_left_out():
    graph, assignment = region_row(12, [(0, "both")])
    # no regions: no reduced graph at all
    empty = tv.build_reduced_geography_graph(graph, tv.build_ch(graph), tv.assign_nodes_to_regions(graph, []),
                                             tv.summarize_border_edges(graph, assignment))
    assert tv.inter_region_fragility(empty).pairs == []
    # an eastward one-way crossing only: the pair is measured from its first
    # arc's source; reversing it leaves the west central out of reach
    graph, assignment = region_row(12, [(0, "east")])
    assert len(tv.inter_region_fragility(reduced_of(graph, assignment)).pairs) == 1
    graph, assignment = region_row(12, [(0, "west")])
    (pair,) = tv.inter_region_fragility(reduced_of(graph, assignment)).pairs
    assert (pair.source_region, pair.target_region) == ("R1", "R0")
    # a region without a central (provided centrals, one missing)
    cfg = tv.ReducedGraphConfig()
    cfg.method = tv.ReducedGraphConfig.Centrality.PROVIDED
    cfg.precomputed_centrals = [0, 4294967295]
    red = tv.build_reduced_geography_graph(graph, tv.build_ch(graph), assignment,
                                           tv.summarize_border_edges(graph, assignment), cfg)
    assert tv.inter_region_fragility(red).pairs == []


def test_records_are_views_that_outlive_their_result():
    graph, assignment = region_row(13, [(0, "both"), (1, "both")])
    res = tv.inter_region_fragility(reduced_of(graph, assignment), config(runs=3))
    pair = res.pairs[0]
    assert res.pairs is not res.pairs and len(res.pairs) == 1
    level = pair.curve[0]
    values = level.run_values
    values.append(1.0)
    assert len(level.run_values) == 3
    del res, pair
    gc.collect()
    assert level.k == 4 and len(level.run_values) == 3


@pytest.mark.parametrize("cls", ["InterRegionLevel", "InterRegionPairResult", "InterRegionFragilityResult"])
def test_result_records_have_no_constructor(cls):
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        getattr(tv, cls)()


@pytest.mark.parametrize("field, value", [("k_max", -1), ("k_max", 2.5), ("monte_carlo_runs", 2**32), ("seed", -1)])
def test_config_rejects_bad_integers(field, value):
    cfg = tv.InterRegionFragilityConfig()
    before = getattr(cfg, field)
    with pytest.raises(TypeError):
        setattr(cfg, field, value)
    assert getattr(cfg, field) == before


SETUP = """
import numpy as np
import _tovrin as tv
g = tv.Graph.from_coo(2, [0, 1], [1, 0], [1.0, 1.0], np.array([[0.0, 0.0], [0.0, 1.0]]))
"""


@pytest.mark.parametrize("call, expected", [
    ("tv.inter_region_fragility(None)", "RuntimeError"),
    ("tv.inter_region_fragility(None, tv.InterRegionFragilityConfig())", "RuntimeError"),
    ("tv.inter_region_fragility(g)", "TypeError"),
])
def test_bad_arguments(isolated, call, expected):
    r = isolated(error_probe(SETUP, call))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().startswith(expected), r.stdout
