"""Thread controls: the OpenMP runtime's thread count, read and capped."""

import pytest

import _tovrin


@pytest.fixture
def restore_threads():
    before = _tovrin.max_threads()
    yield
    _tovrin.set_max_threads(before)


@pytest.mark.parametrize("n, expected", [(1, 1), (3, 3), (17, 17), (0, 1), (-5, 1), (-(2**31), 1), (2**31 - 1, 2**31 - 1)])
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
