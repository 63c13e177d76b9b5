#!/usr/bin/python3
"""vrisk's speed and timing on GNOME (a headless GNOME Shell with vrisk's
extension), measured at the receiving window: the KDE tests' GTK key log
(tests/kde/keylog, built by bench/kde) time-stamps every key it reads on
CLOCK_MONOTONIC. Run by scripts/bench-wayland; prints the figures. Never a
test: it reports, it does not fail on slow figures.

  run_bench_gnome.py --vrisk dist/linux/vrisk --bin build-bench-kde --work DIR [--only ...]

No yardstick of another sender: mutter's remote-desktop session belongs to
the D-Bus connection that made it, and GNOME lets no other program type. So
vrisk against itself with its focus guard off (og-), which shows what the
guard's look costs. The pause and CPU measurements are the X11 bench's.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench_kde as kde  # noqa: E402
import run_bench_linux as linux  # noqa: E402  (which puts tests/harness on the path)
from gnome_session import GnomeSession  # noqa: E402


class Bench(kde.Bench):
    """The KDE bench's measurements on GNOME, with vrisk og- as the other sender."""

    def __init__(self, args, gnome):
        linux.Bench.__init__(self, args, gnome)
        self.kwin = gnome  # the KDE bench's targets and focus, on GNOME Shell
        self.loop = None
        self.keylog = os.path.join(args.bin, "tests-kde", "gtk_keylog")

    def throughput(self):
        vrisk, unguarded = self.vrisk_senders()
        self.measure_throughput(vrisk + [unguarded], ratios=[
            ("vrisk", "unguarded", "vrisk / vrisk og-", None, "ratio_guard"),
            ("vrisk", "no_keeper", "vrisk / vrisk without its keeper", linux.figures.at_least(0.95),
             "ratio_keeper")], timeout=90)
        for key in ("rate_loop", "ratio_loop", "ratio_unguarded"):
            self.table.none(key, "no loop: the remote desktop answers only vrisk's connection")
        self.table.none("ratio_peer", "no other program types into GNOME")

    def start_up(self):
        """From process start to the first key press at the target, with the
        target focused and with another window focused first."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        command = [self.vrisk, "go", "a" + target.title, "kx"]
        self.measure_start_up(target, decoy, [
            ("vrisk", 'vrisk go "aTITLE" kx, another window focused', True, command),
            ("focused", 'vrisk go "aTITLE" kx, the target focused', False, command),
        ])
        for key in ("start_peer", "start_ratio", "memory_peer"):
            self.table.none(key, "no other program types into GNOME")


def main():
    args = linux.arguments(__doc__, "the build directory of bench/kde (for its GTK key log)")
    gnome = GnomeSession(os.path.join(args.work, "gnome"))
    return linux.measure(args, gnome, Bench, lambda s: f"GNOME ({s.version}, headless)")


if __name__ == "__main__":
    sys.exit(main())
