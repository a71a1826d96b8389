"""bridge_edge_info against networkx.bridges on the Luxembourg road network.

Run: PYTHONPATH=build-NAME:python python bench/bench_bridges.py
Target: at least 20x faster than NetworkX on the same undirected view.
"""

import networkx as nx
import numpy as np

import _tovrin
from common import best_of, luxembourg_graph


def main():
    g = luxembourg_graph()
    s, t, _ = g.to_coo()
    view = nx.Graph()
    view.add_nodes_from(range(g.node_count))
    view.add_edges_from(zip(s.tolist(), t.tolist()))
    view.remove_edges_from(nx.selfloop_edges(view))

    t_native, info = best_of(lambda: _tovrin.bridge_edge_info(g), 10)
    t_nx, nx_bridges = best_of(lambda: list(nx.bridges(view)), 3)

    # Parallel arcs never make a pair a bridge in the library; count only pairs
    # carried by at most two arcs on the NetworkX side.
    lo = np.minimum(s, t).astype(np.int64)
    hi = np.maximum(s, t).astype(np.int64)
    keys, counts = np.unique((lo << 32 | hi)[s != t], return_counts=True)
    mult = dict(zip(keys.tolist(), counts.tolist()))
    expected = {(min(a, b), max(a, b)) for a, b in nx_bridges if mult[min(a, b) << 32 | max(a, b)] <= 2}
    got = {(int(a), int(b)) for a, b, f in zip(lo, hi, info.is_bridge) if f}
    assert got == expected, "bridge sets differ"

    print(f"nodes {g.node_count}, arcs {g.edge_count}, bridge pairs {len(got)}")
    print(f"bridge_edge_info  {t_native * 1e3:9.2f} ms")
    print(f"networkx.bridges  {t_nx * 1e3:9.2f} ms")
    print(f"ratio (networkx / bridge_edge_info): {t_nx / t_native:.1f}x (target >= 20x)")


if __name__ == "__main__":
    main()
