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

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wayland_e2e"))
import run_bench_linux as linux  # noqa: E402
from run_bench_linux import loadavg, machine_busy, rate, run, start, stop_senders, wait_for  # noqa: E402
from sway_session import Failure, Keylog, Sway  # noqa: E402

EVENTS = 10000  # 5000 keys of F5, down and up
LETTERS = 2000  # wtype sleeps 2 ms after every event: 4000 events take it some 9 s
RUNS = 5
START_RUNS = 7


class Target:
    """A wl_keylog window, seen as the X11 bench sees its receiving window."""

    def __init__(self, sway, work, title):
        self.title = title
        self.window = title
        path = os.path.join(work, title.replace(" ", "-") + ".log")
        self.log = Keylog(sway, title, path, ["--batch"])

    def keys(self):
        """(kind, time in s, keycode, keysym) of every key event so far."""
        return [(kind, int(f["t"]) / 1e6, int(f["kc"]), f["keysym"]) for kind, f in self.log.keys()]

    def dropped(self):
        """Whether the compositor ended the target's connection."""
        return any(line.startswith("display gone") for line in self.log.lines())

    def focus_in_times(self):
        return [int(f["t"]) / 1e6 for f in self.log.focus_ins()]

    def settle(self, expected, what, seconds=30):
        """Waits for `expected` key events, or until none has come for a
        second (events lost); returns the events that came."""
        last = [-1, time.monotonic()]

        def done():
            n = len(self.log.keys())
            if n >= expected:
                return True
            if n != last[0]:
                last[0], last[1] = n, time.monotonic()
            return time.monotonic() - last[1] >= 1.0

        wait_for(done, f"{expected} key events from {what} at \"{self.title}\"", seconds, step=0.05)
        return self.keys()

    def stop(self):
        self.log.stop()


