#!/usr/bin/env python3
"""vrisk.exe's speed and timing under Wine, measured at the receiving window
(tests/e2e's keytarget.exe time-stamps every key event on
QueryPerformanceCounter). Run by scripts/bench-windows (which provides X, a
window manager and a Wine prefix); prints the common table of every desktop
(bench/figures.py) and the details, with the goals beside them. Never a
test: it reports, it does not fail on slow figures.

  run_bench.py --vrisk dist/win64/vrisk.exe --tools build-e2e --plain build-bench/plain_loop.exe --work DIR
      [--only throughput,pause,idle_cpu,start_up]

The yardstick is bench/plain_loop.cpp, SendInput one event a call with the
keyboard pump vrisk runs. No other tool types under Wine here.
VRISK_BENCH_PAIRS and VRISK_BENCH_NO_KEEPER as on Linux (figures.py,
run_bench_linux.py).
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import figures  # noqa: E402
from figures import PAIRS, Estimate, single  # noqa: E402
from winetest import Failure, Wine, wait_for, windows_path  # noqa: E402

EVENTS = 10000  # F5 down and up, 5000 times
TICKS = os.sysconf("SC_CLK_TCK")
NOT_HERE = "no other program types under Wine here"


def run(cmd, timeout):
    try:
        return subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return "timeout"


def rate(times_us):
    if len(times_us) < 2:
        return 0.0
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


def wine_clock_us():
    """Now on the clock of QueryPerformanceCounter under Wine, which is the
    kernel's raw monotonic clock, in µs."""
    return time.clock_gettime(time.CLOCK_MONOTONIC_RAW) * 1e6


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


