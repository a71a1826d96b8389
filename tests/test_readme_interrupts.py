"""What the README says of Ctrl-C during a long call: the call runs to its
end, and KeyboardInterrupt comes when it returns, in place of its result."""

import pytest

from conftest import readme_says, run_isolated

# Another process sends SIGINT a moment into the call, so that a call holding
# the interpreter lock is reached as one that lets it go. The call is timed
# alone first: a call stopped by the signal would end right after it, one run
# to its end about its own time after its start.
SIGINT_DURING = """
    import os, signal, subprocess, sys, time
    import _tovrin as tv
    # A job a shell starts in the background inherits SIGINT ignored, and
    # Python keeps it so: give the handler an interactive session has.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    {setup}
    def call():
        return {call}
    call()  # the first run warms caches and may take several times the next
    start = time.monotonic()
    call()
    alone = time.monotonic() - start
    stamp = {stamp!r}
    # Sent a fifth of the call's own time in, however fast the machine runs it.
    sender = subprocess.Popen(["sh", "-c", 'sleep {{:.3f}}; kill -INT {{}}; date +%s.%N > {{}}'.format(
        alone / 5, os.getpid(), stamp)])
    result = "unset"
    start, wall = time.monotonic(), time.time()
    try:
        result = call()
        time.sleep(30)  # the signal came after the call: fail below rather than hang
        print("no KeyboardInterrupt")
    except KeyboardInterrupt:
        ended = time.monotonic()
        sender.wait()
        sent = float(open(stamp).read()) - wall
        print(alone, ended - start, sent, result)
"""

LONG_CALLS = {
    # lets the interpreter lock go
    "natural_connectivity": ("g = tv.make_grid_graph(100, 100)", "tv.natural_connectivity(g, num_probes=100)"),
    # holds it
    "CHQuery.distance_matrix": ("q = tv.CHQuery(tv.build_ch(tv.make_grid_graph(80, 80)))",
                                "q.distance_matrix(list(range(6400)), list(range(0, 6400, 4)))"),
}


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_ctrl_c_is_seen_when_the_call_returns(tmp_path, name):
    readme_says("Ctrl-C (SIGINT) does not stop a call at work, whether it holds the interpreter lock or not: Python "
                "acts on the signal only once the call has returned, and then raises `KeyboardInterrupt` in place of "
                "the call's result, which is lost.")
    setup, call = LONG_CALLS[name]
    proc = run_isolated(SIGINT_DURING.format(setup=setup, call=call, stamp=str(tmp_path / "sent")), timeout=300)
    assert proc.returncode == 0, proc.stderr
    alone, until_raised, sent, result = proc.stdout.split()
    alone, until_raised, sent = float(alone), float(until_raised), float(sent)
    assert result == "unset"
    assert 0 < sent < until_raised, proc.stdout  # the signal came during the call
    # The call went on well past the signal rather than stopping at it.
    assert until_raised - sent > 0.3 * alone, proc.stdout

