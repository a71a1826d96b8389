import os
import subprocess
import sys
import textwrap

import pytest


def run_isolated(code, timeout=120, env=None):
    """Run `code` in a fresh interpreter, so a crash fails one test, not the run;
    `env` adds to the environment."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, **(env or {})},
    )


@pytest.fixture
def isolated():
    return run_isolated
