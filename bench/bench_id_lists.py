"""Python lists of ids and of id pairs handed to the library, against NumPy.

Users hand long lists of node ids and node pairs to distance_matrix,
batch_fragility and the configurations. Each such list is read item by item,
every item checked to be an id. This times setting a list of 100,000 ids
(ReducedGraphConfig.precomputed_centrals) and of 100,000 pairs
(ScenarioConfig.blocked_edges) against what a user would do to hand the same
list over as an array, np.array(list, dtype=np.uint32), which checks nothing
beyond the range. Prints the best time per item of both and the ratio
ours / NumPy (target: at most 0.5 for each).

    PYTHONPATH=build-NAME:python python bench/bench_id_lists.py
"""

import sys

import numpy as np

import _tovrin
from common import best_of, ratio_target_status

ITEMS = 100_000
REPEATS = 20


def bench(name, assign, items):
    t_numpy, _ = best_of(lambda: np.array(items, dtype=np.uint32), REPEATS)
    t_ours, _ = best_of(lambda: assign(items), REPEATS)
    ratio = t_ours / t_numpy
    print(f"{name}: ours {t_ours / ITEMS * 1e9:.1f} ns per item, NumPy {t_numpy / ITEMS * 1e9:.1f} ns, "
          f"ratio {ratio:.3f}")
    return ratio


def main():
    ids = list(range(ITEMS))
    pairs = [(i, (i * 7919) % ITEMS) for i in range(ITEMS)]
    config = _tovrin.ReducedGraphConfig()
    scenario = _tovrin.ScenarioConfig()

    def set_ids(items):
        config.precomputed_centrals = items

    def set_pairs(items):
        scenario.blocked_edges = items

    print(f"best of {REPEATS} runs, lists of {ITEMS} items")
    ratios = [bench("list of ids", set_ids, ids), bench("list of id pairs", set_pairs, pairs)]
    assert config.precomputed_centrals == ids and scenario.blocked_edges == pairs
    return ratio_target_status(ratios, 0.5, "ours/numpy")


if __name__ == "__main__":
    sys.exit(main())