class Bench:
    def __init__(self, args):
        self.args = args
        self.wine = Wine(args.tools, args.work)
        self.table = figures.Table(None)
        self.notes = self.table.notes

    def throughput(self):
        """Key events per second with no pause, in PAIRS rounds of vrisk, the
        bare SendInput loop and vrisk og- (each ratio's senders next to each
        other, every other round in the other order), each into a new
        target; and how many events arrived."""
        command = ["wine", self.args.vrisk, "go", "a{title}", "ow0", "k{F5 5000}"]
        senders = []
        if os.environ.get("VRISK_BENCH_NO_KEEPER"):
            senders.append(("no_keeper", "vrisk ow0 k{F5 5000}, without its keeper",
                            ["env", os.environ["VRISK_BENCH_NO_KEEPER"]] + command))
        senders += [
            ("vrisk", "vrisk ow0 k{F5 5000}", command),
            ("loop", "plain SendInput loop, F5", ["wine", self.args.plain, "{title}", str(EVENTS)]),
            ("unguarded", "vrisk og- ow0 k{F5 5000}, the guard off",
             ["wine", self.args.vrisk, "go", "og-", "a{title}", "ow0", "k{F5 5000}"]),
        ]
        ratios = [("vrisk", "loop", "vrisk / the plain loop, the guard on", figures.at_least(0.9), "ratio_loop"),
                  ("unguarded", "loop", "vrisk og- / the plain loop", None, "ratio_unguarded")]
        if senders[0][0] == "no_keeper":
            ratios.append(("vrisk", "no_keeper", "vrisk / vrisk without its keeper", figures.at_least(0.95),
                           "ratio_keeper"))
        else:
            self.table.none("ratio_keeper", "not taken: VRISK_BENCH_NO_KEEPER names no way to run vrisk without it")
        keys = [key for key, *_ in senders]
        figures.check_pairs(keys, [r[:2] for r in ratios])
        rates = {key: {} for key in keys}
        arrived = {key: [] for key in keys}
        statuses = {key: [] for key in keys}
        keepers = KeeperWatch(self.args.vrisk)
        for round_no in range(PAIRS):
            for key, name, cmd in figures.in_turn(senders, round_no):
                target = self.wine.target(f"vrisk bench {key} {round_no}")
                statuses[key].append(run([a.replace("{title}", target.title) for a in cmd], 600))
                try:
                    wait_for(lambda: len(target.keys()) >= EVENTS, f"{EVENTS} events from {name}", 30)
                except Failure as error:  # the count that arrived is the figure
                    self.notes.append(f"round {round_no}: {error}")
                times = target.key_times()
                arrived[key].append(len(times))
                rates[key][round_no] = rate(times)
                self.wine.stop_all()
        # vrisk and vrisk og-: a keeper each (none without it).
        self.table.add(f"keepers of the keys seen beside vrisk's {2 * PAIRS} ow0 runs (one each)", f"{keepers.stop()}",
                       f"{2 * PAIRS}")
        common = {"vrisk": "rate_vrisk", "loop": "rate_loop", "unguarded": "rate_unguarded"}
        for key, name, _ in senders:
            runs = sorted(rates[key].values())
            self.table.add_estimate(f"key events/s at the target, {name}, {len(runs)} runs from {runs[0]:,.0f} "
                                    f"to {runs[-1]:,.0f}", Estimate(runs), fmt=",.0f", common=common.get(key))
        for a, b, figure, goal, key in ratios:
            pairs = figures.paired_ratios(rates, a, b)
            below = statistics.median(rates[b].values())
            medians = statistics.median(rates[a].values()) / below if below > 0 else float("nan")
            self.table.add_estimate(f"ratio {figure}, median of {len(pairs)} pairs' ratios (of the medians: "
                                    f"{medians:.2f})", Estimate(pairs), goal, common=key)
        self.table.none("ratio_guard", "the ratios to the loop show it")
        self.table.none("ratio_peer", NOT_HERE)
        fewest = min(arrived["vrisk"])
        self.table.add(f"events arrived of {EVENTS:,} sent by vrisk at ow0, fewest of {PAIRS} runs (exit statuses "
                       f"{sorted(set(map(str, statuses['vrisk'])))})", f"{fewest:,}", f"all {EVENTS:,}",
                       fewest == EVENTS, common="arrived")
        for key, name, _ in senders:
            if key != "vrisk":
                self.table.add(f"  events arrived, {name}, fewest (exit statuses "
                               f"{sorted(set(map(str, statuses[key])))})", f"{min(arrived[key]):,}")

    def pause(self):
        """The default 100 ms pause, measured between events at the target."""
        target = self.wine.target("vrisk bench pause")
        run(["wine", self.args.vrisk, "go", "avrisk bench pause", "k{F5 50}"], 120)
        wait_for(lambda: len(target.keys()) >= 100, "100 events with the default pause", 30)
        times = target.key_times()
        self.wine.stop_all()
        intervals = [(b - a) / 1000.0 for a, b in zip(times, times[1:])]
        errors = [abs(i - 100.0) for i in intervals]
        worst = max(errors)
        at = errors.index(worst)
        self.table.add(f"default 100 ms pause: median interval (shortest {min(intervals):.2f}, longest "
                       f"{max(intervals):.2f})", f"{statistics.median(intervals):.2f} ms")
        self.table.add_estimate(f"default 100 ms pause: median error, {len(errors)} intervals", Estimate(errors),
                                figures.at_most(0.25, " ms"), unit=" ms", common="pause_median")
        self.table.add_estimate(f"default 100 ms pause: worst error (interval {at + 1}, {intervals[at]:.2f} ms)",
                                single(worst), figures.at_most(1, " ms"), unit=" ms", common="pause_worst")

    def idle_cpu(self):
        """CPU time of w10000, sampled from /proc while the wait runs, after
        the start-up of the Wine process is over."""
        server = wineserver_pid()
        proc = subprocess.Popen(["wine", self.args.vrisk, "go", "w10000"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        start = time.monotonic()
        samples = []
        while proc.poll() is None and time.monotonic() - start < 60:
            try:
                samples.append((time.monotonic(), cpu_ticks(proc.pid), cpu_ticks(server) if server else 0))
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
            self.table.add_estimate(f"w10000: CPU of vrisk.exe while waiting ({t1 - t0:.1f} s sampled)",
                                    single(share), figures.under(1, " %"), unit=" %", common="idle_cpu")
            self.table.add("w10000: CPU of the wineserver meanwhile", f"{server_share:.2f} %")
            self.table.add(f"w10000: CPU of vrisk.exe over its whole run ({wall_total:.1f} s, with Wine's start-up)",
                           f"{whole:.2f} %")

    def start_up(self):
        """From process start to the first key at the target, another window
        in front first: vrisk go "aTITLE" kx, and the plain loop finding and
        activating the same window, in PAIRS rounds in turn; the peak memory
        of each (of the Wine process that runs the program)."""
        decoy = self.wine.target("vrisk bench decoy window")
        target = self.wine.target("vrisk bench start")
        senders = [("vrisk", 'vrisk go "aTITLE" kx', ["wine", self.args.vrisk, "go", "a" + target.title, "kx"]),
                   ("loop", "plain loop TITLE 2", ["wine", self.args.plain, target.title, "2"])]
        latencies = {key: {} for key, *_ in senders}
        memory = {key: {} for key, *_ in senders}
        for round_no in range(PAIRS):
            for key, name, cmd in figures.in_turn(senders, round_no):
                self.wine.tool("front", decoy.title)
                before = len(target.key_times())
                t0 = wine_clock_us()
                if run(cmd, 60) == "timeout":
                    raise Failure(f"timed out after 60 s waiting for {name} to end")
                first = wait_for(lambda: target.key_times()[before:before + 1], f"the first key from {name}", 10)
                latencies[key][round_no] = (first[0] - t0) / 1000.0
        # The peak memory in runs of their own, under GNU time.
        out = os.path.join(self.args.work, "peak-memory")
        if not os.access(figures.TIME, os.X_OK):
            self.notes.append(f"peak memory: not measured, {figures.TIME} (Debian's package time) is missing")
        for round_no in range(figures.MEMORY_RUNS if os.access(figures.TIME, os.X_OK) else 0):
            for key, name, cmd in figures.in_turn(senders, round_no):
                self.wine.tool("front", decoy.title)
                if os.path.exists(out):
                    os.remove(out)
                run(figures.peak_memory_command(cmd, out), 60)
                kib = figures.read_peak_memory(out)
                if kib is not None:
                    memory[key][round_no] = kib
        self.wine.stop_all()
        for key, name, _ in senders:
            ms = list(latencies[key].values())
            self.table.add_estimate(f"start to first key at the target, {name}, another window in front (Wine's "
                                    f"start-up included; {len(ms)} runs from {min(ms):.0f} to {max(ms):.0f} ms)",
                                    Estimate(ms), fmt=".1f", unit=" ms",
                                    common="start_vrisk" if key == "vrisk" else None)
        ratios = figures.paired_ratios(latencies, "vrisk", "loop")
        self.table.add_estimate(f"start to first key, vrisk / the plain loop, median of {len(ratios)} pairs' ratios",
                                Estimate(ratios))
        for key, name, _ in senders:
            self.table.add_estimate(f"peak memory (VmHWM of the Wine process, by GNU time), {name}",
                                    Estimate([figures.megabytes(v) for v in memory[key].values()]), unit=" MiB",
                                    common="memory_vrisk" if key == "vrisk" else None)
        for key in ("start_peer", "start_ratio", "memory_peer"):
            self.table.none(key, NOT_HERE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="throughput,pause,idle_cpu,start_up",
                        help="which measurements, comma-separated (default: all)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    machine = figures.Machine()
    bench = Bench(args)
    try:
        for measurement in args.only.split(","):
            try:
                getattr(bench, measurement)()
            except Failure as error:  # the rest can still be measured
                bench.notes.append(f"{measurement}: {error}")
            finally:
                bench.wine.stop_all()
    finally:
        bench.wine.stop_all()
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    bench.table.print(f"Windows ({version} under Xvfb, 64-bit build)", machine.words())
    return 0


if __name__ == "__main__":
    sys.exit(main())
