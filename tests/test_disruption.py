import math

import numpy as np
import pytest

import _tovrin
from oracles import MT19937_64 as MT64, csr_arcs, unit_graph as graph

nan = math.nan


def assert_same(actual, expected):
    np.testing.assert_array_equal(np.asarray(actual, dtype=float), np.asarray(expected, dtype=float))


# ---------------------------------------------------------------- oracles


def components(n, arcs):
    """Weak component label of every node, by plain graph search."""
    adj = [[] for _ in range(n)]
    for u, v in arcs:
        adj[u].append(v)
        adj[v].append(u)
    label = [-1] * n
    for r in range(n):
        if label[r] >= 0:
            continue
        label[r] = r
        todo = [r]
        while todo:
            x = todo.pop()
            for y in adj[x]:
                if label[y] < 0:
                    label[y] = r
                    todo.append(y)
    return label


def disruption_oracle(n, arcs, rounds):
    """Recomputes the components from scratch at every stage."""
    stage = [None if math.isnan(f) else int(f) for f in rounds]  # int() truncates toward zero
    R = max([0] + [s for s in stage if s is not None])
    if not arcs:  # a graph without arcs reports an intact curve
        return [0.0] * (R + 1), []
    labels = []
    severed = []
    for i in range(R + 1):
        present = [a for a, s in zip(arcs, stage) if s is None or s > i]
        lab = components(n, present)
        labels.append(lab)
        sizes = {}
        for x in lab:
            sizes[x] = sizes.get(x, 0) + 1
        severed.append(1.0 - sum(c * c for c in sizes.values()) / (n * n) if n else 0.0)
    stranded = [nan] * len(arcs)
    if n:
        ends = [0] * n
        for u, v in arcs:
            ends[u] += 1
            ends[v] += 1
        anchor = ends.index(max(ends))
        full = components(n, arcs)
        node_stage = [nan] * n
        for j in range(n):
            if full[j] != full[anchor]:
                continue
            for i in range(R + 1):
                if labels[i][j] != labels[i][anchor]:
                    node_stage[j] = float(i)
                    break
        for k, (u, v) in enumerate(arcs):
            cand = [x for x in (node_stage[u], node_stage[v]) if not math.isnan(x)]
            if cand:
                s = min(cand)
                if math.isnan(rounds[k]) or rounds[k] > s:
                    stranded[k] = s
    return severed, stranded


def failure_sequence_oracle(probs, limit, stages, seed, exposure_order):
    if exposure_order:
        failing = [i for i, p in enumerate(probs) if p > 0]
    else:
        rng = MT64(seed)
        failing = []
        for i, p in enumerate(probs):
            u = (rng() >> 11) * 2.0**-53
            if p > 0 and p > u:
                failing.append(i)
    failing.sort(key=lambda i: (-probs[i], i))
    if 0 <= limit < len(failing):
        failing = failing[:limit]
    out = [nan] * len(probs)
    L = len(failing)
    for pos, i in enumerate(failing):
        out[i] = float(pos + 1 if stages < 1 else (stages * pos) // L + 1)
    return out


def edge_failure_round_oracle(arcs, sequence):
    out = [nan] * len(arcs)
    used = set()
    for k, pair in enumerate(sequence, start=1):
        for j, arc in enumerate(arcs):
            if arc == tuple(pair) and j not in used:
                used.add(j)
                out[j] = float(k)
                break
    return out


# ---------------------------------------------------------------- network_disruption

PATH = [(0, 1), (1, 0), (1, 2), (2, 1), (2, 3), (3, 2)]


@pytest.mark.parametrize(
    "n,arcs,rounds,severed,stranded",
    [
        # anchor 1 (ties with 2, lower id wins); the failed arcs are not stranded
        (4, PATH, [nan, nan, 1, 1, nan, nan], [0, 0.5], [nan, nan, nan, nan, 1, 1]),
        (4, PATH, [nan] * 6, [0], [nan] * 6),
        (3, [], [], [0], []),
        (0, [], [], [0], []),
        # a stage-0 arc is missing at every stage, stage 0 included
        (4, PATH, [nan, nan, 0, 0, nan, nan], [0.5], [nan, nan, nan, nan, 0, 0]),
        # 2.7 acts as stage 2; the arc itself compares by its raw value (2.7 > 2)
        (4, PATH, [nan, nan, 2.7, 2, nan, nan], [0, 0, 0.5], [nan, nan, 2, nan, 2, 2]),
        # values between -1 and 0 count as stage 0
        (4, PATH, [nan, nan, -0.5, -0.25, nan, nan], [0.5], [nan, nan, nan, nan, 0, 0]),
    ],
    ids=["worked", "all_nan", "no_arcs", "no_nodes", "stage_zero", "fractional", "small_negative"],
)
def test_worked_examples(n, arcs, rounds, severed, stranded):
    r = _tovrin.network_disruption(graph(n, arcs), np.array(rounds, dtype=float))
    assert r.severed_fraction == pytest.approx(severed)
    assert_same(r.stranded_round, stranded)


def random_case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 25))
    m = int(rng.integers(0, 3 * n + 1))
    arcs = [(int(rng.integers(0, n)), int(rng.integers(0, n))) for _ in range(m)]
    # some parallel copies and a few self-loops come from the draws above
    choices = [nan, nan, nan, 0.0, 1.0, 2.0, 3.0, 2.7, -0.5, 5.9, 1.2]
    rounds = [choices[int(i)] for i in rng.integers(0, len(choices), m)]
    return n, arcs, rounds


