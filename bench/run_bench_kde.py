#!/usr/bin/python3
"""vrisk's speed and timing on KDE Plasma's compositor (a virtual KWin),
measured at the receiving window: tests/kde/keylog's gtk_keylog time-stamps
every key it reads on CLOCK_MONOTONIC, the clock of time.monotonic. Run by
scripts/bench-wayland; prints the figures with the goals beside them. Never
a test: it reports, it does not fail on slow figures.

  run_bench_kde.py --vrisk dist/linux/vrisk --bin build-bench-kde --work DIR [--only ...]

Beside vrisk, in one run and in turn: bench/kde's fake_input_loop (the
yardstick: fake-input events with a round trip each), and vrisk with its
focus guard off (og-), which shows what the guard's look at KWin before
every key costs. No other program types on KWin here: KWin gives its fake
input only to programs whose .desktop file names them. The pause and CPU
measurements are the X11 bench's (bench/run_bench_linux.py).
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
sys.path.insert(0, os.path.join(HERE, "..", "tests", "kde_e2e"))
import run_bench_linux as linux  # noqa: E402
from kwin_session import GtkKeylog, KWin  # noqa: E402
from run_bench_linux import loadavg, machine_busy, rate, run, start, stop_senders, wait_for  # noqa: E402
from sway_session import Failure  # noqa: E402

EVENTS = 10000  # 5000 keys of F5, down and up
RUNS = 5
START_RUNS = 7


class Target:
    """A gtk_keylog window, seen as the X11 bench sees its receiving window."""

    def __init__(self, kwin, binary, work, title):
        self.title = title
        self.window = title
        self.log = GtkKeylog(kwin, binary, title, os.path.join(work, title.replace(" ", "-") + ".log"))

    def keys(self):
        """(kind, time in s, keycode, keysym) of every key event so far."""
        return [(kind, int(f["t"]) / 1e6, int(f["kc"]), f["keysym"]) for kind, f in self.log.keys()]

    def focus_in_times(self):
        return [int(f["t"]) / 1e6 for f in self.log.focus_ins()]

    def settle(self, expected, what, seconds=30):
        """Waits for `expected` key events, or until none has come for three
        seconds (events lost: a GTK window on a busy machine can fall a
        second behind); returns the events that came. A target that ended
        (KWin cuts off a client that reads too slowly) is noted."""
        last = [-1, time.monotonic()]

        def done():
            n = len(self.log.keys())
            if n >= expected:
                return True
            if n != last[0]:
                last[0], last[1] = n, time.monotonic()
            return time.monotonic() - last[1] >= 3.0

        wait_for(done, f"{expected} key events from {what} at \"{self.title}\"", seconds, step=0.05)
        if self.log.proc.poll() is not None:
            linux.NOTES.append(f"{what}: the target \"{self.title}\" ended (status {self.log.proc.returncode}) "
                               f"after {len(self.keys())} events")
        return self.keys()

    def stop(self):
        self.log.stop()


class Bench(linux.Bench):
    """The X11 bench's pause and idle CPU as they are; throughput and
    start-up against the fake-input loop."""

    def __init__(self, args, kwin):
        super().__init__(args)
        self.kwin = kwin
        self.loop = os.path.join(args.bin, "fake_input_loop")
        self.keylog = os.path.join(args.bin, "tests-kde", "gtk_keylog")

    def target(self, title):
        t = Target(self.kwin, self.keylog, self.work, title)
        self.targets.append(t)
        self.kwin.activate(title)
        return t

    def throughput(self):
        """Key events per second at the target with no pause, and how many
        arrived: vrisk against the bare loop on F5, with and without its
        focus guard."""
        senders = [
            ("loop", "bare fake-input loop, a round trip per event, F5", lambda t: [self.loop, str(EVENTS)]),
            ("vrisk", "vrisk ow0 k{F5 5000}", lambda t: [self.vrisk, "go", "a" + t.title, "ow0", "k{F5 5000}"]),
            ("unguarded", "vrisk og- ow0 k{F5 5000} (no look at KWin before each key)",
             lambda t: [self.vrisk, "go", "og-", "a" + t.title, "ow0", "k{F5 5000}"]),
        ]
        rates = {key: {} for key, *_ in senders}  # run number: rate
        arrived = {key: [] for key, *_ in senders}
        statuses = {key: [] for key, *_ in senders}
        for run_no in range(RUNS):
            for key, name, command in linux.in_turn(senders, run_no):
                target = self.target(f"vrisk bench {key} {run_no}")
                statuses[key].append(run(command(target), 90, f"{name}, run {run_no}"))
                keys = target.settle(EVENTS, name)
                arrived[key].append(len(keys))
                rates[key][run_no] = rate(keys)
                self.stop_targets()
        med = {key: statistics.median(v.values()) if v else float("nan") for key, v in rates.items()}
        for key, name, _ in senders:
            runs = ", ".join(f"{r:,.0f}" for _, r in sorted(rates[key].items()))
            self.add(f"key events/s at the target, {name} (runs: {runs})", f"{med[key]:,.0f}")
        self.add_ratios(rates, (
            ("vrisk", "loop", "vrisk k{F5 5000} / bare loop", "at least 0.9", lambda r: r >= 0.9),
            ("unguarded", "loop", "vrisk og- / bare loop", "", None)))
        fewest = min(arrived["vrisk"], default=0)
        self.add(f"events arrived of {EVENTS:,} sent by vrisk at ow0, fewest of {RUNS} runs "
                 f"(exit statuses {statuses['vrisk']})", f"{fewest:,}", f"{EVENTS:,}", fewest == EVENTS)
        for key, name, _ in senders:
            if key != "vrisk":
                self.add(f"  events arrived of {EVENTS:,}, {name}, fewest (exit statuses {statuses[key]})",
                         f"{min(arrived[key], default=0):,}")

    def start_up(self):
        """From process start to the first key press at the target: with the
        target active, and with another window active first (vrisk's search
        and activation on top). The loop, which finds no window, types into
        the active one."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        senders = [
            ("loop", "fake_input_loop 2, the target active", target.title, [self.loop, "2"]),
            ("vrisk", 'vrisk go "aTITLE" kx, the target active', target.title,
             [self.vrisk, "go", "a" + target.title, "kx"]),
            ("vrisk_activating", 'vrisk go "aTITLE" kx, another window active', decoy.title,
             [self.vrisk, "go", "a" + target.title, "kx"]),
        ]
        latencies = {key: [] for key, *_ in senders}
        to_focus, focus_gaps = [], []  # start to the target's focus-in, and from it to the first key
        statuses = {key: [] for key, *_ in senders}
        for _ in range(START_RUNS):
            for key, name, focused, command in senders:
                self.kwin.activate(focused)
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
                wait_for(lambda: len(target.keys()) >= before + 2, f"the release from {name}", 5)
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
        self.add("start to first key, vrisk / the loop, the target active", f"{med['vrisk'] / med['loop']:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--bin", required=True, help="the build directory of bench/kde")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="throughput,pause,idle_cpu,start_up",
                        help="which measurements, comma-separated (default: all)")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    args.bin = os.path.abspath(args.bin)
    os.makedirs(args.work, exist_ok=True)
    linux.WORK = args.work
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(130))
    busy = machine_busy()
    load_before = loadavg()
    kwin = KWin(os.path.join(args.work, "kwin"), [args.vrisk, os.path.join(args.bin, "fake_input_loop")])
    bench = None
    try:
        kwin.start()
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "kwin-wayland"], capture_output=True,
                                 text=True).stdout.strip()
        # Every sender runs on KWin's desktop; the X11 bench's helpers start
        # them with this environment.
        os.environ.clear()
        os.environ.update(kwin.env)
        with open(kwin.pid_file) as f:
            os.environ["BENCH_SESSION_PIDS"] = f.read().strip()
        others = linux.OthersCpu()
        bench = Bench(args, kwin)
        for measurement in args.only.split(","):
            try:
                getattr(bench, measurement)()
            except (TimeoutError, Failure) as error:  # the rest can still be measured
                bench.notes.append(f"{measurement}: {error}")
            finally:
                bench.stop_targets()
        bench.report(f"KDE (kwin_wayland --virtual {version})", load_before, loadavg(), busy, others.share())
    finally:
        stop_senders()
        if bench:
            bench.stop_targets()
        kwin.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
