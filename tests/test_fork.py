"""A forked process (the workers of multiprocessing on Linux) runs the parallel
kernels on as many threads as its parent, with its parent's answers and thread
setting, whoever started the OpenMP runtime's threads before the fork: this
library, another library on the same runtime, or another thread still at work.
Every case runs on GNU's runtime and again on LLVM's and on Intel's, which
conda environments and pip's intel-openmp may load in place of GNU's under its
file name (libgomp.so.1), and which start afresh in a child. Each case runs in
a fresh interpreter of its own session, which is ended whole if it hangs."""

import glob
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import ctypes, hashlib, json, multiprocessing, os, re, sys, tempfile, warnings
# Python's note that forking a process with threads may deadlock: the case
# under test.
warnings.simplefilter("ignore", DeprecationWarning)
import tovrin as tv


def openmp_runtimes():
    # The OpenMP runtimes mapped in, by the start of their file names.
    names = {os.path.basename(line.split()[-1]) for line in open("/proc/self/maps") if "/" in line}
    return sorted({re.split(r"[.-]", n)[0] for n in names if re.match(r"lib(g|i)?omp5?[.-]", n)})


assert openmp_runtimes() == [os.environ["TOVRIN_TEST_OPENMP"]], f"OpenMP runtimes loaded: {openmp_runtimes()}"


def running_threads():
    return len(os.listdir("/proc/self/task"))


def answers(_=None):
    # One call per kind of parallel loop: a loop with per-thread results
    # merged, plain loops, two tasks side by side and the parallel build;
    # and the threads running right before and right after a loop, the
    # runtime's team among them.
    g = tv.make_grid_graph(30, 30)
    alone = running_threads()
    betweenness = list(tv.edge_betweenness(g).edge_scores)
    team = running_threads()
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
        "betweenness": betweenness,
        "fragility": [repr(r) for r in tv.batch_fragility(ch, index, g, [(0, 899), (5, 700), (31, 400)])],
        "landmarks": tv.precompute_landmarks(g, 4).lower_bound(0, 899),
        "hierarchy": hierarchy,
        "threads": tv.max_threads(),
        "alone": alone,
        "team": team,
    }


# fork(2) called as native code calls it, so that Python's own fork hooks do
# not run. PyDLL keeps the interpreter lock across the call, for the child to
# go on with.
native_fork = ctypes.PyDLL(None).fork