@pytest.mark.parametrize("seed", range(60))
def test_random_graphs_match_stage_by_stage_recount(seed):
    n, arcs, rounds = random_case(seed)
    g = graph(n, arcs)
    # from_coo groups the arcs by source and keeps each row in input order
    order = sorted(range(len(arcs)), key=lambda i: arcs[i][0])
    arcs = [arcs[i] for i in order]
    assert arcs == csr_arcs(g)
    rounds = [rounds[i] for i in order]
    r = _tovrin.network_disruption(g, rounds)
    severed, stranded = disruption_oracle(n, arcs, rounds)
    assert r.severed_fraction == pytest.approx(severed, abs=1e-12)
    assert_same(r.stranded_round, stranded)


def test_accepts_lists_and_reads_arrays_flattened():
    g = graph(4, PATH)
    flat = _tovrin.network_disruption(g, [nan, nan, 1, 1, nan, nan])
    grid = _tovrin.network_disruption(g, np.array([[nan, nan, 1], [1, nan, nan]]))
    ints = _tovrin.network_disruption(g, np.array([5, 5, 1, 1, 5, 5], dtype=np.int64))
    assert flat.severed_fraction == grid.severed_fraction == [0, 0.5]
    assert_same(grid.stranded_round, flat.stranded_round)
    assert len(ints.severed_fraction) == 6


@pytest.mark.parametrize("length", [5, 7, 0])
def test_length_mismatch(length):
    with pytest.raises(ValueError, match="^network_disruption: failure_round length must equal the edge count$"):
        _tovrin.network_disruption(graph(4, PATH), [nan] * length)


@pytest.mark.parametrize(
    "bad",
    [-1.0, -7.0, math.inf, -math.inf, 2.0**31, 1e300, 2.0**22 + 1, 123456789.0],
)
def test_stages_outside_the_model_or_too_large_are_refused(bad, isolated):
    # Run apart: accepting such a stage would try to allocate gigabytes.
    res = isolated(
        f"""
        import math, _tovrin
        g = _tovrin.Graph.from_coo(2, [0, 1], [1, 0], [1.0, 1.0])
        try:
            _tovrin.network_disruption(g, [math.nan, float("{bad!r}")])
        except ValueError as e:
            print("ValueError:", e)
        """
    )
    assert res.returncode == 0, res.stderr
    assert res.stdout.startswith("ValueError: network_disruption:")


def test_large_but_supported_stage():
    r = _tovrin.network_disruption(graph(2, [(0, 1), (1, 0)]), [5000.0, nan])
    assert len(r.severed_fraction) == 5001
    assert r.severed_fraction[4999] == 0 and r.severed_fraction[5000] == 0


def test_stranded_round_is_a_fresh_array():
    r = _tovrin.network_disruption(graph(4, PATH), [nan, nan, 1, 1, nan, nan])
    a, b = r.stranded_round, r.stranded_round
    assert a is not b and a.dtype == np.float64
    a[:] = 7
    assert_same(b, [nan, nan, nan, nan, 1, 1])
    assert_same(r.stranded_round, [nan, nan, nan, nan, 1, 1])
    lst = r.severed_fraction
    lst.append(3)
    assert r.severed_fraction == [0, 0.5]


# ---------------------------------------------------------------- edge_failure_round


def test_edge_failure_round_worked_example():
    g = graph(2, [(0, 1), (0, 1), (1, 0)])
    assert_same(_tovrin.edge_failure_round(g, [(0, 1), (5, 6), (0, 1), (0, 1)]), [1, 3, nan])


