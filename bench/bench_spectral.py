"""Algebraic connectivity on graphs whose Laplacian factor fills in (random and
small-world graphs) and on graphs whose factor stays small (a grid, the
OpenFlights network), against SciPy's ARPACK on (d_max + 1) I - L and
NetworkX's algebraic_connectivity(method="lanczos"), all measured in this run.

Every value is held against a reference: ARPACK run to machine precision
(shift-and-invert with SuperLU where the factor stays small, on
(d_max + 1) I - L elsewhere), its vector's Rayleigh quotient taken on L; the
residual of that vector bounds the reference's own error.

Target on every row: tovrin at most 2x the faster of SciPy's ARPACK and the
previous build of the module, which `--baseline DIR` names (a directory that
holds another build of _tovrin; each row is timed there in a subprocess).
Without it the rows compare against SciPy only, and the verdict says so.
SciPy's BLAS runs on one thread (OPENBLAS_NUM_THREADS, unless set), as the
library's call does.

Usage: PYTHONPATH=build-dev:python python bench/bench_spectral.py [--baseline DIR] [--no-networkx]
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import time

# The library's call runs on one thread, and so does SciPy here: ARPACK's
# small dense steps gain nothing from BLAS threads and, on a busy machine,
# lose up to 20x to them. Set before NumPy loads its BLAS.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import networkx as nx  # noqa: E402
import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
import scipy.sparse.csgraph as csgraph  # noqa: E402
import scipy.sparse.linalg as sla  # noqa: E402

import _tovrin as t  # noqa: E402

OPENFLIGHTS = pathlib.Path(__file__).resolve().parent.parent / "data" / "openflights"
TARGET = 2.0
AGREEMENT = 1e-8


def watts_strogatz(n, k=6, p=0.1, seed=1):
    edges = np.array(nx.watts_strogatz_graph(n, k, p, seed=seed).edges(), dtype=np.uint32)
    src = np.concatenate([edges[:, 0], edges[:, 1]])
    dst = np.concatenate([edges[:, 1], edges[:, 0]])
    return t.Graph.from_coo(n, src, dst, np.ones(src.size))


def openflights_piece():
    """The largest connected piece of the OpenFlights route network."""
    g, _ = t.load_openflights_network(str(OPENFLIGHTS / "airports.dat"), str(OPENFLIGHTS / "routes.dat"))
    src, dst, w = (np.asarray(a) for a in g.to_coo())
    n = g.node_count
    _, label = csgraph.connected_components(sp.coo_matrix((np.ones(src.size), (src, dst)), shape=(n, n)),
                                            directed=False)
    keep = label == np.argmax(np.bincount(label))
    new_id = np.cumsum(keep) - 1
    inside = keep[src] & keep[dst]
    return t.Graph.from_coo(int(keep.sum()), new_id[src[inside]].astype(np.uint32),
                            new_id[dst[inside]].astype(np.uint32), w[inside])


# name, graph, how the reference is computed
ROWS = [
    ("make_random_graph(8000, 24000)", lambda: t.make_random_graph(8000, 24000), "products"),
    ("make_random_graph(16000, 48000)", lambda: t.make_random_graph(16000, 48000), "products"),
    ("Watts-Strogatz 16,000 nodes, k 6, p 0.1", lambda: watts_strogatz(16000), "products"),
    ("Watts-Strogatz 32,000 nodes, k 6, p 0.1", lambda: watts_strogatz(32000), "products"),
    ("grid 200 x 200", lambda: t.make_grid_graph(200, 200), "shift-invert"),
    ("OpenFlights' largest piece", openflights_piece, "shift-invert"),
]


def fastest(fn):
    """Fastest of three runs for a call under two seconds, else one run; and its result."""
    t0 = time.perf_counter()
    result = fn()
    best = time.perf_counter() - t0
    if best < 2.0:
        for _ in range(2):
            t0 = time.perf_counter()
            result = fn()
            best = min(best, time.perf_counter() - t0)
    return best, result


def laplacian(graph):
    """The Laplacian of the simple undirected view, as the library defines it."""
    src, dst, _ = (np.asarray(a) for a in graph.to_coo())
    n = graph.node_count
    adj = sp.coo_matrix((np.ones(src.size), (src, dst)), shape=(n, n)).tocsr()
    adj = adj + adj.T
    adj.data[:] = 1.0
    adj.setdiag(0)
    adj.eliminate_zeros()
    return (sp.diags(np.asarray(adj.sum(axis=1)).ravel()) - adj).tocsr()


def reference(lap, how):
    """lambda2 from ARPACK to machine precision, refined by the Rayleigh
    quotient on L, and the residual norm of its vector relative to it."""
    if how == "shift-invert":
        vals, vecs = sla.eigsh(lap.tocsc(), k=2, sigma=-1e-6, which="LM", tol=0)
        x = vecs[:, np.argmax(vals)]
    else:
        d_max = lap.diagonal().max()
        m = sp.identity(lap.shape[0], format="csr") * (d_max + 1) - lap
        vals, vecs = sla.eigsh(m, k=2, which="LA", tol=0)
        x = vecs[:, np.argmin(vals)]
    x = x - x.mean()
    x /= np.linalg.norm(x)
    value = float(x @ (lap @ x))
    return value, float(np.linalg.norm(lap @ x - value * x)) / value


def scipy_arpack(lap):
    """SciPy's ARPACK on (d_max + 1) I - L, the two largest eigenvalues at tolerance 1e-10."""
    d_max = lap.diagonal().max()
    m = sp.identity(lap.shape[0], format="csr") * (d_max + 1) - lap
    return lambda: d_max + 1 - min(sla.eigsh(m, k=2, which="LA", tol=1e-10, return_eigenvectors=False))


