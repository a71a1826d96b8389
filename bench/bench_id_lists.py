"""Python lists of ids, of id pairs and of edges handed to the library, against NumPy.

Users hand long lists of node ids and node pairs to distance_matrix,
batch_fragility and the configurations, and build graphs from lists of
(source, target, weight) tuples. Each such list is read item by item, every
item checked. This times setting a list of 100,000 ids
(ReducedGraphConfig.precomputed_centrals), of 100,000 pairs given as tuples
and as 2-item lists (ScenarioConfig.blocked_edges), and building a graph from
100,000 edge tuples (Graph.from_edges, the graph's CSR arrays included),
against what a user would do to hand the same list over as an array:
np.array(list, dtype=np.uint32) for ids and pairs, and for edges a structured
array of two uint32 ids and a float64 weight; NumPy checks nothing beyond the
range. Prints the best time per item of both and the ratio ours / NumPy
(target: at most 0.5 for each).

Lists of numbers are also given as NumPy arrays, which users hold them in:
1,000,000 float64 values for confidence_from_array and SamplerConfig.weights,
and uint8 and int64 values for EdgeCategoryLabels.categories, each set from
the array and from a Python list of the same values. Prints both times and
the ratio array / list (target: at most 0.5 for each).

Ids and pairs given as NumPy arrays (1,000,000 ids, or 500,000 pairs of them,
in the dtypes users hold them in, contiguous and strided) are read in their own dtype and
checked; printed against NumPy's unchecked astype(np.uint32) of the same
array, which is what a user would otherwise hand over (no target: the check is
what the reader adds).

Masked arrays with no entry masked (no mask at all, or a mask of False
values), as users get them from np.ma after filtering, are read from their
data like the plain array: 2,000,000 ids, 1,000,000 pairs of them and
1,000,000 floats, and the three arrays of Graph.from_coo, each against the
plain array of the same data, which a user would otherwise hand over
(np.ma.getdata). Prints both times and the ratio masked / plain (target: at
most 2 for each).

    PYTHONPATH=build-NAME:python python bench/bench_id_lists.py
"""

import sys

import numpy as np

import _tovrin
from common import best_of, ratio_target_status

ITEMS = 100_000
REPEATS = 20


EDGE = np.dtype([("source", np.uint32), ("target", np.uint32), ("weight", np.float64)])


def id_setters():
    """The configurations holding a list of ids and a list of pairs, and a
    setter of each."""
    config = _tovrin.ReducedGraphConfig()
    scenario = _tovrin.ScenarioConfig()

    def set_ids(values):
        config.precomputed_centrals = values

    def set_pairs(values):
        scenario.blocked_edges = values

    return config, scenario, set_ids, set_pairs


def bench(name, assign, items, dtype=np.uint32):
    t_numpy, _ = best_of(lambda: np.array(items, dtype=dtype), REPEATS)
    t_ours, _ = best_of(lambda: assign(items), REPEATS)
    ratio = t_ours / t_numpy
    print(f"{name}: ours {t_ours / ITEMS * 1e9:.1f} ns per item, NumPy {t_numpy / ITEMS * 1e9:.1f} ns, "
          f"ratio {ratio:.3f}")
    return ratio


NUMBERS = 1_000_000


def bench_array(name, assign, array, check):
    values = array.tolist()
    t_array, _ = best_of(lambda: assign(array), REPEATS)
    t_list, _ = best_of(lambda: assign(values), REPEATS)
    assert check() == values
    ratio = t_array / t_list
    print(f"{name}: array {t_array * 1e3:.2f} ms, list {t_list * 1e3:.2f} ms, ratio {ratio:.3f}")
    return ratio


def number_arrays():
    rng = np.random.default_rng(7)
    floats = rng.random(NUMBERS)
    small = rng.integers(0, 256, NUMBERS)
    sampler = _tovrin.SamplerConfig()
    labels = _tovrin.EdgeCategoryLabels()
    scores = []

    def confidence(values):
        scores[:] = [_tovrin.confidence_from_array(values)]

    def weights(values):
        sampler.weights = values

    def categories(values):
        labels.categories = values

    print(f"best of {REPEATS} runs, {NUMBERS} values")
    return [
        bench_array("confidence_from_array, float64", confidence, floats, lambda: list(scores[0].scores)),
        bench_array("SamplerConfig.weights, float64", weights, floats, lambda: list(sampler.weights)),
        bench_array("EdgeCategoryLabels.categories, uint8", categories, small.astype(np.uint8),
                    lambda: list(labels.categories)),
        bench_array("EdgeCategoryLabels.categories, int64", categories, small, lambda: list(labels.categories)),
    ]


