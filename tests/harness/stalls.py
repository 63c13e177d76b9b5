"""A desktop that stalls or dies under a run, as the Wayland suites make it:
the processes to stop (the compositor, a desktop session's `proc`, and its
session bus), a stop that is always undone, and the run that must end by itself within a bound, with a
failure that says why, leaving nothing of vrisk's running.

    from stalls import GONE, SILENT, Stopped, expect_failure_within, nothing_of_vrisk_left, session_bus_pid
"""

import os
import signal
import time

from harness import Failure, wait_for


def session_bus_pid(session):
    """The pid of the session bus a desktop session started for its server."""
    buses = [bus.proc.pid for bus in session.buses if bus.what == "session bus"]
    if len(buses) != 1:
        raise Failure(f"the {session.name} session has {len(buses)} session buses")
    return buses[0]


def processes_running(path):
    """The pids of the processes running the program at `path`."""
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


class Stopped:
    """`pid` stopped (SIGSTOP) while the block runs, and always let go on again."""

    def __init__(self, pid):
        self.pid = pid

    def __enter__(self):
        os.kill(self.pid, signal.SIGSTOP)
        return self

    def __exit__(self, *_):
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        return False


# What vrisk says when its desktop stops answering, or goes.
SILENT = ("did not answer within", "no answer within", "did not confirm vrisk's keys within")
GONE = ("connection to the Wayland compositor failed", "Wayland compositor ended the connection",
        "D-Bus connection was lost", "has left the D-Bus session bus", "the desktop ended vrisk's EIS connection")


def expect_failure_within(suite, proc, bound, what, said):
    """Waits for vrisk to end by itself within `bound` s; fails unless it ended
    with status 9 (the desktop failed under it, not a signal) and standard
    error holds one of the phrases `said`. Returns how long it took."""
    start = time.monotonic()
    status = suite.wait_exit(proc, f"within {bound:g} s of {what}", bound)
    took = time.monotonic() - start
    err = suite.stderr_of(proc)
    if status != 9 or not any(phrase in err for phrase in said):
        raise Failure(f"{what}: exit status {status} after {took:.1f} s, standard error "
                      f"{err.strip()[-300:]!r}; expected 9 and a message saying one of {said}")
    print(f"note: {what}: ended after {took:.1f} s with {status}: {err.strip().splitlines()[-1][:160]}", flush=True)
    return took


def nothing_of_vrisk_left(program, what, timeout=12):
    """No process runs `program` (the copy that holds a connection open for a
    stopped server ends once the server has read it, in 10 s at most)."""
    wait_for(lambda: not processes_running(os.path.realpath(program)), f"{what}: no vrisk process left running",
             timeout)
