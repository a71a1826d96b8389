"""What the README says of natural_connectivity's estimate on the 2,869-bus
PEGASE grid: how far the seeds it names stray from the exact value, with the
probes and Lanczos steps it names."""

import json
import math
import os
import pathlib

import numpy as np
import pytest
from scipy.special import logsumexp

import _tovrin as tv
from conftest import readme_says, run_isolated

BRANCHES = pathlib.Path(__file__).resolve().parent / "data" / "power" / "case2869pegase-branches.csv"
SEEDS = range(1, 21)
# The figures are the plain build's; under the sanitizers the sweeps of many
# probes take minutes and check nothing that the defaults' sweep does not.
SWEEP = pytest.mark.skipif(bool(os.environ.get("TOVRIN_SANITIZED")), reason="a figure of the plain build")


def spectrum():
    """The grid's nodes, its branches' ends as node pairs, and the eigenvalues
    of its undirected view's adjacency matrix."""
    ends = np.loadtxt(BRANCHES, delimiter=",", skiprows=1, dtype=np.int64)
    buses, nodes = np.unique(ends, return_inverse=True)
    src, dst = nodes.reshape(ends.shape).T
    adjacency = np.zeros((len(buses), len(buses)))
    adjacency[src, dst] = adjacency[dst, src] = 1.0
    return len(buses), src, dst, np.linalg.eigvalsh(adjacency)


@pytest.fixture(scope="module")
def grid():
    """The grid's graph, one arc per in-service branch, and the exact natural
    connectivity of its undirected view with the eigenvalues behind it."""
    # On a loaded machine OpenBLAS's threads make this dense solve take ten
    # times as long as one thread does, so it runs in a process of its own.
    r = run_isolated(f"""
        import json, sys
        sys.path.insert(0, {str(pathlib.Path(__file__).parent)!r})
        from test_readme_estimates import spectrum
        n, src, dst, eigenvalues = spectrum()
        print(json.dumps([n, src.tolist(), dst.tolist(), eigenvalues.tolist()]))
        """, env={"OPENBLAS_NUM_THREADS": "1"})
    assert r.returncode == 0, r.stderr
    n, src, dst, eigenvalues = json.loads(r.stdout)
    eigenvalues = np.array(eigenvalues)
    g = tv.Graph.from_coo(n, np.array(src, dtype=np.uint32), np.array(dst, dtype=np.uint32), np.ones(len(src)))
    return g, logsumexp(eigenvalues) - math.log(n), eigenvalues


def errors(grid, probes, steps, seeds):
    """Each seed's distance from the exact value, in per cent of it."""
    g, exact, _ = grid
    return [100 * abs(tv.natural_connectivity(g, probes, steps, seed) - exact) / exact for seed in seeds]


def test_the_largest_eigenvalue_holds_most_of_the_sum(grid):
    readme_says("in the 2,869-bus case the largest, 10.7 (the next is 5.5), holds 80 % of it")
    g, _, eigenvalues = grid
    assert g.node_count == 2869
    assert round(eigenvalues[-1], 1) == 10.7 and round(eigenvalues[-2], 1) == 5.5
    assert round(100 * math.exp(eigenvalues[-1] - logsumexp(eigenvalues))) == 80


def test_the_default_estimate_and_fifteen_steps(grid):
    readme_says("over the 20 seeds 1 to 20, the default estimate was off from the exact value (NumPy's "
                "eigenvalues of the same view) by up to")
    readme_says("and 19.6 % with 2,869. `lanczos_steps=15` gives the same values as 50 on these grids, to rounding")
    g, _, _ = grid
    assert round(max(errors(grid, 20, 50, SEEDS)), 1) == 19.6
    for seed in SEEDS:
        assert tv.natural_connectivity(g, 20, 15, seed) == pytest.approx(
            tv.natural_connectivity(g, 20, 50, seed), rel=1e-12)


@SWEEP
def test_many_probes_bring_the_named_seeds_close(grid):
    readme_says("`num_probes=2000, lanczos_steps=15` kept those seeds within 0.86 % on four of the five grids")
    readme_says("and within 1.6 % with 2,869 buses (0.6 to 0.7 s; 1.55 % at worst, while seed 0 is 1.78 % off)")
    assert round(max(errors(grid, 2000, 15, SEEDS)), 2) == 1.55
    assert round(errors(grid, 2000, 15, [0])[0], 2) == 1.78


@SWEEP
def test_ten_thousand_probes_do_not_reach_one_per_cent(grid):
    readme_says("and `num_probes=10000` (3 s) within 1.1 % there (1.06 % at worst, with seed 13)")
    # The other 19 seeds, measured once, stay closer; each costs seconds.
    assert round(errors(grid, 10000, 15, [13])[0], 2) == 1.06
