"""Thread controls: the OpenMP runtime's thread count, read and capped."""

import os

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
