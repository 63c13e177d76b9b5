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

import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gnome_e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "kde_e2e"))
import run_bench_kde as kde  # noqa: E402
import run_bench_linux as linux  # noqa: E402
from gnome_session import Gnome  # noqa: E402
from kwin_session import GtkKeylog  # noqa: E402
from run_bench_linux import loadavg, machine_busy, stop_senders  # noqa: E402
from sway_session import Failure  # noqa: E402


class Desktop:
    """GNOME Shell seen as the KDE bench's targets want their desktop."""

    def __init__(self, gnome):
        self.gnome = gnome

    def popen(self, cmd, _kind, env=None, **kwargs):
        return self.gnome.popen(cmd, env=env, **kwargs)

    def wait_window(self, title, pid=None):
        return self.gnome.wait_window(title, pid=pid)

    def activate(self, title):
        self.gnome.focus(title)


class Target(kde.Target):
    def __init__(self, desktop, binary, work, title):  # noqa: super's would start it on KWin
        self.title = title
        self.window = title
        self.log = GtkKeylog(desktop, binary, title, os.path.join(work, title.replace(" ", "-") + ".log"))


class Bench(kde.Bench):
    """The KDE bench's measurements on GNOME, with vrisk og- as the other sender."""

    def __init__(self, args, desktop):
        linux.Bench.__init__(self, args)
        self.kwin = desktop
        self.loop = None
        self.keylog = os.path.join(args.bin, "tests-kde", "gtk_keylog")

    def target(self, title):
        t = Target(self.kwin, self.keylog, self.work, title)
        self.targets.append(t)
        self.kwin.activate(title)
        return t

    def throughput(self):
        senders = [
            ("vrisk", "vrisk ow0 k{F5 5000}", lambda t: [self.vrisk, "go", "a" + t.title, "ow0", "k{F5 5000}"]),
            ("unguarded", "vrisk og- ow0 k{F5 5000} (no look at the extension before each key)",
             lambda t: [self.vrisk, "go", "og-", "a" + t.title, "ow0", "k{F5 5000}"]),
        ]
        rates = {key: [] for key, *_ in senders}
        arrived = {key: [] for key, *_ in senders}
        statuses = {key: [] for key, *_ in senders}
        for run_no in range(kde.RUNS):
            for key, name, command in senders:
                target = self.target(f"vrisk bench {key} {run_no}")
                statuses[key].append(linux.run(command(target), 90, f"{name}, run {run_no}"))
                keys = target.settle(kde.EVENTS, name)
                arrived[key].append(len(keys))
                rates[key].append(linux.rate(keys))
                self.stop_targets()
        for key, name, _ in senders:
            runs = ", ".join(f"{r:,.0f}" for r in rates[key])
            median = sorted(rates[key])[len(rates[key]) // 2] if rates[key] else float("nan")
            self.add(f"key events/s at the target, {name} (runs: {runs})", f"{median:,.0f}")
        fewest = min(arrived["vrisk"], default=0)
        self.add(f"events arrived of {kde.EVENTS:,} sent by vrisk at ow0, fewest of {kde.RUNS} runs "
                 f"(exit statuses {statuses['vrisk']})", f"{fewest:,}", f"{kde.EVENTS:,}", fewest == kde.EVENTS)

    def start_up(self):
        """From process start to the first key press at the target, with the
        target focused and with another window focused first."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        samples = {"focused": [], "activating": []}
        statuses = []
        for _ in range(kde.START_RUNS):
            for key, focused in (("focused", target.title), ("activating", decoy.title)):
                self.kwin.activate(focused)
                before = len(target.keys())
                t0 = time.monotonic()
                proc = linux.start([self.vrisk, "go", "a" + target.title, "kx"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                try:
                    linux.wait_for(lambda: any(k[0] == "press" for k in target.keys()[before:]),
                                   "the first key from vrisk at the target", 15)
                    first = next(k for k in target.keys()[before:] if k[0] == "press")
                    samples[key].append(first[1] - t0)
                finally:
                    statuses.append(proc.wait(timeout=15))
        self.stop_targets()
        for key, what in (("focused", "the target focused"), ("activating", "another window focused")):
            ms = sorted(v * 1000 for v in samples[key])
            runs = ", ".join(f"{v:.0f}" for v in ms)
            self.add(f'start to first key at the target, vrisk go "aTITLE" kx, {what} (ms: {runs})',
                     f"{ms[len(ms) // 2]:.1f} ms" if ms else "none")
        self.add(f"  exit statuses {statuses}", "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--bin", required=True, help="the build directory of bench/kde (for its GTK key log)")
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
    gnome = Gnome(args.work)
    bench = None
    try:
        gnome.start()
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "gnome-shell"], capture_output=True,
                                 text=True).stdout.strip()
        os.environ.clear()
        os.environ.update(gnome.env)
        os.environ["BENCH_SESSION_PIDS"] = str(gnome.proc.pid)
        others = linux.OthersCpu()
        bench = Bench(args, Desktop(gnome))
        for measurement in args.only.split(","):
            try:
                getattr(bench, measurement)()
            except (TimeoutError, Failure) as error:  # the rest can still be measured
                bench.notes.append(f"{measurement}: {error}")
            finally:
                bench.stop_targets()
        bench.report(f"GNOME (gnome-shell {version}, headless)", load_before, loadavg(), busy, others.share())
    finally:
        stop_senders()
        if bench:
            bench.stop_targets()
        gnome.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
