"""The README's examples run as written, from the repository root, in order."""

import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def readme_examples():
    return re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)


def test_readme_examples_run():
    blocks = readme_examples()
    assert len(blocks) >= 7
    # One session, as a reader would paste them; each block is compiled under
    # its own name, so a failure points at the block.
    program = "\n".join(
        f"exec(compile({block!r}, 'README example {i + 1}', 'exec'))" for i, block in enumerate(blocks))
    env = os.environ.copy()
    # relative entries would point elsewhere from the repository root
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    r = subprocess.run([sys.executable, "-c", program], cwd=ROOT, capture_output=True, text=True,
                       timeout=600, env=env)
    assert r.returncode == 0, r.stderr
    assert "Warning" not in r.stderr, r.stderr


def test_the_layout_names_files_that_exist():
    layout = (ROOT / "README.md").read_text().split("## Layout", 1)[1].split("\n## ", 1)[0]
    named = set(re.findall(r"`([\w./]+\.(?:h|cpp|py|sh))`", layout))
    assert {"conversions.h", "common.h", "module.cpp"} <= named
    files = {p.name for top in ("src", "python", "tests", "bench", "scripts", "examples") for p in (ROOT / top).rglob("*")}
    for name in named:
        assert (ROOT / name).exists() if "/" in name else name in files, name
