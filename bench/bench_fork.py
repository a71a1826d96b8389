"""A forked child's first fork, in a process that imported the module against
one that did not, on each OpenMP runtime installed: GNU's, and LLVM's and
Intel's loaded in its place under its file name (libgomp.so.1), as conda
environments and pip's intel-openmp do.

The parent imports the module and either runs no parallel code or runs some;
it forks a child by os.fork or by native code, and the child times its own
first fork (by native code) of a grandchild that exits at once. Each time is
the median over the forks of one process, and each line the median over
rounds that run every variant in turn, so that all meet the same load.

Run: PYTHONPATH=build-NAME:python python bench/bench_fork.py [OTHER_BUILD]
OTHER_BUILD, a build folder of another version, adds its times beside these.
Target: where the parent ran no parallel code, the child's first fork within
2x of the same fork without the module, whose smaller process alone forks a
little faster: a runtime that never started has nothing to give the child, and
is left alone. Where the parent did, LLVM's runtime, started afresh in the
child, finishes its start-up at that fork (a scan of the processor topology
that binds the thread to each core in turn, tens of milliseconds on a loaded
machine): the child's setting is read there, and the runtime gives it only
once started up.
"""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

import _tovrin
from common import ROOT, ratio_target_status

sys.path.append(str(ROOT / "tests"))
from test_fork import STAND_INS, stand_in_openmp  # noqa: E402

FORKS_PER_PROCESS = 15
ROUNDS = 5

CHILD_FIRST_FORK = """
import ctypes, json, os, statistics, sys, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # forking with the runtime's threads alive
use_module, parallel_work, first, forks = sys.argv[1] == "1", sys.argv[2] == "1", sys.argv[3], int(sys.argv[4])
native_fork = ctypes.PyDLL(None).fork
if use_module:
    import _tovrin
    if parallel_work:
        _tovrin.edge_betweenness(_tovrin.make_grid_graph(20, 20))
times = []
for _ in range(forks):
    read, write = os.pipe()
    pid = (os.fork if first == "os.fork" else native_fork)()
    if pid == 0:
        t0 = time.perf_counter()
        grandchild = native_fork()
        if grandchild == 0:
            os._exit(0)
        spent = time.perf_counter() - t0
        os.waitpid(grandchild, 0)
        os.write(write, repr(spent).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        times.append(float(f.read()))
    os.waitpid(pid, 0)
print(json.dumps(statistics.median(times)))
"""


def child_first_fork(env, use_module, parallel_work, first):
    out = subprocess.run([sys.executable, "-c", CHILD_FIRST_FORK, "1" if use_module else "0",
                          "1" if parallel_work else "0", first, str(FORKS_PER_PROCESS)],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def runtimes(folder):
    """Each runtime installed, by name, and the environment that loads it."""
    found = [("GNU", {})]
    for runtime, name in (("libomp", "LLVM"), ("libiomp5", "Intel")):
        library = stand_in_openmp(runtime)
        if library is None:
            print(f"{STAND_INS[runtime][1]} is not installed: not measured")
            continue
        (folder / runtime).mkdir()
        (folder / runtime / "libgomp.so.1").symlink_to(library)
        found.append((name, {"LD_LIBRARY_PATH": str(folder / runtime)}))
    return found


def main():
    builds = [("this build", pathlib.Path(_tovrin.__file__).parent)]
    if len(sys.argv) > 1:
        builds.append(("other build", pathlib.Path(sys.argv[1]).resolve()))
    ratios = []
    with tempfile.TemporaryDirectory() as folder:
        for name, loading in runtimes(pathlib.Path(folder)):
            for parallel_work in (False, True):
                for first in ("os.fork", "native fork"):
                    variants = [(label, {"PYTHONPATH": f"{build}{os.pathsep}{ROOT / 'python'}"}, True)
                                for label, build in builds] + [("no module", {}, False)]
                    rounds = {label: [] for label, _, _ in variants}
                    for _ in range(ROUNDS):
                        for label, path, use_module in variants:
                            env = {**os.environ, **path, **loading}
                            rounds[label].append(child_first_fork(env, use_module, parallel_work, first))
                    ms = {label: statistics.median(times) * 1e3 for label, times in rounds.items()}
                    ratio = ms["this build"] / ms["no module"]
                    if not parallel_work:
                        ratios.append(ratio)
                    versus = [f"ratio (this build / no module) {ratio:5.1f}x"]
                    if "other build" in ms:
                        versus.append(f"(this build / other build) {ms['this build'] / ms['other build']:5.2f}x")
                    print(f"{name:5} runtime, parent {'ran' if parallel_work else 'ran no'} parallel code, child by "
                          f"{first:11}: " + ", ".join(f"{label} {t:6.2f} ms" for label, t in ms.items())
                          + ", " + " ".join(versus))
    return ratio_target_status(ratios, 2.0, "this build / no module, parent without parallel code")


if __name__ == "__main__":
    sys.exit(main())