class Bench(linux.Bench):
    """The X11 bench's pause and idle CPU as they are; throughput and start-up
    against the Wayland peers."""

    def __init__(self, args, sway):
        super().__init__(args)
        self.sway = sway
        self.loop = os.path.join(args.bin, "vk_loop")

    def target(self, title):
        t = Target(self.sway, self.work, title)
        self.targets.append(t)
        self.sway.focus(title)
        return t

    def seat(self):
        """The stand-in keyboard is the seat's again before a sender starts,
        as after a user's last key (sway offers none once a virtual one went)."""
        self.sway.standin.reassert()

    def throughput(self):
        """Key events per second at the target with no pause, and how many
        arrived: vrisk against the bare loop on F5, and against wtype on the
        same lower-case letters (vrisk in items of 250, as an argument holds
        at most 255 characters)."""
        letters = "".join(chr(ord("a") + i % 26) for i in range(LETTERS))
        chunks = [letters[i:i + 250] for i in range(0, len(letters), 250)]
        senders = [
            ("loop", "bare virtual-keyboard loop, a round trip per event, F5",
             lambda t: [self.loop, str(EVENTS)], EVENTS),
            ("vrisk", "vrisk ow0 k{F5 5000}", lambda t: [self.vrisk, "go", "a" + t.title, "ow0", "k{F5 5000}"],
             EVENTS),
            ("wtype", f"wtype, {LETTERS} letters", lambda t: ["wtype", letters], 2 * LETTERS),
            ("vrisk_text", f"vrisk ow0, the same {LETTERS} letters in {len(chunks)} k items",
             lambda t: [self.vrisk, "go", "a" + t.title, "ow0"] + ["k" + c for c in chunks], 2 * LETTERS),
        ]
        rates = {key: {} for key, *_ in senders}  # run number: rate
        arrived = {key: [] for key, *_ in senders}
        statuses = {key: [] for key, *_ in senders}
        for run_no in range(RUNS):
            for key, name, command, expected in linux.in_turn(senders, run_no):
                target = self.target(f"vrisk bench {key} {run_no}")
                self.seat()
                statuses[key].append(run(command(target), 90, f"{name}, run {run_no}"))
                keys = target.settle(expected, name)
                if target.dropped():
                    # libwayland-server 1.21 ends a client whose queue it cannot
                    # write: the target read too slowly, nothing the sender lost.
                    self.notes.append(f"{name}, run {run_no}: sway dropped the target's connection after "
                                      f"{len(keys)} events (its queue to the target overflowed); the run is "
                                      "left out")
                    self.stop_targets()
                    continue
                arrived[key].append(len(keys))
                rates[key][run_no] = rate(keys)
                if key in ("wtype", "vrisk_text"):
                    typed = "".join(k[3] for k in keys if k[0] == "press" and len(k[3]) == 1)
                    if typed != letters:
                        self.notes.append(f"{name}, run {run_no}: typed text differs from the letters sent")
                self.stop_targets()
        med = {key: statistics.median(v.values()) if v else float("nan") for key, v in rates.items()}
        for key, name, *_ in senders:
            runs = ", ".join(f"{r:,.0f}" for _, r in sorted(rates[key].items()))
            self.add(f"key events/s at the target, {name} (runs: {runs})", f"{med[key]:,.0f}")
        self.add_ratios(rates, (
            ("vrisk", "loop", "vrisk k{F5 5000} / bare loop", "at least 0.9", lambda r: r >= 0.9),
            ("vrisk_text", "wtype", "vrisk / wtype, the same letters", "above 1", lambda r: r > 1)))
        fewest = min(arrived["vrisk"], default=0)
        self.add(f"events arrived of {EVENTS:,} sent by vrisk at ow0, fewest of {RUNS} runs "
                 f"(exit statuses {statuses['vrisk']})", f"{fewest:,}", f"{EVENTS:,}", fewest == EVENTS)
        for key, name, _, expected in senders:
            if key != "vrisk":
                self.add(f"  events arrived of {expected:,}, {name}, fewest (exit statuses {statuses[key]})",
                         f"{min(arrived[key], default=0):,}")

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
        senders = [
            ("wtype", "wtype x, the target focused", target.title, ["wtype", "x"]),
            ("vrisk", 'vrisk go "aTITLE" kx, the target focused', target.title,
             [self.vrisk, "go", "a" + target.title, "kx"]),
            ("vrisk_activating", 'vrisk go "aTITLE" kx, another window focused', decoy.title,
             [self.vrisk, "go", "a" + target.title, "kx"]),
        ]
        latencies = {key: [] for key, *_ in senders}
        to_focus, focus_gaps = [], []  # start to the target's focus-in, and from it to the first key
        statuses = {key: [] for key, *_ in senders}
        for _ in range(START_RUNS):
            for key, name, focused, command in senders:
                self.sway.focus(focused)
                self.seat()
                before = len(target.keys())
                focus_before = len(target.focus_in_times())
                t0 = time.monotonic()
                proc = start(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    wait_for(lambda: len(target.keys()) > before, f"the first key from {name} at the target", 15)
                    first = target.keys()[before][1]
                    latencies[key].append(first - t0)
                    focus = target.focus_in_times()[focus_before:]
                    if key == "vrisk_activating" and focus:
                        to_focus.append(focus[-1] - t0)
                        focus_gaps.append(first - focus[-1])
                finally:
                    try:
                        statuses[key].append(proc.wait(timeout=15))
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                        raise TimeoutError(f"timed out after 15 s waiting for {name} to end")
                wait_for(lambda: len(target.keys()) >= before + 2, f"the release of x from {name}", 5)
        self.stop_targets()
        med = {key: statistics.median(v) * 1000 for key, v in latencies.items()}
        for key, name, *_ in senders:
            runs = ", ".join(f"{v * 1000:.0f}" for v in latencies[key])
            self.add(f"start to first key at the target, {name} (ms: {runs}; statuses {statuses[key]})",
                     f"{med[key]:.1f} ms")
        if to_focus:
            self.add("  of which start, search and activation: start to the target's focus-in, median",
                     f"{statistics.median(to_focus) * 1000:.1f} ms")
            self.add("  and the target's focus-in to the first key, median",
                     f"{statistics.median(focus_gaps) * 1000:.1f} ms")
        self.add("start to first key, vrisk / wtype, the target focused", f"{med['vrisk'] / med['wtype']:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--bin", required=True, help="the build directory of bench/wayland")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="throughput,pause,idle_cpu,start_up",
                        help="which measurements, comma-separated (default: all)")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    os.makedirs(args.work, exist_ok=True)
    os.chmod(args.work, 0o755)
    linux.WORK = args.work
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    busy = machine_busy()
    load_before = loadavg()
    sway = Sway(os.path.join(args.work, "sway"), os.path.join(os.path.abspath(args.bin), "tests-wayland"))
    bench = None
    try:
        sway.start()
        sway.set_layout("us")
        # Every sender runs on sway's desktop; the X11 bench's helpers start
        # them with this environment.
        os.environ.clear()
        os.environ.update(sway.env)
        os.environ["BENCH_SESSION_PIDS"] = f"{sway.proc.pid} {sway.standin.proc.pid}"
        others = linux.OthersCpu()
        bench = Bench(args, sway)
        dynamic = subprocess.run(["readelf", "-d", args.vrisk], capture_output=True, text=True).stdout
        if "libwayland-client" not in dynamic:
            bench.notes.append(f"{args.vrisk} has no Wayland back end (it does not link libwayland-client): "
                               "its figures measure nothing")
        for measurement in args.only.split(","):
            try:
                getattr(bench, measurement)()
            except (TimeoutError, Failure) as error:  # the rest can still be measured
                bench.notes.append(f"{measurement}: {error}")
            finally:
                bench.stop_targets()
        bench.report("Wayland (headless sway)", load_before, loadavg(), busy, others.share())
    finally:
        stop_senders()
        if bench:
            bench.stop_targets()
        sway.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
