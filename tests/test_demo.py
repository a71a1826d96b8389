"""The main job on the bundled Luxembourg network runs end to end."""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def test_main_job_on_luxembourg(tmp_path):
    proc = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "luxembourg.py"), "--out", str(tmp_path)],
        capture_output=True, text=True, timeout=900,
    )
    assert proc.returncode == 0, proc.stderr
    assert "Graph(nodes=76595, edges=175323)" in proc.stdout
    feature = json.loads((tmp_path / "route.geojson").read_text())
    assert feature["geometry"]["type"] == "LineString"
    lines = (tmp_path / "batch.jsonl").read_text().splitlines()
    assert len(lines) == 20
    assert all(json.loads(line)["primary_distance"] > 0 for line in lines)
