"""What every end-to-end suite shares: failures that say what went wrong,
waits on a condition with a deadline that name what they awaited, ending the
processes a case started, and running the cases with their summary line.

A suite imports it with its own directory's sibling on the path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
    from harness import Cases, Failure, Skip, expect_events, stop_process, wait_for

and takes its desktop from the session model beside it (desktop_session.py
and its kinds), so that it keeps only what is its own: its cases and the
checks that follow each of them.
"""

import os
import select
import signal
import subprocess
import time
import traceback


class Failure(Exception):
    """A case's check that did not hold; the message says what and why."""


class Skip(Exception):
    """A case that cannot run here; the message says why."""


def wait_for(condition, what, timeout, interval=0.05):
    """Polls `condition` until it returns a true value and returns that value;
    fails after `timeout` s with a message naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def libei_present():
    """Why libei cannot be loaded here, as vrisk loads it (libei.so.1, 1.3.901
    or later: the one with ei_ping); None when it can."""
    import ctypes
    try:
        lib = ctypes.CDLL("libei.so.1")
    except OSError as error:
        return f"libei is not installed ({error})"
    if not hasattr(lib, "ei_ping"):
        return "libei is older than 1.3.901 (no ei_ping)"
    return None


def run(cmd, what, timeout=30, env=None, check=True, input=None):
    """Runs a tool to its end; fails naming it when it hangs or fails."""
    try:
        done = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env, input=input)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} did not finish within {timeout} s")
    if check and done.returncode != 0:
        raise Failure(f"{what} failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()[:300]}")
    return done


def read_line(proc, what, timeout):
    """The next line the process writes on its standard output (a pipe)."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        chunk = os.read(proc.stdout.fileno(), 1)
        if not chunk:
            raise Failure(f"{what}: the process ended (status {proc.wait()})")
        line += chunk
    return line.decode(errors="replace").strip()


def expect_events(events, want, what, timeout=10):
    """Waits until `events()` holds as many key events as `want` names (space
    separated, "+Shift_L -Shift_L"), then fails unless they are those, in
    order, naming what was typed and what came."""
    want = want.split()
    try:
        wait_for(lambda: len(events()) >= len(want), f"{len(want)} key events for {what}", timeout)
    except Failure as failure:
        raise Failure(f"{failure}; got {' '.join(events()) or 'none'}")
    got = events()
    if got != want:
        raise Failure(f"{what}: received {' '.join(got)}, expected {' '.join(want)}")


def expect_nothing_pressed(*targets):
    """Fails when any of these key logs saw a key go down."""
    for target in targets:
        if target.pressed():
            raise Failure(f'"{target.title}" received {" ".join(target.events())}; nothing may be pressed there')


def expect_no_press_after_the_one_on_its_way(target):
    """Fails when a key log that took the focus mid-string saw more than one
    key go down. A press vrisk had sent before the desktop moved the focus,
    and that the desktop handled after it, goes to the new window: no look
    before a key can stop that one. The look before the next press must."""
    if len(target.pressed()) > 1:
        raise Failure(f'"{target.title}" received {" ".join(target.events())}; no more than the press on its way '
                      "may arrive there")


def stop_process(proc, grace=5):
    """Ends a process a case started (and its process group when it leads
    one, `proc.own_group` set): SIGTERM, then SIGKILL after `grace` s."""
    if proc is None or proc.poll() is not None:
        return
    own_group = getattr(proc, "own_group", False)
    try:
        if own_group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            if own_group:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        except ProcessLookupError:
            pass
        proc.wait()
    except ProcessLookupError:
        pass


class Cases:
    """Runs a suite's cases, one line each ("ok", "FAIL", "skip"), and prints
    the summary line "<name>: N passed, M failed, K skipped"."""

    def __init__(self, name, only=None, repeat=1):
        self.name = name
        self.only = only
        self.repeat = repeat
        self.passed = 0
        self.failed = []
        self.skipped = []

    def run(self, label, fn, after=None, cleanup=None):
        """Runs `fn`; then `after` (the suite's checks that follow every case,
        returning what went wrong or None) unless the case failed already;
        then `cleanup`, whatever happened. A fault of the test itself counts
        as a failure with its traceback."""
        if self.only and self.only not in label:
            return
        for run in range(self.repeat):
            shown = label if self.repeat == 1 else f"{label} [run {run + 1}]"
            start = time.monotonic()
            error = None
            try:
                fn()
                if after is not None:
                    error = after()
            except Skip as skip:
                self._clean(cleanup)
                self.skipped.append(shown)
                print(f"skip {shown}: {skip}", flush=True)
                continue
            except Failure as failure:
                error = str(failure)
            except Exception:  # a fault in the test itself is a failure too
                error = traceback.format_exc()
            cleanup_error = self._clean(cleanup)
            error = error or cleanup_error
            if error:
                self.failed.append(shown)
                print(f"FAIL {shown}: {error}", flush=True)
            else:
                self.passed += 1
                print(f"ok   {shown} ({time.monotonic() - start:.1f} s)", flush=True)

    @staticmethod
    def _clean(cleanup):
        """Runs `cleanup`; what went wrong in it, or None."""
        if cleanup is None:
            return None
        try:
            cleanup()
        except Failure as failure:
            return str(failure)
        except Exception:
            return traceback.format_exc()
        return None

    def summary(self):
        """Prints the failed cases and the summary line; the exit status."""
        for label in self.failed:
            print(f"failed: {label}")
        print(f"{self.name}: {self.passed} passed, {len(self.failed)} failed, {len(self.skipped)} skipped",
              flush=True)
        return 1 if self.failed else 0
