"""Single-source Dijkstra against SciPy on a road network and a large grid.

dijkstra_pair with a target id equal to the node count never meets its
target, so it settles the whole reachable graph: a full single-source search.
Prints the median time per source of both and the ratio ours / SciPy
(target: at most 0.5).

    PYTHONPATH=build-NAME:python python bench/bench_dijkstra.py
"""

import statistics
import sys

import numpy as np
from scipy.sparse.csgraph import dijkstra as scipy_dijkstra

import _tovrin
from common import best_of, cheapest_arc_matrix, luxembourg_csr, ratio_target_status

SOURCES = 9
REPEATS = 3


def bench(name, graph, matrix, rng):
    n = graph.node_count
    ours, theirs = [], []
    for source in rng.integers(0, n, SOURCES).tolist():
        t_scipy, dist = best_of(lambda: scipy_dijkstra(matrix, directed=True, indices=source), REPEATS)
        t_ours, result = best_of(lambda: _tovrin.dijkstra_pair(graph, source, n), REPEATS)
        assert result == np.inf
        # Same answers: the farthest reachable node's distance from both.
        reachable = dist[np.isfinite(dist)]
        far = int(np.flatnonzero(dist == reachable.max())[0])
        assert abs(_tovrin.dijkstra_pair(graph, source, far) - dist[far]) <= 1e-9 * dist[far]
        ours.append(t_ours)
        theirs.append(t_scipy)
    mo, ms = statistics.median(ours), statistics.median(theirs)
    print(f"{name:<28} nodes={n:>8} arcs={graph.edge_count:>8}  ours {mo * 1e3:8.2f} ms  "
          f"scipy {ms * 1e3:8.2f} ms  ours/scipy {mo / ms:5.2f}  (speed-up {ms / mo:4.1f}x)")
    return mo / ms


def luxembourg():
    offsets, heads, weights = luxembourg_csr()
    graph = _tovrin.Graph(offsets, heads, weights)
    return graph, cheapest_arc_matrix(graph.node_count, *graph.to_coo())


def random_grid(rows, cols, rng):
    grid = _tovrin.make_grid_graph(rows, cols)
    sources, targets, _ = grid.to_coo()
    weights = rng.uniform(1.0, 100.0, len(targets))
    n = grid.node_count
    offsets = np.concatenate(([0], np.cumsum(np.bincount(sources, minlength=n)))).astype(np.uint32)
    graph = _tovrin.Graph(offsets, targets, weights)
    return graph, cheapest_arc_matrix(n, *graph.to_coo())


def main():
    rng = np.random.default_rng(1)
    print(f"median over {SOURCES} sources of the best of {REPEATS} runs, OpenMP max threads {_tovrin.max_threads()} (searches are sequential)")
    ratios = [bench("luxembourg travel_time", *luxembourg(), rng),
              bench("grid 1000x1000 random w", *random_grid(1000, 1000, rng), rng)]
    return ratio_target_status(ratios, 0.5, "ours/scipy")


if __name__ == "__main__":
    sys.exit(main())