def networkx_lanczos(graph):
    src, dst, _ = graph.to_coo()
    g = nx.Graph()
    g.add_nodes_from(range(graph.node_count))
    g.add_edges_from((u, v) for u, v in zip(np.asarray(src).tolist(), np.asarray(dst).tolist()) if u != v)
    return lambda: nx.algebraic_connectivity(g, method="lanczos")


def baseline(directory, index):
    """Time and value of row `index` under the build of _tovrin in `directory`."""
    env = dict(os.environ, PYTHONPATH=str(directory))
    out = subprocess.run([sys.executable, __file__, "--time-row", str(index)], env=env, check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def time_row(index):
    graph = ROWS[index][1]()
    seconds, value = fastest(lambda: t.algebraic_connectivity(graph))
    print(json.dumps({"seconds": seconds, "value": value, "module": t.__file__}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", help="directory holding the previous build of _tovrin")
    ap.add_argument("--no-networkx", action="store_true", help="leave NetworkX out (its grid row takes ~20 s)")
    ap.add_argument("--time-row", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.time_row is not None:
        time_row(args.time_row)
        return 0

    print(f"tovrin: {t.__file__}")
    if args.baseline:
        print(f"previous build: {args.baseline}")
    ratios, agreed, summary = [], True, []
    for index, (name, build, how) in enumerate(ROWS):
        graph = build()
        lap = laplacian(graph)
        ref, bound = reference(lap, how)
        print(f"{name}: {graph.node_count} nodes, {(lap.nnz - lap.shape[0]) // 2} links, "
              f"lambda2 {ref:.12e} (reference residual bound {bound:.0e})")
        timings = {}

        def show(label, seconds, value):
            rel = abs(value - ref) / ref
            timings[label] = seconds
            print(f"  {label:18s} {seconds:9.3f} s   relative difference {rel:.1e}")
            return rel

        ours_s, ours = fastest(lambda: t.algebraic_connectivity(graph))
        rel = show("tovrin", ours_s, ours)
        agreed &= rel <= AGREEMENT
        show("SciPy ARPACK", *fastest(scipy_arpack(lap)))
        if not args.no_networkx:
            show("NetworkX lanczos", *fastest(networkx_lanczos(graph)))
        peers = ["SciPy ARPACK"]
        if args.baseline:
            old = baseline(args.baseline, index)
            show("previous build", old["seconds"], old["value"])
            peers.append("previous build")
        best = min(peers, key=timings.get)
        ratio = ours_s / timings[best]
        ratios.append(ratio)
        print(f"  tovrin / {best} (the faster of {' and '.join(peers)}): {ratio:.2f}, target <= {TARGET}")
        summary.append((name, ours_s, timings["SciPy ARPACK"], timings.get("NetworkX lanczos"),
                        timings.get("previous build"), ratio))

    print()
    print(f"{'graph':42s} {'tovrin':>8s} {'SciPy':>8s} {'NetworkX':>9s} {'previous':>9s} {'ratio':>6s}")
    for name, ours_s, scipy_s, nx_s, old_s, ratio in summary:
        cells = [f"{s:8.3f}" if s is not None else f"{'-':>8s}" for s in (ours_s, scipy_s, nx_s, old_s)]
        print(f"{name:42s} {cells[0]} {cells[1]} {cells[2]:>9s} {cells[3]:>9s} {ratio:6.2f}")
    print(f"tovrin within {AGREEMENT:g} of the reference on every row: {'yes' if agreed else 'NO'}")
    ok = all(r <= TARGET for r in ratios)
    against = "the faster of SciPy and the previous build" if args.baseline else "SciPy only (no --baseline given)"
    print(f"target tovrin <= {TARGET} x {against}: {'met' if ok else 'NOT met'}")
    return 0 if ok and agreed else 1


if __name__ == "__main__":
    sys.exit(main())
