#!/usr/bin/env python3
"""vrisk.exe's speed and timing under Wine, measured at the receiving window.
Run by scripts/bench-windows (which provides X, a window manager and a Wine
prefix); prints the figures and the goals beside them. Never a test: it
reports, it does not fail on slow figures.

  run_bench.py --vrisk dist/win64/vrisk.exe --tools build-e2e --plain build-bench/plain_loop.exe --work DIR
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from winetest import Wine, wait_for, windows_path  # noqa: E402

EVENTS = 10000  # F5 down and up, 5000 times
RUNS = 5  # throughput runs of each sender, taken in turn
TICKS = os.sysconf("SC_CLK_TCK")


def run(cmd, timeout):
    return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=timeout).returncode


def rate(times_us):
    span = (times_us[-1] - times_us[0]) / 1e6
    return (len(times_us) - 1) / span if span > 0 else float("inf")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def wineserver_pid():
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == "wineserver":
                        return int(pid)
            except OSError:
                pass
    return None


class KeeperWatch:
    """Counts the keepers of the keys that ran beside `vrisk` while it watched:
    the figures are vrisk's with its keeper running."""

    def __init__(self, vrisk):
        self.exe = windows_path(vrisk).lower().encode()
        self.pids = set()
        # Processes that are no vrisk are looked at once: the watch costs
        # next to nothing while it measures.
        self.others = set()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.wait(0.05):
            for pid in filter(str.isdigit, os.listdir("/proc")):
                if pid in self.others or pid in self.pids:
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().split(b"\0")
                    if argv[0].lower() == self.exe:
                        if argv[1:2] == [b"--key-keeper"]:
                            self.pids.add(pid)
                    # A Wine process names its Windows program only once it
                    # has started: until then it is looked at again.
                    elif not os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wine") or \
                            argv[0].lower().endswith(b".exe"):
                        self.others.add(pid)
                except OSError:
                    pass

    def stop(self):
        self.done.set()
        self.thread.join()
        return len(self.pids)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    wine = Wine(args.tools, args.work)
    results = []

    try:
        # 1. Throughput with no pause, against the bare SendInput loop; the
        # median of five runs each, taken in turn, to even out a busy machine.
        plain_rates, vrisk_rates, arrived_counts, statuses = [], [], [], []
        keepers = KeeperWatch(args.vrisk)
        for run_no in range(RUNS):
            target = wine.target(f"vrisk bench plain {run_no}")
            run(["wine", args.plain, target.title, str(EVENTS)], 600)
            wait_for(lambda: len(target.keys()) >= EVENTS, f"{EVENTS} events from the plain loop", 60)
            plain_rates.append(rate(target.key_times()[:EVENTS]))
            wine.stop_all()

            target = wine.target(f"vrisk bench ow0 {run_no}")
            statuses.append(run(["wine", args.vrisk, "go", "a" + target.title, "ow0", "k{F5 5000}"], 600))
            try:
                wait_for(lambda: len(target.keys()) >= EVENTS, f"{EVENTS} events from vrisk", 30)
            except Exception as error:  # the count that arrived is the figure
                print(f"note: {error}")
            arrived_counts.append(len(target.keys()))
            vrisk_rates.append(rate(target.key_times()) if arrived_counts[-1] > 1 else 0.0)
            wine.stop_all()
        results.append((f"keepers of the keys seen beside vrisk's {RUNS} ow0 runs (one each)", f"{keepers.stop()}",
                        f"goal {RUNS}"))
        plain_rate = statistics.median(plain_rates)
        vrisk_rate = statistics.median(vrisk_rates)
        arrived = min(arrived_counts)
        status = max(statuses)
        results.append(("key events/s at the target, vrisk ow0", f"{vrisk_rate:,.0f}", ""))
        results.append(("key events/s at the target, plain SendInput loop", f"{plain_rate:,.0f}", ""))
        results.append(("ratio vrisk / plain loop", f"{vrisk_rate / plain_rate:.2f}", "goal >= 0.9"))
        results.append((f"events arrived of {EVENTS} sent at ow0, fewest of {RUNS} runs (vrisk status {status})",
                        f"{arrived}", f"goal {EVENTS}"))

        # 2. The default 100 ms pause, measured between events at the target.
        target = wine.target("vrisk bench pause")
        run(["wine", args.vrisk, "go", "avrisk bench pause", "k{F5 50}"], 120)
        wait_for(lambda: len(target.keys()) >= 100, "100 events with the default pause", 30)
        times = target.key_times()
        errors = [abs((b - a) / 1000.0 - 100.0) for a, b in zip(times, times[1:])]
        wine.stop_all()
        results.append(("pause 100 ms: median error (ms), 99 intervals", f"{statistics.median(errors):.2f}",
                        "goal <= 0.25"))
        results.append(("pause 100 ms: worst error (ms)", f"{max(errors):.2f}", "goal <= 1"))

        # 3. CPU time of w10000, sampled from /proc while the wait runs, after
        # the start-up of the Wine process is over.
        server = wineserver_pid()
        proc = subprocess.Popen(["wine", args.vrisk, "go", "w10000"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        start = time.monotonic()
        samples = []
        while proc.poll() is None and time.monotonic() - start < 60:
            try:
                samples.append((time.monotonic(), cpu_ticks(proc.pid),
                                cpu_ticks(server) if server else 0))
            except OSError:
                break
            time.sleep(0.25)
        proc.wait(timeout=60)
        wall_total = time.monotonic() - start
        steady = [s for s in samples if s[0] - start >= 2.0]
        if len(steady) >= 2:
            (t0, c0, w0), (t1, c1, w1) = steady[0], steady[-1]
            share = (c1 - c0) / TICKS / (t1 - t0) * 100
            server_share = (w1 - w0) / TICKS / (t1 - t0) * 100
            whole = samples[-1][1] / TICKS / wall_total * 100
            results.append((f"w10000: CPU of vrisk.exe while waiting ({t1 - t0:.1f} s sampled)",
                            f"{share:.2f} %", "goal < 1 %"))
            results.append(("w10000: CPU of the wineserver meanwhile", f"{server_share:.2f} %", ""))
            results.append((f"w10000: CPU of vrisk.exe over its whole run ({wall_total:.1f} s, with Wine start-up)",
                            f"{whole:.2f} %", ""))
    finally:
        wine.stop_all()

    print(f"vrisk bench, {time.strftime('%Y-%m-%d')}, Wine under Xvfb, {os.cpu_count()} cores")
    width = max(len(r[0]) for r in results)
    for name, value, goal in results:
        print(f"  {name:<{width}}  {value:>10}  {goal}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
