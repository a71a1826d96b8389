"""Thread controls: the OpenMP runtime's thread count, read and capped; and calls
that run while another thread rewrites their configuration."""

import os
import textwrap

import pytest

import _tovrin


@pytest.fixture
def restore_threads():
    before = _tovrin.max_threads()
    yield
    _tovrin.set_max_threads(before)


@pytest.mark.parametrize("n, expected", [(1, 1), (3, 3), (17, 17), (0, 1), (-5, 1), (-(2**31), 1)])
def test_set_then_read(restore_threads, n, expected):
    assert _tovrin.set_max_threads(n) is None
    assert _tovrin.max_threads() == expected


@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 2.0, "3", None])
def test_bad_values_raise_and_keep_the_setting(restore_threads, bad):
    _tovrin.set_max_threads(3)
    with pytest.raises(TypeError):
        _tovrin.set_max_threads(bad)
    assert _tovrin.max_threads() == 3


def test_default_follows_the_runtime_environment(isolated):
    proc = isolated(
        """
        import os
        os.environ["OMP_NUM_THREADS"] = "5"
        import _tovrin
        print(_tovrin.max_threads())
        _tovrin.set_max_threads(2)
        print(_tovrin.max_threads())
        """
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["5", "2"]


def test_docstrings_and_keyword():
    assert _tovrin.max_threads.__doc__ == (
        "max_threads() -> int\n\nMaximum number of threads the parallel kernels may use.\n"
    )
    assert _tovrin.set_max_threads.__doc__ == (
        "set_max_threads(n: int) -> None\n\nCap the threads used by the parallel kernels (>=1). Useful for "
        "reproducible runs and to avoid oversubscription under a process pool.\n"
    )


def test_keyword_argument(restore_threads):
    _tovrin.set_max_threads(n=2)
    assert _tovrin.max_threads() == 2


def machine_cap():
    # What the README states: four threads per hardware thread, at most 1024.
    return min(4 * os.cpu_count(), 1024)


def test_requests_are_capped_at_what_the_machine_can_start(restore_threads):
    cap = machine_cap()
    for n in (cap - 1, cap, cap + 1, 100000, 2**31 - 1):
        _tovrin.set_max_threads(n)
        assert _tovrin.max_threads() == min(n, cap)


@pytest.mark.parametrize("n", [100000, 2**31 - 1])
def test_huge_thread_counts_do_not_crash_the_parallel_calls(isolated, n):
    proc = isolated(
        f"""
        import _tovrin as tv
        g = tv.make_grid_graph(6, 6)
        ch = tv.build_ch(g)
        idx = tv.ShortcutIndex(ch)
        tv.set_max_threads({n})
        q = tv.CHQuery(ch)
        m = q.distance_matrix(list(range(36)), list(range(36)))
        batch = tv.batch_fragility(ch, idx, g, [(0, 35), (5, 30), (7, 28)])
        one = tv.route_fragility(ch, idx, g, 0, 35)
        scores = tv.edge_betweenness(g).edge_scores
        print(tv.max_threads(), m.shape, len(batch), len(scores))
        """
    )
    assert proc.returncode == 0, proc.stderr
    cap = machine_cap()
    assert proc.stdout.split() == [str(cap), "(36,", "36)", "3", str(_tovrin.make_grid_graph(6, 6).edge_count)]


# Calls that release the interpreter lock work on their own copy of the
# configuration: another Python thread rewriting it meanwhile (which it can,
# since the lock is free) must neither crash the call nor mix two
# configurations into one result. Each case: set-up, one rewrite (with the
# counter `ticks`), the calls, and the least number of rewrites that shows the
# other thread ran.
REWRITTEN_CONFIG = {
    "edge_betweenness": (
        """
        n = 400
        rng = np.random.default_rng(0)
        src = rng.integers(0, n, 2000).astype(np.uint32)
        dst = rng.integers(0, n, 2000).astype(np.uint32)
        g = t.Graph.from_coo(n, src, dst, rng.integers(1, 9, 2000).astype(float))
        cfg = t.BetweennessConfig()
        """,
        """
        cfg.edge_capacity = [1.0] * g.edge_count if ticks % 2 else []
        cfg.sample_sources = ticks % 50
        """,
        """
        for _ in range(20):
            r = t.edge_betweenness(g, cfg)
            assert len(r.edge_scores) == g.edge_count
            assert len(r.criticality) in (0, g.edge_count)
        """,
        21,
    ),
    "spectral_metrics": (
        """
        g = t.make_grid_graph(150, 150)
        cfg = t.KirchhoffConfig()
        """,
        """
        cfg.num_probes = ticks % 7
        """,
        """
        for _ in range(3):
            t.algebraic_connectivity(g)
            t.kirchhoff_index(g, cfg)
            t.natural_connectivity(g)
        """,
        1,
    ),
    "stochastic_fragility": (
        """
        g = t.make_grid_graph(30, 30)
        ch = t.build_ch(g)
        idx = t.ShortcutIndex(ch)
        probs = np.full(g.edge_count, 0.05)
        rng = np.random.default_rng(1)
        pairs_a = [tuple(map(int, p)) for p in rng.integers(0, g.node_count, (80, 2))]
        pairs_b = pairs_a[:7]
        cfg = t.StochasticFragilityConfig()
        cfg.target = t.StochasticTarget.INTER_REGION
        cfg.monte_carlo_runs = 6

        def fields(r):
            return (r.probe_pairs, r.run_values, r.exceedance)

        def setup(which):
            cfg.od_pairs = pairs_a if which == 0 else pairs_b
            cfg.exceedance_thresholds = [1.01, 1.5, 2.0, 3.0] if which == 0 else [1.0]

        refs = []
        for which in (0, 1):
            setup(which)
            refs.append(fields(t.stochastic_fragility(g, ch, idx, probs, cfg)))
        """,
        """
        setup(ticks % 2)
        """,
        """
        for _ in range(12):
            assert fields(t.stochastic_fragility(g, ch, idx, probs, cfg)) in refs
        """,
        0,
    ),
    "cascades": (
        """
        n = 150
        rng = np.random.default_rng(1)
        g = t.Graph.from_coo(n, rng.integers(0, n, 600).astype(np.uint32),
                             rng.integers(0, n, 600).astype(np.uint32), rng.integers(1, 5, 600).astype(float))
        cfg = t.CascadeFragilityConfig()
        """,
        """
        cfg.trigger_edges = [(i % n, (i * 7) % n) for i in range(ticks % 40)]
        cfg.edge_pce = [1.0] * (ticks % 3)
        cfg.betweenness_config = t.BetweennessConfig()
        """,
        """
        for _ in range(5):
            t.cascade_fragility(g, cfg)
            t.cascade_vs_alpha(g, cfg, [0.1, 0.2])
        """,
        1,
    ),
}


def indented(code, spaces):
    return textwrap.indent(textwrap.dedent(code).strip("\n"), " " * spaces)


@pytest.mark.parametrize("case", list(REWRITTEN_CONFIG))
def test_configuration_rewritten_by_another_thread(isolated, case):
    setup, rewrite, calls, least_ticks = REWRITTEN_CONFIG[case]
    code = "\n".join([
        "import threading",
        "import numpy as np",
        "import _tovrin as t",
        textwrap.dedent(setup),
        "stop = False",
        "ticks = 0",
        "def churn():",
        "    global ticks",
        "    while not stop:",
        indented(rewrite, 8),
        "        ticks += 1",
        "th = threading.Thread(target=churn)",
        "th.start()",
        "try:",
        indented(calls, 4),
        "finally:",
        "    stop = True",
        "    th.join()",
        f"assert ticks >= {least_ticks}, ticks",
        "print('ok')",
    ])
    proc = isolated(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"
