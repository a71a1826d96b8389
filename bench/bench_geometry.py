"""graph_from_endpoints and extract_subgraph against NumPy/SciPy equivalents.

Run: PYTHONPATH=build:python python bench/bench_geometry.py
Ratios below 1 mean tovrin is faster than the vectorised reference.
"""

import math

import numpy as np
import scipy.sparse as sp

import _tovrin as tv
from common import best_of


def numpy_endpoints(src, tgt, w, precision):
    scale = 10.0**precision
    keys = np.rint(np.concatenate([src, tgt]) * scale).astype(np.int64)
    _, first, inverse = np.unique(keys, axis=0, return_index=True, return_inverse=True)
    inverse = inverse.ravel()
    m = len(src)
    u, v = inverse[:m], inverse[m:]
    n = len(first)
    return sp.csr_matrix((np.concatenate([w, w]), (np.concatenate([u, v]), np.concatenate([v, u]))), shape=(n, n))


def numpy_point_in_polygon(lat, lon, ring):
    inside = np.zeros(len(lat), dtype=bool)
    n = len(ring)
    for i in range(n):
        (yi, xi), (yj, xj) = ring[i], ring[i - 1]
        crosses = (yi > lat) != (yj > lat)
        with np.errstate(divide="ignore", invalid="ignore"):
            x = (xj - xi) * (lat - yi) / (yj - yi) + xi
        inside ^= crosses & (x > lon)
    return inside


def main():
    rng = np.random.default_rng(1)
    m = 1_000_000
    pts = rng.integers(0, 700, size=(2 * m, 2)) / 1000.0 + [49.5, 5.8]
    src, tgt = pts[:m], pts[m:]
    w = rng.uniform(1, 100, m)
    t_tv, _ = best_of(lambda: tv.graph_from_endpoints(src, tgt, w, 4, False))
    t_np, _ = best_of(lambda: numpy_endpoints(src, tgt, w, 4))
    print(f"graph_from_endpoints  m={m}: tovrin {t_tv:.3f}s  numpy/scipy {t_np:.3f}s  ratio {t_tv / t_np:.2f}")

    g = tv.graph_from_endpoints(src, tgt, w, 4, False)
    coords = g.node_coordinates()
    angles = np.linspace(0, 2 * math.pi, 64, endpoint=False)
    ring = [(49.85 + 0.2 * math.sin(a), 6.15 + 0.25 * math.cos(a)) for a in angles]
    poly = tv.Polygon()
    poly.vertices = [tv.Coord(a, b) for a, b in ring]
    s, t, ww = g.to_coo()
    csr = sp.csr_matrix((ww, (s, t)), shape=(g.node_count, g.node_count))

    def reference():
        keep = np.flatnonzero(numpy_point_in_polygon(coords[:, 0], coords[:, 1], ring))
        return csr[keep][:, keep]

    t_tv, _ = best_of(lambda: tv.extract_subgraph(g, poly))
    t_np, _ = best_of(reference)
    print(f"extract_subgraph n={g.node_count} e={g.edge_count}: tovrin {t_tv:.3f}s  numpy/scipy {t_np:.3f}s  "
          f"ratio {t_tv / t_np:.2f}")


if __name__ == "__main__":
    main()
