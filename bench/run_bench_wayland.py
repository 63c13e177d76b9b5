#!/usr/bin/python3
"""vrisk's speed and timing on a wlroots desktop (a headless sway), measured
at the receiving client: tests/wayland/clients' wl_keylog time-stamps every key it
reads on CLOCK_MONOTONIC, the clock of time.monotonic. Run by
scripts/bench-wayland; prints the figures with the goals beside them. Never a
test: it reports, it does not fail on slow figures.

  run_bench_wayland.py --vrisk dist/linux/vrisk --bin build-bench-wayland --work DIR [--only ...]

Beside vrisk, in one run and in turn: bench/wayland's vk_loop (the yardstick:
virtual-keyboard events with a round trip each) and wtype (a peer, typing
the same text). The measurements and the helpers for CPU time and the load
are the X11 bench's (bench/run_bench_linux.py), where they fit.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench_linux as linux  # noqa: E402  (which puts tests/harness on the path)
from key_logs import WlKeylog  # noqa: E402
from wayland_session import SwaySession  # noqa: E402

EVENTS = 10000  # 5000 keys of F5, down and up
LETTERS = 1000  # wtype sleeps 2 ms after every event: 2000 events take it some 4.5 s, each of the pairs


class Target(linux.Receiver):
    """A key log window, seen as the X11 bench sees its receiving window."""

    def __init__(self, log):
        self.log = log
        self.title = self.window = log.title

    def keys(self):
        """(kind, time in s, keycode, keysym) of every key event so far."""
        return [(kind, int(f["t"]) / 1e6, int(f["kc"]), f["keysym"]) for kind, f in self.log.keys()]

    def dropped(self):
        """Whether the compositor ended the target's connection."""
        return any(line.startswith("display gone") for line in self.log.lines())

    def focus_in_times(self):
        return [int(f["t"]) / 1e6 for f in self.log.focus_ins()]

    def stop(self):
        self.log.stop()


class Bench(linux.Bench):
    """The X11 bench's pause and idle CPU as they are; throughput and start-up
    against the Wayland peers."""

    peer = "wtype"
    has_keeper = False

    def __init__(self, args, sway):
        super().__init__(args, sway)
        self.sway = sway
        self.loop = os.path.join(args.bin, "vk_loop")
        dynamic = subprocess.run(["readelf", "-d", args.vrisk], capture_output=True, text=True).stdout
        if "libwayland-client" not in dynamic:
            self.notes.append(f"{args.vrisk} has no Wayland back end (it does not link libwayland-client): "
                              "its figures measure nothing")

    def target(self, title):
        t = Target(WlKeylog(self.sway, title, os.path.join(self.work, title.replace(" ", "-") + ".log"),
                            ["--batch"]))
        self.targets.append(t)
        self.sway.focus(title)
        return t

    def focus_on(self, target):
        self.sway.focus(target.title)
        self.seat()

    def seat(self):
        """The stand-in keyboard is the seat's again before a sender starts,
        as after a user's last key (sway offers none once a virtual one went)."""
        self.sway.standin.reassert()

    def throughput(self):
        """Key events per second at the target with no pause, and how many
        arrived: vrisk with and without its guard against the bare loop on
        F5, and against wtype on the same lower-case letters (vrisk in items
        of 250, as an argument holds at most 255 characters)."""
        letters = "".join(chr(ord("a") + i % 26) for i in range(LETTERS))
        chunks = [letters[i:i + 250] for i in range(0, len(letters), 250)]
        vrisk, unguarded = self.vrisk_senders()
        self.measure_throughput(vrisk + [
            ("loop", "bare virtual-keyboard loop, a round trip per event, F5",
             lambda t: [self.loop, str(EVENTS)], EVENTS),
            unguarded,
            ("vrisk_text", f"vrisk ow0, the same {LETTERS} letters in {len(chunks)} k items",
             lambda t: [self.vrisk, "go", *self.go_options, "a" + t.title, "ow0"] + ["k" + c for c in chunks],
             2 * LETTERS),
            ("peer", f"wtype, {LETTERS} letters", lambda t: ["wtype", letters], 2 * LETTERS),
        ], ratios=self.vrisk_ratios() + [
            ("vrisk_text", "peer", "vrisk / wtype, the same letters", linux.figures.above(1), "ratio_peer")],
            text=(("peer", "vrisk_text"), letters), timeout=90)

    def before_sending(self):
        self.seat()

    def lost(self, target, name, run_no, keys):
        if not target.dropped():
            return False
        # libwayland-server 1.21 ends a client whose queue it cannot write:
        # the target read too slowly, nothing the sender lost.
        self.notes.append(f"{name}, run {run_no}: sway dropped the target's connection after {len(keys)} events "
                          "(its queue to the target overflowed); the run is left out")
        return True

    def pause(self):
        self.seat()
        super().pause()

    def start_up(self):
        """From process start to the first key press at the target. wtype
        finds no window: it types into the one that has the focus, so the
        typing is compared with the target focused first; vrisk's search and
        activation come on top, with the focus on another window first."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        self.measure_start_up(target, decoy, [
            ("vrisk_activating", 'vrisk go "aTITLE" kx, another window focused', True,
             [self.vrisk, "go", "a" + target.title, "kx"]),
            ("vrisk", 'vrisk go "aTITLE" kx, the target focused', False, [self.vrisk, "go", "a" + target.title, "kx"]),
            ("peer", "wtype x, the target focused", False, ["wtype", "x"]),
        ], ratio=("vrisk", "peer", "start to first key, vrisk / wtype, the target focused", None))


def main():
    args = linux.arguments(__doc__, "the build directory of bench/wayland")
    # sway runs as nobody: the work must be passable to it.
    os.chmod(args.work, 0o755)
    sway = SwaySession(os.path.join(args.work, "sway"), os.path.join(args.bin, "tests-wayland"))
    return linux.measure(args, sway, Bench, lambda s: f"Wayland (headless sway, {s.version})",
                         ready=lambda s: s.set_layout("us"))


if __name__ == "__main__":
    sys.exit(main())
