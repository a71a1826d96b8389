"""The main job on the bundled Luxembourg network runs end to end."""

import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def run_demo(*args, env=None):
    return subprocess.run(
        [sys.executable, str(ROOT / "examples" / "luxembourg.py"), *args],
        capture_output=True, text=True, timeout=900, env=env,
    )


def test_main_job_on_luxembourg(tmp_path):
    proc = run_demo("--out", str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    assert "Graph(nodes=76595, edges=175323)" in proc.stdout
    feature = json.loads((tmp_path / "route.geojson").read_text())
    assert feature["geometry"]["type"] == "LineString"
    lines = (tmp_path / "batch.jsonl").read_text().splitlines()
    assert len(lines) == 20
    assert all(json.loads(line)["primary_distance"] > 0 for line in lines)


def test_main_job_without_out_leaves_nothing_behind(tmp_path):
    # Without --out the files go to a temporary folder, which must be gone
    # when the job ends; TMPDIR points that folder into tmp_path.
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    proc = run_demo(env={**os.environ, "TMPDIR": str(scratch)})
    assert proc.returncode == 0, proc.stderr
    assert f"to {scratch}{os.sep}" in proc.stdout
    assert list(scratch.iterdir()) == []
