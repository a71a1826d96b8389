import os
import pathlib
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


README_TEXT = " ".join((pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text().split())


def readme_says(words):
    """Fails unless the README holds these words, wherever its lines break."""
    assert " ".join(words.split()) in README_TEXT, words


def outcome(call):
    """["value", what `call()` returns], or ["error", the type's name, the
    message] of what it raises."""
    try:
        return ["value", call()]
    except Exception as e:
        return ["error", type(e).__name__, str(e)]


@pytest.fixture
def isolated():
    return run_isolated