@pytest.mark.parametrize("seed", range(20))
def test_edge_failure_round_matches_queue_simulation(seed):
    rng = np.random.default_rng(100 + seed)
    n = int(rng.integers(1, 6))
    arcs = [(int(rng.integers(0, n)), int(rng.integers(0, n))) for _ in range(int(rng.integers(0, 12)))]
    g = graph(n, arcs)
    seq = [(int(rng.integers(0, n + 2)), int(rng.integers(0, n + 2))) for _ in range(int(rng.integers(0, 20)))]
    seq.append((4294967295, 0))
    out = _tovrin.edge_failure_round(g, seq)
    assert out.dtype == np.float64 and len(out) == g.edge_count
    assert_same(out, edge_failure_round_oracle(csr_arcs(g), seq))


def test_edge_failure_round_empty_sequence():
    assert_same(_tovrin.edge_failure_round(graph(4, PATH), []), [nan] * 6)


# ---------------------------------------------------------------- failure_sequence_from_probabilities


@pytest.mark.parametrize(
    "limit,stages,expected",
    [(-1, 0, [3, 1, nan, 2]), (-1, 2, [2, 1, nan, 1]), (2, 0, [nan, 1, nan, 2]), (0, 0, [nan] * 4)],
)
def test_exposure_order_worked_examples(limit, stages, expected):
    out = _tovrin.failure_sequence_from_probabilities(np.array([0.2, 0.5, 0, 0.5]), limit, stages, 42, True)
    assert_same(out, expected)


@pytest.mark.parametrize("exposure_order", [True, False])
@pytest.mark.parametrize("limit,stages", [(-1, 0), (-3, 4), (0, 1), (1, 0), (5, 3), (100, -2), (7, 7)])
@pytest.mark.parametrize("seed", [0, 42, 2**64 - 1])
def test_failure_sequence_matches_oracle(exposure_order, limit, stages, seed):
    rng = np.random.default_rng(seed % 1000 + abs(limit) + 10 * abs(stages))
    probs = rng.choice([0.0, 0.1, 0.5, 0.9, 1.0, 1.5, -0.2, nan, 0.33], size=40).tolist()
    out = _tovrin.failure_sequence_from_probabilities(probs, limit, stages, seed, exposure_order)
    assert_same(out, failure_sequence_oracle(probs, limit, stages, seed, exposure_order))


def test_random_mode_certain_and_impossible_failures():
    probs = [1.0, 0.0, 2.0, nan, -1.0] * 50
    a = _tovrin.failure_sequence_from_probabilities(probs, -1, 0, 9, False)
    b = _tovrin.failure_sequence_from_probabilities(probs, -1, 0, 9, False)
    assert_same(a, b)
    assert not np.isnan(a[0::5]).any() and not np.isnan(a[2::5]).any()
    assert np.isnan(a[1::5]).all() and np.isnan(a[3::5]).all() and np.isnan(a[4::5]).all()


def test_failure_sequence_empty_and_shaped_input():
    assert _tovrin.failure_sequence_from_probabilities(np.array([]), -1, 0, 1, True).shape == (0,)
    out = _tovrin.failure_sequence_from_probabilities(np.array([[0.2, 0.5], [0, 0.5]]), -1, 0, 1, True)
    assert_same(out, [3, 1, nan, 2])


# ---------------------------------------------------------------- binding surface


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: _tovrin.network_disruption(None, []), RuntimeError),
        (lambda: _tovrin.edge_failure_round(None, []), RuntimeError),
        (lambda: _tovrin.edge_failure_round(graph(2, [(0, 1)]), [(-1, 0)]), TypeError),
        (lambda: _tovrin.network_disruption(graph(2, [(0, 1)]), object()), TypeError),
        (lambda: _tovrin.failure_sequence_from_probabilities([0.5], 2**31, 0, 1, True), TypeError),
        (lambda: _tovrin.failure_sequence_from_probabilities([0.5], -1, 0, -1, True), TypeError),
        (lambda: _tovrin.failure_sequence_from_probabilities([0.5], 1.0, 0, 1, True), TypeError),
        (lambda: _tovrin.NetworkDisruption(), TypeError),
    ],
    ids=["none_graph", "none_graph_rounds", "negative_id", "not_an_array", "limit_range", "negative_seed",
         "float_limit", "no_constructor"],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


def test_keywords_and_docstrings():
    g = graph(4, PATH)
    r = _tovrin.network_disruption(graph=g, failure_round=[nan] * 6)
    assert r.severed_fraction == [0]
    out = _tovrin.failure_sequence_from_probabilities(
        edge_probabilities=[0.5], limit=-1, stages=0, seed=1, exposure_order=True)
    assert_same(out, [1])
    assert "Per-stage connectivity-loss curve + per-edge stranded round" in _tovrin.network_disruption.__doc__
    assert "from a greedy removal_sequence." in _tovrin.edge_failure_round.__doc__
    assert "(stochastic realization or exposure order; CSR edge order)." in (
        _tovrin.failure_sequence_from_probabilities.__doc__)