def id_arrays():
    rng = np.random.default_rng(11)
    ids = rng.integers(0, 2**31, NUMBERS)
    config, _, set_ids, set_pairs = id_setters()

    print(f"best of {REPEATS} runs, arrays of {NUMBERS} ids or pairs, against astype(np.uint32)")
    for name, assign, array in [
            ("precomputed_centrals, uint32", set_ids, ids.astype(np.uint32)),
            ("precomputed_centrals, int64", set_ids, ids),
            ("precomputed_centrals, int64 strided", set_ids, np.repeat(ids, 2)[::2]),
            ("precomputed_centrals, float64", set_ids, ids.astype(np.float64)),
            ("blocked_edges, int64 (n, 2)", set_pairs, ids.reshape(-1, 2))]:
        t_numpy, _ = best_of(lambda: array.astype(np.uint32), REPEATS)
        t_ours, _ = best_of(lambda: assign(array), REPEATS)
        print(f"{name}: ours {t_ours * 1e3:.3f} ms, astype {t_numpy * 1e3:.3f} ms, ratio {t_ours / t_numpy:.3f}")
    assert config.precomputed_centrals[:5] == ids[:5].tolist()


def masked_arrays():
    rng = np.random.default_rng(13)
    ids = rng.integers(0, 2**31, 2 * NUMBERS)
    floats = rng.random(NUMBERS)
    nodes = 1000
    sources, targets = rng.integers(0, nodes, (2, NUMBERS))
    config, _, set_ids, set_pairs = id_setters()
    sampler = _tovrin.SamplerConfig()

    def set_weights(values):
        sampler.weights = values

    def build(arrays):
        return _tovrin.Graph.from_coo(nodes, *arrays).edge_count

    def unmasked(a):
        return np.ma.masked_array(a, mask=np.zeros(a.shape, bool))

    print(f"best of {REPEATS} runs, masked arrays with no entry masked, against the plain array of their data")
    ratios = []
    for name, assign, plain, masked in [
            (f"precomputed_centrals, {ids.size} int64 ids, no mask", set_ids, ids, np.ma.masked_array(ids)),
            (f"precomputed_centrals, {ids.size} int64 ids, mask of False", set_ids, ids, unmasked(ids)),
            (f"blocked_edges, {ids.size // 2} int64 pairs, mask of False", set_pairs, ids.reshape(-1, 2),
             unmasked(ids.reshape(-1, 2))),
            (f"SamplerConfig.weights, {floats.size} float64, mask of False", set_weights, floats, unmasked(floats)),
            (f"Graph.from_coo, {floats.size} arcs, masks of False", build, (sources, targets, floats),
             tuple(unmasked(a) for a in (sources, targets, floats)))]:
        t_plain, expected = best_of(lambda: assign(plain), REPEATS)
        t_masked, got = best_of(lambda: assign(masked), REPEATS)
        assert got == expected
        ratio = t_masked / t_plain
        ratios.append(ratio)
        print(f"{name}: masked {t_masked * 1e3:.2f} ms, plain {t_plain * 1e3:.2f} ms, ratio {ratio:.3f}")
    assert config.precomputed_centrals[:5] == ids[:5].tolist()
    return ratios


def main():
    ids = list(range(ITEMS))
    pairs = [(i, (i * 7919) % ITEMS) for i in range(ITEMS)]
    pair_lists = [list(pair) for pair in pairs]
    nodes = 1000
    edges = [(i % nodes, (i * 7) % nodes, float(i % 13)) for i in range(ITEMS)]
    config, scenario, set_ids, set_pairs = id_setters()
    graphs = []

    def build(items):
        graphs[:] = [_tovrin.Graph.from_edges(nodes, items)]

    print(f"best of {REPEATS} runs, lists of {ITEMS} items")
    ratios = [bench("list of ids", set_ids, ids), bench("list of id pairs", set_pairs, pairs),
              bench("list of 2-item id lists", set_pairs, pair_lists),
              bench("Graph.from_edges, (u, v, w) tuples", build, edges, EDGE)]
    assert config.precomputed_centrals == ids and scenario.blocked_edges == pairs
    sources, targets, weights = graphs[0].to_coo()
    assert sorted(zip(sources.tolist(), targets.tolist(), weights.tolist())) == sorted(edges)
    status = ratio_target_status(ratios, 0.5, "ours/numpy")
    id_arrays()
    status = ratio_target_status(number_arrays(), 0.5, "array/list") or status
    return ratio_target_status(masked_arrays(), 2.0, "masked/plain") or status


if __name__ == "__main__":
    sys.exit(main())