def in_forked_child(work=answers, fork=os.fork):
    # What work() gives in a child forked here by fork().
    read, write = os.pipe()
    pid = fork()
    if pid == 0:
        os.write(write, json.dumps(work()).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        result = json.loads(f.read())
    os.waitpid(pid, 0)
    return result
"""

# Another library's parallel region: GOMP_parallel (which LLVM's and Intel's
# runtimes export too) called through ctypes on the runtime the module is
# linked to, with a Python function as the region's body.
FOREIGN_REGION = """
import ctypes
gomp = ctypes.CDLL("libgomp.so.1")
region_body = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
gomp.GOMP_parallel.argtypes = [region_body, ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
calls = []
counted = region_body(lambda data: calls.append(1))
"""


# The runtimes that may stand in for GNU's, by the start of their file names:
# where they are installed, and what to say where none is.
STAND_INS = {
    "libomp": (("/usr/lib/*-linux-gnu/libomp.so.5", "/usr/lib/llvm-*/lib/libomp.so.5", "/usr/lib64/libomp.so.5",
                "/usr/local/lib/libomp.so.5", os.path.join(sys.prefix, "lib", "libomp.so")),
               "LLVM's OpenMP runtime (libomp.so.5, Debian's libomp5-14, which scripts/setup.sh installs)"),
    "libiomp5": ((os.path.join(sys.prefix, "lib", "libiomp5.so"), "/opt/intel/oneapi/compiler/latest/lib/libiomp5.so"),
                 "Intel's OpenMP runtime (libiomp5.so, PyPI's intel-openmp, which the test extras install)"),
}


def stand_in_openmp(runtime):
    """The file of the runtime `runtime` names, as Debian, Fedora, a conda
    environment or pip installs it, or None."""
    for pattern in STAND_INS[runtime][0]:
        found = sorted(path for path in glob.glob(pattern) if os.path.isfile(path))
        if found:
            return found[0]
    return None


@pytest.fixture(scope="module", params=["libgomp", "libomp", "libiomp5"],
                ids=["gnu-openmp", "llvm-openmp", "intel-openmp"])
def openmp(request, tmp_path_factory):
    """The runtime a case runs on, by the start of its file name, and the
    environment that loads it."""
    if request.param == "libgomp":
        return request.param, {"TOVRIN_TEST_OPENMP": request.param}
    library = stand_in_openmp(request.param)
    if library is None:
        pytest.skip(f"{STAND_INS[request.param][1]} is not installed")
    folder = tmp_path_factory.mktemp(request.param)
    (folder / "libgomp.so.1").symlink_to(library)
    path = os.pathsep.join(p for p in (str(folder), os.environ.get("LD_LIBRARY_PATH")) if p)
    return request.param, {"TOVRIN_TEST_OPENMP": request.param, "LD_LIBRARY_PATH": path}


def run(tmp_path, openmp, *code, timeout=240, before_import=""):
    """Runs `before_import`, the prelude and the pieces of `code` as a script
    (spawned workers import it) on the runtime `openmp` names; returns what its
    last line printed, read as JSON."""
    script = tmp_path / "case.py"
    script.write_text(textwrap.dedent(before_import) + PRELUDE + "".join(textwrap.dedent(c) for c in code))
    proc = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True, cwd=tmp_path, env={**os.environ, **openmp[1]})
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)  # the workers too
        proc.communicate()
        pytest.fail("a forked process did not finish")
    assert proc.returncode == 0, err[-3000:]
    return json.loads(out.strip().splitlines()[-1])


def same_answers(child, parent):
    def kept(result):
        return {k: v for k, v in result.items() if k not in ("threads", "alone", "team")}
    return kept(child) == kept(parent)


def on_one_thread(result):
    """Whether `result`'s loop started no thread: one thread needs no team."""
    return result["team"] <= result["alone"]


def on_its_threads(result, threads):
    """Whether `result` reports `threads` as its setting and its loop ran on
    that many: a team of that many running after it, or none for one."""
    ran = on_one_thread(result) if threads == 1 else result["team"] >= threads
    return result["threads"] == threads and ran


@pytest.mark.parametrize("pool_options, worker_threads", [
    ("", 4),
    # each worker on one thread, as the README shows; the parent keeps its own setting
    (", initializer=tv.set_max_threads, initargs=(1,)", 1),
    # also the workers forked later by the pool's own thread
    (", initializer=tv.set_max_threads, initargs=(1,), maxtasksperchild=1", 1),
])
def test_pool_workers_forked_after_parallel_work_keep_their_threads(tmp_path, openmp, pool_options, worker_threads):
    parent, children, after = run(tmp_path, openmp, f"""
        if __name__ == "__main__":
            tv.set_max_threads(4)
            parent = answers()
            with multiprocessing.get_context("fork").Pool(2{pool_options}) as pool:
                children = pool.map(answers, range(4), chunksize=1)
            print(json.dumps([parent, children, tv.max_threads()]))
        """)
    assert on_its_threads(parent, 4) and after == 4
    assert all(on_its_threads(c, worker_threads) for c in children)
    assert all(same_answers(c, parent) for c in children)


@pytest.mark.parametrize("read, change", [
    ("tv.max_threads()", "tv.set_max_threads(2)"),
    # another library's OpenMP code, before the module's first call there
    ("gomp.omp_get_max_threads()", "gomp.omp_set_num_threads(2)"),
], ids=["this-module", "another-library"])
def test_a_forked_child_keeps_the_thread_setting_and_may_change_it(tmp_path, openmp, read, change):
    parent, seen, changed = run(tmp_path, openmp, FOREIGN_REGION, f"""
        tv.set_max_threads(4)
        parent = answers()
        def seen_then_changed():
            seen = {read}
            {change}
            return [seen, answers()]
        seen, changed = in_forked_child(seen_then_changed)
        print(json.dumps([parent, seen, changed]))
        """)
    assert on_its_threads(parent, 4) and seen == 4
    assert on_its_threads(changed, 2)
    assert same_answers(changed, parent)


@pytest.mark.parametrize("before_import, code", [
    # the runtime started by the other library, before the module is loaded
    (FOREIGN_REGION + "gomp.GOMP_parallel(counted, None, 4, 0)\n", "tv.set_max_threads(4)\n"),
    # after, on the module's setting
    ("", FOREIGN_REGION + "tv.set_max_threads(4)\ngomp.GOMP_parallel(counted, None, 0, 0)\n"),
], ids=["before-the-import", "after-the-import"])
def test_a_child_forked_after_another_librarys_parallel_region_keeps_its_threads(tmp_path, openmp, before_import,
                                                                                  code):
    # This library runs no loop before the fork.
    runtimes, region, child, parent = run(tmp_path, openmp, code, """
        child = in_forked_child()
        print(json.dumps([openmp_runtimes(), len(calls), child, answers()]))
        """, timeout=120, before_import=before_import)
    assert runtimes == [openmp[0]], "the module and ctypes load different OpenMP runtimes"
    assert region == 4
    assert on_its_threads(child, 4) and on_its_threads(parent, 4)
    assert same_answers(child, parent)


# Where the forking thread runs: a Python thread of its own, or thread
# `number` of another library's region, whose setting is that of the thread
# that started the region. Each gives what work() returns there.
FORKING_THREADS = """
import threading
def on_a_thread_of_its_own(work):
    results = []
    thread = threading.Thread(target=lambda: results.append(work()))
    thread.start()
    thread.join()
    return results[0]
def on_a_thread_of_a_region(number, work):
    # The region's other threads wait inside it, in a Python wait, until the
    # work is done: none of them is then allocating when the work forks,
    # which a child under AddressSanitizer (its allocator is not locked
    # around a fork) could not survive.
    results, arrived, done = [], [], threading.Event()
    def run_on_one(data):
        if gomp.omp_get_thread_num() == number:
            while len(arrived) < gomp.omp_get_num_threads() - 1:
                done.wait(0.001)
            try:
                results.append(work())
            finally:
                done.set()  # a failed work must not keep the others waiting
        else:
            arrived.append(1)
            done.wait(120)
    body = region_body(run_on_one)
    gomp.GOMP_parallel(body, None, 0, 0)
    return results[0]
def forked_child_and_setting():
    # The child's answers, and the forking thread's setting after the fork.
    child = in_forked_child()
    return [child, tv.max_threads()]
"""


@pytest.mark.parametrize("before_import, code, setting, in_region", [
    # another library's setting after this module's, and after its loops
    ("", "tv.set_max_threads(3)\nanswers()\ngomp.omp_set_num_threads(6)\n"
         "result = forked_child_and_setting()\n", 6, False),
    # only another library's, before the module is loaded and after
    (FOREIGN_REGION + "gomp.omp_set_num_threads(5)\n", "result = forked_child_and_setting()\n", 5, False),
    ("", "gomp.omp_set_num_threads(5)\nresult = forked_child_and_setting()\n", 5, False),
    # on a thread the runtime has not seen before that library sets it
    ("", "answers()\nresult = on_a_thread_of_its_own(lambda: (gomp.omp_set_num_threads(5), "
         "forked_child_and_setting())[1])\n", 5, False),
    # on a thread that never asked the runtime anything, while another has:
    # the runtime's default (None: the forking thread's own, read after the
    # fork), whatever the other thread's setting
    ("", "tv.set_max_threads(3)\nanswers()\nresult = on_a_thread_of_its_own(forked_child_and_setting)\n", None,
     False),
    # a worker of another library's region, whose setting that library gave
    ("", "gomp.omp_set_num_threads(3)\nresult = on_a_thread_of_a_region(1, forked_child_and_setting)\n", 3, True),
    # the region's first thread, after this module's setting and loops
    ("", "tv.set_max_threads(4)\nanswers()\nresult = on_a_thread_of_a_region(0, forked_child_and_setting)\n", 4,
     True),
], ids=["another-library-after-this-module", "another-library-before-the-import", "another-library-only",
        "another-library-on-a-thread-of-its-own", "a-thread-that-never-asked", "a-worker-of-another-librarys-region",
        "the-first-thread-of-another-librarys-region"])
def test_a_child_gets_the_forking_threads_setting_however_it_was_set(tmp_path, openmp, before_import, code, setting,
                                                                     in_region):
    # The child's setting is the one the forking thread had at the fork,
    # whoever gave it. GNU's runtime leaves a child forked inside a region in
    # it, where every loop is nested and runs on that one thread; LLVM's and
    # Intel's start afresh in the child, at no level of nesting.
    child, after, parent = run(tmp_path, openmp, FOREIGN_REGION, FORKING_THREADS, code, """
        print(json.dumps(result + [answers()]))
        """, timeout=120, before_import=before_import)
    if setting is not None:
        assert after == setting
    if in_region and openmp[0] == "libgomp":
        assert child["threads"] == after and on_one_thread(child)
    else:
        assert on_its_threads(child, after)
    assert same_answers(child, parent)


# What the child does before it forks again, the forking, and the setting the
# grandchild must then have: (change, forking, setting, in_region, id).
FROM_THE_CHILDS_THREAD = [
    ("pass", "forked()", 3, False, "nothing-in-the-child"),
    # another library's setting in the child
    ("gomp.omp_set_num_threads(2)", "forked()", 2, False, "another-library-in-the-child"),
    # this module's own
    ("tv.set_max_threads(2)", "forked()", 2, False, "this-module-in-the-child"),
]
FROM_ANOTHER_THREAD = [
    # one made on a thread of the child's own, which forks
    ("pass", "on_a_thread_of_its_own(lambda: (gomp.omp_set_num_threads(2), forked())[1])", 2, False,
     "on-a-thread-of-its-own"),
    # a worker of another library's region forks, with the setting of the
    # thread that started the region: the one the child was forked with, or
    # another library's after it
    ("pass", "on_a_thread_of_a_region(1, forked)", 3, True, "a-worker-of-a-region"),
    ("gomp.omp_set_num_threads(2)", "on_a_thread_of_a_region(1, forked)", 2, True,
     "a-worker-of-a-region-after-another-library"),
]


# A fork by native code from one thread while another waits for the
# interpreter lock can leave that lock's own mutex held in the grandchild
# (os.fork makes it anew there): from another thread the child forks again by
# os.fork only.
@pytest.mark.parametrize("change, forking, setting, in_region, fork_again", [
    pytest.param(*row[:4], fork_again, id=f"{fork_again}-{row[4]}")
    for rows, forks in ((FROM_THE_CHILDS_THREAD, ("os.fork", "native_fork")), (FROM_ANOTHER_THREAD, ("os.fork",)))
    for row in rows for fork_again in forks])
def test_a_grandchild_after_a_fork_by_native_code_gets_the_setting_the_child_had(tmp_path, openmp, change, forking,
                                                                                setting, in_region, fork_again):
    # The grandparent's setting, 3, reaches the child through a fork that
    # runs no hook of Python's; the child may change it, and forks again. As
    # under GNU's runtime, which forgets nothing at a fork, another library's
    # OpenMP code sees the setting first in the child and in the grandchild,
    # and the grandchild runs on it.
    parent, child_seen, (seen, grandchild) = run(tmp_path, openmp, FOREIGN_REGION, FORKING_THREADS, f"""
        tv.set_max_threads(3)
        parent = answers()
        def in_grandchild():
            return [gomp.omp_get_max_threads(), answers()]
        forked = lambda: in_forked_child(in_grandchild, {fork_again})
        def in_child():
            seen = gomp.omp_get_max_threads()
            {change}
            return [seen, {forking}]
        print(json.dumps([parent] + in_forked_child(in_child, native_fork)))
        """, timeout=120)
    assert child_seen == 3 and seen == setting
    if in_region and openmp[0] == "libgomp":
        assert grandchild["threads"] == setting and on_one_thread(grandchild)
    else:
        assert on_its_threads(grandchild, setting)
    assert same_answers(grandchild, parent)


@pytest.mark.skipif(bool(os.environ.get("TOVRIN_SANITIZED")),
                    reason="AddressSanitizer's allocator is not locked around a fork, so a child forked while "
                           "another thread allocates can find its lock held for good")
def test_a_child_forked_while_another_thread_is_inside_a_parallel_call(tmp_path, openmp):
    during, child, parent = run(tmp_path, openmp, """
        import threading, time
        tv.set_max_threads(4)
        answers()  # the forking thread's own team, asleep at the fork
        big = tv.make_grid_graph(130, 130)
        done = threading.Event()
        def long_call():
            tv.set_max_threads(4)  # the setting is the calling thread's
            tv.edge_betweenness(big)  # lets the interpreter lock go
            done.set()
        alone = running_threads()
        worker = threading.Thread(target=long_call)
        worker.start()
        while running_threads() < alone + 4:  # the worker and its team of four
            time.sleep(0.001)
        child = in_forked_child()
        during = not done.is_set()
        worker.join()
        print(json.dumps([during, child, answers()]))
        """)
    assert during, "the long call ended before the child did"
    assert on_its_threads(child, 4)
    assert same_answers(child, parent)


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_workers_started_afresh_keep_every_thread(tmp_path, openmp, method):
    parent, children = run(tmp_path, openmp, f"""
        if __name__ == "__main__":
            parent = answers()
            with multiprocessing.get_context("{method}").Pool(2) as pool:
                children = pool.map(answers, range(2))
            print(json.dumps([parent, children]))
        """)
    assert all(on_its_threads(c, parent["threads"]) for c in children)
    assert all(same_answers(c, parent) for c in children)


def test_a_child_forked_before_any_parallel_work_keeps_its_threads(tmp_path, openmp):
    before, child, after = run(tmp_path, openmp, """
        tv.set_max_threads(3)
        child = in_forked_child()
        print(json.dumps([tv.max_threads(), child, answers()]))
        """)
    assert before == 3
    assert on_its_threads(child, 3)
    assert same_answers(child, after)


# How a process that runs no parallel code forks: a child that only execs, a
# child that forks again, by os.fork and by native code, and pool workers
# that run Python alone. Each notes its pid in the file "pids".
WITHOUT_PARALLEL_WORK = """
def note():
    with open("pids", "a") as f:
        f.write(f"{os.getpid()}\\n")
def forked(fork, then):
    pid = fork()
    if pid == 0:
        try:
            then()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
def exec_true():
    note()
    os.execv("/bin/true", ["true"])
def fork_again(fork):
    return lambda: (note(), forked(fork, note))
def registration_file(pid):
    # Made for a process when LLVM's or Intel's runtime starts there, and
    # removed when the process exits normally: an exec or os._exit leaves it.
    # Only one made since this case began counts: others were left by earlier
    # processes that had the same pid.
    name = f"/dev/shm/__KMP_REGISTERED_LIB_{pid}_{os.getuid()}"
    try:
        return name if os.stat(name).st_mtime >= case_began else None
    except FileNotFoundError:
        return None
"""


@pytest.mark.parametrize("forking", [
    "forked(os.fork, exec_true)",
    "forked(native_fork, exec_true)",
    "forked(os.fork, fork_again(os.fork))",
    "forked(native_fork, fork_again(native_fork))",
    "with multiprocessing.get_context('fork').Pool(2, initializer=note) as pool:\n    pool.map(abs, range(4))",
], ids=["a-child-that-execs", "a-child-that-execs-after-a-native-fork", "a-child-that-forks-again",
        "a-child-that-forks-again-by-native-code", "pool-workers"])
def test_a_process_that_runs_no_parallel_code_starts_no_runtime(tmp_path, openmp, forking):
    # Importing the module starts no runtime, nor does a fork, so none of
    # these processes leaves the runtime's registration file behind; a child
    # that runs parallel code does, which shows the file is looked for where
    # the runtime makes it.
    if openmp[0] == "libgomp":
        pytest.skip("GNU's runtime makes no registration file")
    left, parallel_child_left = run(tmp_path, openmp, WITHOUT_PARALLEL_WORK, forking, """
        note()
        with open("pids") as f:
            pids = [int(line) for line in f]
        left = [pid for pid in pids if registration_file(pid)]
        with open("pids", "w"):
            pass
        forked(os.fork, lambda: (note(), answers()))
        with open("pids") as f:
            pids += [int(line) for line in f]
        parallel_child_left = registration_file(pids[-1]) is not None
        for pid in pids:  # this case's own files only
            if pid != os.getpid() and registration_file(pid):
                os.remove(registration_file(pid))
        print(json.dumps([left, parallel_child_left]))
        """, before_import="""
        import time
        case_began = time.time() - 1  # the file system's clock may lag a little
        """)
    assert left == []
    assert parallel_child_left
