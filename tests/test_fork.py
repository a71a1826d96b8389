"""Processes forked from one that has run the parallel kernels (the workers of
multiprocessing on Linux) have none of its threads: they run every kernel on
one thread and give the parent's answers. A process forked before any parallel
work, or started by spawn or forkserver, keeps every thread. Each case runs in
a fresh interpreter of its own session, which is ended whole if it hangs."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import hashlib, json, multiprocessing, os, sys, tempfile, warnings
# Python's note that forking a process with threads may deadlock: the case
# under test.
warnings.simplefilter("ignore", DeprecationWarning)
import tovrin as tv


def answers(_=None):
    # One call per kind of parallel loop: a loop with per-thread results
    # merged, plain loops, two tasks side by side and the parallel build.
    g = tv.make_grid_graph(30, 30)
    ch = tv.build_ch(g)
    index = tv.ShortcutIndex(ch)
    config = tv.CHBuildConfig()
    config.parallel = True
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "g.ch")
        tv.build_ch_with_config(g, config).save(path)
        with open(path, "rb") as f:
            hierarchy = hashlib.sha256(f.read()).hexdigest()
    return {
        "betweenness": list(tv.edge_betweenness(g).edge_scores),
        "fragility": [repr(r) for r in tv.batch_fragility(ch, index, g, [(0, 899), (5, 700), (31, 400)])],
        "landmarks": tv.precompute_landmarks(g, 4).lower_bound(0, 899),
        "hierarchy": hierarchy,
        "threads": tv.max_threads(),
    }
"""


def run(tmp_path, code, timeout=240):
    """Runs the prelude and `code` as a script (spawned workers import it);
    returns what its last line printed, read as JSON."""
    script = tmp_path / "case.py"
    script.write_text(PRELUDE + textwrap.dedent(code))
    proc = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True, cwd=tmp_path)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)  # the workers too
        proc.communicate()
        pytest.fail("a forked process did not finish")
    assert proc.returncode == 0, err[-3000:]
    return json.loads(out.strip().splitlines()[-1])


def same_but_threads(child, parent):
    return {k: v for k, v in child.items() if k != "threads"} == {k: v for k, v in parent.items() if k != "threads"}


def test_pool_workers_forked_after_parallel_work_finish_on_one_thread(tmp_path):
    parent, children = run(tmp_path, """
        if __name__ == "__main__":
            tv.set_max_threads(4)
            parent = answers()
            with multiprocessing.get_context("fork").Pool(2) as pool:
                children = pool.map(answers, range(2))
            print(json.dumps([parent, children]))
        """)
    assert parent["threads"] == 4
    assert [c["threads"] for c in children] == [1, 1]
    assert all(same_but_threads(c, parent) for c in children)


def test_a_child_forked_after_parallel_work_ignores_set_max_threads(tmp_path):
    parent, child = run(tmp_path, """
        tv.set_max_threads(4)
        parent = answers()
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            tv.set_max_threads(8)
            os.write(write, json.dumps(answers()).encode())
            os._exit(0)
        os.close(write)
        child = json.loads(os.fdopen(read).read())
        os.waitpid(pid, 0)
        print(json.dumps([parent, child]))
        """)
    assert child["threads"] == 1
    assert same_but_threads(child, parent)


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_workers_started_afresh_keep_every_thread(tmp_path, method):
    parent, children = run(tmp_path, f"""
        if __name__ == "__main__":
            parent = answers()
            with multiprocessing.get_context("{method}").Pool(2) as pool:
                children = pool.map(answers, range(2))
            print(json.dumps([parent, children]))
        """)
    assert [c["threads"] for c in children] == [parent["threads"]] * 2
    assert all(same_but_threads(c, parent) for c in children)


def test_a_child_forked_before_any_parallel_work_keeps_its_threads(tmp_path):
    before, child, after = run(tmp_path, """
        tv.set_max_threads(3)
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(write, json.dumps(answers()).encode())
            os._exit(0)
        os.close(write)
        child = json.loads(os.fdopen(read).read())
        os.waitpid(pid, 0)
        print(json.dumps([tv.max_threads(), child, answers()]))
        """)
    assert before == 3
    assert child["threads"] == 3
    assert same_but_threads(child, after)
