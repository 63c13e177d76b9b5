#!/usr/bin/python3
"""vrisk's speed and timing on KDE Plasma's compositor (a virtual KWin),
measured at the receiving window: tests/kde/keylog's gtk_keylog time-stamps
every key it reads on CLOCK_MONOTONIC, the clock of time.monotonic. Run by
scripts/bench-wayland; prints the figures with the goals beside them. Never
a test: it reports, it does not fail on slow figures.

  run_bench_kde.py --vrisk dist/linux/vrisk --bin build-bench-kde --work DIR [--only ...]

Beside vrisk, in one run and in turn: bench/kde's fake_input_loop (the
yardstick: fake-input events with a round trip each), vrisk with its focus
guard off (og-), which shows what the guard's look at KWin before every key
costs, and a copy of vrisk whose .desktop file asks for the fake input
alone: without KWin's window management its guard asks KWin's script before
every key. No other program types on KWin here: KWin gives its fake input
only to programs whose .desktop file names them. The pause and CPU
measurements are the X11 bench's (bench/run_bench_linux.py).
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench_linux as linux  # noqa: E402  (which puts tests/harness on the path)
import run_bench_wayland as wayland  # noqa: E402
from key_logs import GtkKeylog  # noqa: E402
from kwin_session import KWinSession  # noqa: E402

EVENTS = 10000  # 5000 keys of F5, down and up


class Target(wayland.Target):
    """A gtk_keylog window. A GTK window on a busy machine can fall a second
    behind: events are lost only after three quiet seconds."""

    quiet = 3.0

    def __init__(self, desktop, binary, work, title):
        super().__init__(GtkKeylog(desktop, binary, title, os.path.join(work, title.replace(" ", "-") + ".log")))

    def settle(self, expected, what, seconds=30):
        """As the X11 bench's; a target that ended (KWin cuts off a client
        that reads too slowly) is noted."""
        keys = super().settle(expected, what, seconds)
        if self.log.proc.poll() is not None:
            linux.NOTES.append(f"{what}: the target \"{self.title}\" ended (status {self.log.proc.returncode}) "
                               f"after {len(keys)} events")
        return keys


class Bench(linux.Bench):
    """The X11 bench's pause and idle CPU as they are; throughput and
    start-up against the fake-input loop."""

    peer = None
    has_keeper = False

    def __init__(self, args, kwin):
        super().__init__(args, kwin)
        self.kwin = kwin
        self.loop = os.path.join(args.bin, "fake_input_loop")
        self.keylog = os.path.join(args.bin, "tests-kde", "gtk_keylog")
        self.fake_input_only = getattr(args, "fake_input_only", None)

    def target(self, title):
        t = Target(self.kwin, self.keylog, self.work, title)
        self.targets.append(t)
        self.kwin.activate(title)
        return t

    def focus_on(self, target):
        self.kwin.activate(target.title)

    def lost(self, target, name, run_no, keys):
        if target.log.proc.poll() is None:
            return False
        # KWin cuts off a client that reads too slowly: the target lost the
        # events, not the sender (settle has noted it).
        self.notes.append(f"{name}, round {run_no}: the run is left out")
        return True

    def throughput(self):
        """Key events per second at the target with no pause, and how many
        arrived: vrisk against the bare loop on F5, with and without its
        focus guard, and the copy without KWin's window management next to
        vrisk (the ratio of the two is what the window management saves)."""
        vrisk, unguarded = self.vrisk_senders()
        asked = [("asked", "vrisk ow0 k{F5 5000} without KWin's window management (the script asked before "
                  "each key)", lambda t: [self.fake_input_only, "go", "ob-", "a" + t.title, "ow0", "k{F5 5000}"],
                  EVENTS)]
        self.measure_throughput(asked + vrisk + [
            ("loop", "bare fake-input loop, a round trip per event, F5", lambda t: [self.loop, str(EVENTS)], EVENTS),
            unguarded,
        ], ratios=self.vrisk_ratios() + [
            ("asked", "vrisk", "vrisk without KWin's window management / vrisk", None, None)], timeout=90)
        self.table.none("ratio_peer", "no other program types on KWin")

    def start_up(self):
        """From process start to the first key press at the target: with the
        target active, and with another window active first (vrisk's search
        and activation on top). The loop, which finds no window, types into
        the active one."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        self.measure_start_up(target, decoy, [
            ("vrisk_activating", 'vrisk go "aTITLE" kx, another window active', True,
             [self.vrisk, "go", "a" + target.title, "kx"]),
            ("vrisk", 'vrisk go "aTITLE" kx, the target active', False, [self.vrisk, "go", "a" + target.title, "kx"]),
            ("loop", "fake_input_loop 2, the target active", False, [self.loop, "2"]),
        ], ratio=("vrisk", "loop", "start to first key, vrisk / the loop, the target active", None))
        for key in ("start_peer", "start_ratio", "memory_peer"):
            self.table.none(key, "no other program types on KWin")


def main():
    args = linux.arguments(__doc__, "the build directory of bench/kde")
    # The copy, with its window module beside it, under a name of its own:
    # KWin reads one .desktop file of a name.
    args.fake_input_only = os.path.join(args.work, "fake-input-only", "vrisk-fake-input-only")
    os.makedirs(os.path.dirname(args.fake_input_only), exist_ok=True)
    shutil.copy(args.vrisk, args.fake_input_only)
    toolkit = os.path.join(os.path.dirname(args.vrisk), "vrisk-gtk.so")
    if os.path.exists(toolkit):
        shutil.copy(toolkit, os.path.dirname(args.fake_input_only))
    kwin = KWinSession(os.path.join(args.work, "kwin"),
                       [args.vrisk, os.path.join(args.bin, "fake_input_loop"), args.fake_input_only],
                       interfaces={args.fake_input_only: ["org_kde_kwin_fake_input"]})
    return linux.measure(args, kwin, Bench, lambda s: f"KDE (kwin_wayland --virtual, {s.version})")


if __name__ == "__main__":
    sys.exit(main())
