#!/usr/bin/env python3
"""vrisk's speed and timing on X11, measured at the receiving window
(bench/linux/bench_target.c time-stamps every key event it reads on
CLOCK_MONOTONIC, the clock of time.monotonic), under an Xvfb with openbox
and a session bus of its own. Run by scripts/bench-linux; prints the figures
with the goals beside them. Never a test: it reports, it does not fail on
slow figures.

  run_bench_linux.py --vrisk dist/linux/vrisk --bin build-bench-linux --work DIR [--only ...]

What every Linux desktop's bench shares lives here too: the measurements'
frame (measure), the senders' runs in interleaved pairs, the CPU figures,
the pause, the idle CPU, the start-up and peak memory measurement, which the
Wayland, KDE and GNOME benches take with their own senders. The statistics,
the goals and the common table are bench/figures.py's, shared with the Wine
bench.

  VRISK_BENCH_PAIRS=5              fewer pairs for a quick look (15 by default)
  VRISK_BENCH_NO_KEEPER=NAME=VALUE an environment setting under which vrisk
                                   runs without its keeper of the keys: the
                                   rate with the keeper against without it
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "harness"))
import figures  # noqa: E402
from figures import PAIRS, Estimate, single  # noqa: E402
from harness import Failure, wait_for  # noqa: E402
from x11_session import X11Session  # noqa: E402

EVENTS = 10000  # 5000 keys, down and up
TICKS = os.sysconf("SC_CLK_TCK")
WORK = "."  # set from --work


class Receiver:
    """A receiving window, whatever the desktop: `keys()` gives (kind, time
    in s, keycode, keysym) of every key event so far, `focus_in_times()` the
    times it got the focus."""

    quiet = 1.0  # seconds with no new event after which the rest is lost

    def settle(self, expected, what, seconds=30):
        """Waits for `expected` key events, or until none has come for
        `quiet` seconds (events lost); returns the events that came."""
        last = [-1, time.monotonic()]

        def done():
            n = len(self.keys())
            if n >= expected:
                return True
            if n != last[0]:
                last[0], last[1] = n, time.monotonic()
            return time.monotonic() - last[1] >= self.quiet

        wait_for(done, f"{expected} key events from {what} at \"{self.title}\"", seconds)
        return self.keys()


class Target(Receiver):
    """bench/linux's bench_target: a receiving X window and its log of key
    events and focus changes."""

    def __init__(self, binary, work, title):
        self.title = title
        self.log = os.path.join(work, title.replace(" ", "-") + ".log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.proc = subprocess.Popen([binary, title, self.log])
        try:
            wait_for(lambda: self._lines() and self._lines()[0].startswith("ready"),
                     f"window \"{title}\" to be created", 10)
            self.window = self._lines()[0].split()[1]
            # openbox focuses a new window once it manages it: then it is
            # listed and can be found by title.
            wait_for(lambda: self.focus_ins() >= 1, f"openbox to manage and focus \"{title}\"", 10)
        except BaseException:
            self.stop()
            raise

    def _lines(self):
        try:
            with open(self.log) as f:
                text = f.read()
        except FileNotFoundError:
            return []
        # A line still being written is not read.
        return text.split("\n")[:-1]

    def keys(self):
        """(kind, time in s, keycode, keysym) of every key event so far."""
        out = []
        for line in self._lines():
            kind, rest = line.split(" ", 1)
            if kind in ("press", "release"):
                t, keycode, keysym = rest.split(" ")
                out.append((kind, int(t) / 1e6, int(keycode), keysym))
        return out

    def focus_in_times(self):
        return [int(line.split()[2]) / 1e6 for line in self._lines() if line.startswith("focus in")]

    def focus_ins(self):
        return len(self.focus_in_times())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


NOTES = []
SENDERS = []  # every process started to send keys, killed if still running at the end


def start(cmd, **kwargs):
    proc = subprocess.Popen(cmd, **kwargs)
    SENDERS.append(proc)
    return proc


def stop_senders():
    for proc in SENDERS:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def run(cmd, timeout, what):
    """Runs a sender to its end, at most `timeout` seconds; its exit status,
    or "timeout" (noted with what it wrote) when it had to be killed."""
    with open(os.path.join(WORK, "sender.out"), "w+") as out:
        proc = start(cmd, stdout=out, stderr=subprocess.STDOUT)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stacks = stacks_of(proc.pid)
            proc.kill()
            proc.wait()
            out.seek(0)
            said = " ".join(out.read().split())[-300:]
            NOTES.append(f"{what}: killed after {timeout} s waiting for it to end; it wrote: {said or 'nothing'}"
                         + (f"; where its threads were:\n{stacks}" if stacks else ""))
            return "timeout"


def stacks_of(pid):
    """The stack of every thread of a process that did not end, by gdb when
    it is there: what a sender that never ends was waiting for."""
    try:
        trace = subprocess.run(["gdb", "-q", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                               capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return "\n".join(line for line in trace.splitlines() if line.startswith(("Thread ", "#")))


def rate(keys):
    if len(keys) < 2:
        return 0.0
    span = keys[-1][1] - keys[0][1]
    return (len(keys) - 1) / span if span > 0 else float("inf")


def cpu_ns(pid):
    """CPU time of every thread of pid so far, in ns (schedstat), or from the
    tick counts of /proc/pid/stat where the kernel keeps no schedstat."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        return total
    except FileNotFoundError:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // TICKS


class OthersCpu:
    """CPU time the rest of the machine used while the bench ran: all busy
    time in /proc/stat less the bench's own (this process, the senders and
    windows it waited for, and the session's own processes: its server,
    window manager, buses)."""

    def __init__(self, session_pids):
        self.session = list(session_pids)
        self.start = self._sample()

    def _sample(self):
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        busy = (sum(values) - values[3] - values[4]) / TICKS
        t = os.times()
        ours = t.user + t.system + t.children_user + t.children_system
        for pid in self.session:
            try:
                ours += cpu_ns(pid) / 1e9
            except OSError:
                pass
        return time.monotonic(), busy, ours

    def share(self):
        """Percent of all cores used by other programs since the start."""
        (t0, busy0, ours0), (t1, busy1, ours1) = self.start, self._sample()
        return max(0.0, 100.0 * ((busy1 - busy0) - (ours1 - ours0)) / ((t1 - t0) * os.cpu_count()))


class KeeperWatch:
    """Counts the keepers of the keys that ran beside `vrisk` while it watched:
    the figures are vrisk's with its keeper running."""

    def __init__(self, vrisk):
        self.exe = os.path.realpath(vrisk)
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
                    if os.readlink(f"/proc/{pid}/exe") != self.exe:
                        self.others.add(pid)
                    elif argv[1:2] == [b"--key-keeper"]:
                        self.pids.add(pid)
                except OSError:
                    pass

    def stop(self):
        self.done.set()
        self.thread.join()
        return len(self.pids)


# Which senders' rates are the common table's.
RATE_ROWS = {"vrisk": "rate_vrisk", "unguarded": "rate_unguarded", "loop": "rate_loop"}


def keeper_off(command):
    """The command of vrisk without its keeper of the keys, or None while
    VRISK_BENCH_NO_KEEPER names no way to run it so."""
    setting = os.environ.get("VRISK_BENCH_NO_KEEPER")
    return ["env", setting] + command if setting else None


class Bench:
    """The measurements on X11; a desktop's bench replaces the senders and
    targets that are its own. `peer` names the other tool that types there,
    if any."""

    peer = "xdotool"
    # Whether vrisk starts a keeper of the keys on this desktop (X11's alone
    # has one yet).
    has_keeper = True
    # What vrisk's throughput runs say before the target. Boxes off: a
    # target the desktop cut off (sway and KWin drop a client that reads too
    # slowly) ends the run at once, not after the bench's time limit in a box
    # nobody answers.
    go_options = ("ob-",)

    def __init__(self, args, session):
        self.vrisk = args.vrisk
        self.bin = args.bin
        self.work = args.work
        self.session = session
        self.targets = []
        self.table = figures.Table(self.peer)
        self.notes = NOTES
        self.table.notes = NOTES

    def target(self, title):
        t = Target(os.path.join(self.bin, "bench_target"), self.work, title)
        self.targets.append(t)
        return t

    def stop_targets(self):
        for t in self.targets:
            t.stop()
        self.targets = []

    def add(self, figure, measured, goal="", met=None, common=None):
        self.table.add(figure, measured, goal, met, common)

    def vrisk_senders(self, keys="k{F5 5000}"):
        """vrisk with its focus guard, without it, and (when there is a way)
        without its keeper: (key, name, command for a target, events), the
        keeper's first, then vrisk's, so that each runs next to vrisk."""
        def guarded(t, *before):
            return [self.vrisk, "go", *self.go_options, *before, "a" + t.title, "ow0", keys]
        senders = []
        if self.has_keeper and keeper_off(["vrisk"]):
            senders.append(("no_keeper", f"vrisk ow0 {keys}, without its keeper ({os.environ['VRISK_BENCH_NO_KEEPER']})",
                            lambda t: keeper_off(guarded(t)), EVENTS))
        senders.append(("vrisk", f"vrisk ow0 {keys}", guarded, EVENTS))
        unguarded = ("unguarded", f"vrisk og- ow0 {keys}, the guard off", lambda t: guarded(t, "og-"), EVENTS)
        return senders, unguarded

    def throughput(self):
        """Key events per second at the target with no pause, and how many
        arrived. vrisk with and without its guard against the bare XTest
        loop on F5; against xdotool typing the same number of events of
        plain lower-case letters, and the same letters typed by vrisk (in
        items of 250, as an argument holds at most 255 characters)."""
        letters = "".join(chr(ord("a") + i % 26) for i in range(EVENTS // 2))
        chunks = [letters[i:i + 250] for i in range(0, len(letters), 250)]
        loop = os.path.join(self.bin, "xtest_loop")
        vrisk, unguarded = self.vrisk_senders()
        keepers = KeeperWatch(self.vrisk)
        self.measure_throughput(vrisk + [
            ("loop", "bare XTest loop, F5", lambda t: [loop, t.window, str(EVENTS)], EVENTS),
            unguarded,
            ("vrisk_text", "vrisk ow0, the same 5000 letters in 20 k items",
             lambda t: [self.vrisk, "go", *self.go_options, "a" + t.title, "ow0"] + ["k" + c for c in chunks],
             EVENTS),
            ("peer", "xdotool type --delay 0, 5000 letters",
             lambda t: ["xdotool", "type", "--delay", "0", letters], EVENTS),
            ("xdotool_key", "xdotool key --delay 0, F5 5000 times",
             lambda t: ["xdotool", "key", "--delay", "0"] + ["F5"] * (EVENTS // 2), EVENTS),
            ("guard", "bare XTest loop + vrisk's focus-guard requests as they once were, F5",
             lambda t: [loop, "--guard", t.window, str(EVENTS)], EVENTS),
        ], ratios=self.vrisk_ratios() + [
            ("vrisk_text", "peer", "vrisk / xdotool type, the same letters", figures.above(1), "ratio_peer"),
        ], text=(("peer", "vrisk_text"), letters))
        # vrisk, vrisk og- and the letters: a keeper each (none without it).
        self.add(f"keepers of the keys seen beside vrisk's {3 * PAIRS} runs (one each)", f"{keepers.stop()}",
                 f"{3 * PAIRS}")

    def vrisk_ratios(self, against="loop", name="the bare loop"):
        """The ratios of vrisk's rates, guarded and not, to the loop's, and to
        vrisk's without its keeper: (a, b, figure, goal, common key)."""
        return [
            ("vrisk", against, f"vrisk / {name}, the guard on", figures.at_least(0.9), "ratio_loop"),
            ("unguarded", against, f"vrisk og- / {name}", None, "ratio_unguarded"),
            ("vrisk", "no_keeper", "vrisk / vrisk without its keeper", figures.at_least(0.95), "ratio_keeper"),
        ]

    def before_sending(self):
        """What the desktop needs before a sender starts."""

    def lost(self, target, name, run_no, keys):
        """Whether a run is to be left out (noted): the desktop, not the
        sender, lost what it sent."""
        return False

    def measure_throughput(self, senders, ratios=(), text=None, timeout=60):
        """The throughput measurement of every desktop's bench: PAIRS rounds
        of every sender (key, name, command for a target, events it sends),
        each run into a new target, every other round in the other order;
        the rates, the `ratios` (a, b, figure, goal or None, common key or
        None) of the runs of a round, two senders that run next to each
        other, and how many events arrived. A ratio whose sender did not
        run is left out. `text` (keys, letters): the senders whose typed
        text must be the letters."""
        keys = [key for key, *_ in senders]
        ratios = [r for r in ratios if r[0] in keys and r[1] in keys]
        figures.check_pairs(keys, [(a, b) for a, b, *_ in ratios])
        rates = {key: {} for key in keys}  # round number: rate
        arrived = {key: [] for key in keys}
        statuses = {key: [] for key in keys}
        for round_no in range(PAIRS):
            for key, name, command, expected in figures.in_turn(senders, round_no):
                target = self.target(f"vrisk bench {key} {round_no}")
                self.before_sending()
                statuses[key].append(run(command(target), timeout, f"{name}, round {round_no}"))
                got = target.settle(expected, name)
                if self.lost(target, name, round_no, got):
                    self.stop_targets()
                    continue
                arrived[key].append(len(got))
                rates[key][round_no] = rate(got)
                if text and key in text[0]:
                    typed = "".join(k[3] for k in got if k[0] == "press" and len(k[3]) == 1)
                    if typed != text[1]:
                        self.notes.append(f"{name}, round {round_no}: typed text differs from the letters sent")
                self.stop_targets()
        for key, name, *_ in senders:
            runs = sorted(rates[key].values())
            spread = f", {len(runs)} runs from {runs[0]:,.0f} to {runs[-1]:,.0f}" if runs else ""
            self.table.add_estimate(f"key events/s at the target, {name}{spread}", Estimate(runs), fmt=",.0f",
                                    common=RATE_ROWS.get(key))
        self.add_ratios(rates, ratios)
        if "loop" in keys:
            self.table.none("ratio_guard", "the ratios to the loop show it")
        if not self.has_keeper:
            self.table.none("ratio_keeper", "vrisk starts no keeper of the keys on this desktop yet")
        elif "no_keeper" not in keys:
            self.table.none("ratio_keeper", "not taken: VRISK_BENCH_NO_KEEPER names no way to run vrisk without it")
        fewest = min(arrived["vrisk"], default=0)
        self.add(f"events arrived of {EVENTS:,} sent by vrisk at ow0, fewest of {len(arrived['vrisk'])} runs "
                 f"(exit statuses {sorted(set(map(str, statuses['vrisk'])))})", f"{fewest:,}", f"all {EVENTS:,}",
                 fewest == EVENTS, common="arrived")
        for key, name, _, expected in senders:
            if key != "vrisk":
                self.add(f"  events arrived of {expected:,}, {name}, fewest (exit statuses "
                         f"{sorted(set(map(str, statuses[key])))})", f"{min(arrived[key], default=0):,}")

    def add_ratios(self, rates, rows):
        """Each row (a, b, figure, goal, common key) as the median of the
        rounds' own ratios of a's rate to b's, with its 95 % interval, and
        the ratio of the two medians beside it."""
        for a, b, figure, goal, common in rows:
            ratios = figures.paired_ratios(rates, a, b)
            medians = (statistics.median(rates[a].values()) / statistics.median(rates[b].values())
                       if rates[a] and rates[b] else float("nan"))
            self.table.add_estimate(f"ratio {figure}, median of {len(ratios)} pairs' ratios "
                                    f"(of the medians: {medians:.2f})", Estimate(ratios), goal, common=common)

    def pause(self):
        """The default 100 ms pause, measured between events at the target."""
        target = self.target("vrisk bench pause")
        status = run([self.vrisk, "go", "a" + target.title, "k{F5 50}"], 60, "vrisk with the default pause")
        keys = target.settle(100, "vrisk with the default pause")
        self.stop_targets()
        if len(keys) < 100:
            self.notes.append(f"pause: only {len(keys)} of 100 events arrived (status {status})")
        intervals = [(b[1] - a[1]) * 1000 for a, b in zip(keys, keys[1:])]
        if not intervals:
            return
        errors = [abs(i - 100) for i in intervals]
        worst = max(errors)
        self.add(f"default 100 ms pause: median interval (shortest {min(intervals):.2f}, "
                 f"longest {max(intervals):.2f})", f"{statistics.median(intervals):.2f} ms")
        # A new keyboard's first key can come late (wlroots waits for it).
        self.add("  the first interval", f"{intervals[0]:.2f} ms")
        # A release is sent at once; a press only after the focus guard's look.
        for kind, after in (("press", "a press (then a release)"), ("release", "a release (then guard, press)")):
            some = [(b[1] - a[1]) * 1000 for a, b in zip(keys, keys[1:]) if a[0] == kind]
            if some:
                self.add(f"  median interval after {after}", f"{statistics.median(some):.2f} ms")
        self.table.add_estimate(f"default 100 ms pause: median error, {len(errors)} intervals", Estimate(errors),
                                figures.at_most(0.25, " ms"), unit=" ms", common="pause_median")
        at = errors.index(worst)
        self.table.add_estimate(f"default 100 ms pause: worst error (interval {at + 1} of {len(errors)}, "
                                f"{intervals[at]:.2f} ms, after a {keys[at][0]})", single(worst),
                                figures.at_most(1, " ms"), unit=" ms", common="pause_worst")

    def idle_cpu(self):
        """CPU time of vrisk go w10000: sampled from /proc after start-up,
        and over the whole run from the kernel's account at its exit."""
        began = time.monotonic()
        proc = start([self.vrisk, "go", "w10000"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples, usage = [], None
        while usage is None:
            pid, status, rusage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                usage = rusage
                proc.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() - began >= 30:
                proc.kill()
                proc.wait()
                raise Failure("timed out after 30 s waiting for vrisk go w10000 to end")
            try:
                samples.append((time.monotonic(), cpu_ns(proc.pid)))
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.25)
        wall = time.monotonic() - began
        # From the end of start-up to well before the end of the wait, when
        # threads begin to go and their share leaves the sum.
        steady = [s for s in samples if 1.0 <= s[0] - began <= 9.0]
        if len(steady) >= 2:
            (t0, c0), (t1, c1) = steady[0], steady[-1]
            share = (c1 - c0) / 1e9 / (t1 - t0) * 100
            self.table.add_estimate(f"w10000: CPU of vrisk while waiting ({t1 - t0:.1f} s sampled from 1 s after "
                                    "start)", single(share), figures.under(1, " %"), fmt=".3f", unit=" %",
                                    common="idle_cpu")
        cpu = usage.ru_utime + usage.ru_stime
        self.add(f"w10000: CPU of vrisk over its whole run ({wall:.2f} s, {cpu * 1000:.0f} ms CPU, "
                 f"exit status {proc.returncode})",
                 f"{cpu / wall * 100:.2f} %")

    def start_up(self):
        """From process start to the first key press at the target, with the
        focus on another window first: vrisk go "aTITLE" kx against xdotool
        finding, activating and typing the same; and the peak memory of
        each."""
        decoy = self.target("vrisk bench decoy window")
        target = self.target("vrisk bench start")
        self.measure_start_up(target, decoy, [
            ("vrisk", "vrisk", True, [self.vrisk, "go", "a" + target.title, "kx"]),
            ("peer", "xdotool search, windowactivate --sync, type", True,
             ["xdotool", "search", "--name", target.title, "windowactivate", "--sync", "type", "x"]),
        ], ratio=("vrisk", "peer", "start to first key, vrisk / xdotool", figures.at_most(0.4)))

    def focus_on(self, target):
        """Gives a receiving window the focus, as a user's click would."""
        run([os.path.join(self.bin, "xtest_loop"), target.window, "0"], 30, f'activating "{target.title}"')

    def measure_start_up(self, target, decoy, senders, ratio=None):
        """The start-up measurement of every desktop's bench: PAIRS rounds of
        each sender (key, name, elsewhere, command), every other round in the
        other order, from its start to the first key press at `target`,
        with the focus on `decoy` first where `elsewhere` says so, else on
        the target; for those, also when the target got the focus. The peak
        memory of every run, from the kernel's account at its end. `ratio`
        (a, b, figure, goal or None) compares two senders that run next to
        each other by the median of their rounds' ratios. The senders "vrisk"
        and "peer" are the common table's."""
        keys = [key for key, *_ in senders]
        if ratio:
            figures.check_pairs(keys, [ratio[:2]])
        latencies, to_focus, focus_gaps, statuses, memory = ({key: {} for key in keys} for _ in range(5))
        for round_no in range(PAIRS):
            for key, name, elsewhere, command in figures.in_turn(senders, round_no):
                self.focus_on(decoy if elsewhere else target)
                before = len(target.keys())
                focus_before = len(target.focus_in_times())
                t0 = time.monotonic()
                proc = start(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    first = wait_for(lambda: next((k for k in target.keys()[before:] if k[0] == "press"), None),
                                     f"the first key from {name} at the target", 15, interval=0.01)
                    latencies[key][round_no] = first[1] - t0
                    focus = target.focus_in_times()[focus_before:]
                    if elsewhere and focus:
                        to_focus[key][round_no] = focus[-1] - t0
                        focus_gaps[key][round_no] = first[1] - focus[-1]
                finally:
                    try:
                        statuses[key][round_no] = proc.wait(timeout=15)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.wait()
                        raise Failure(f"timed out after 15 s waiting for {name} to end")
                wait_for(lambda: len(target.keys()) >= before + 2, f"the release of the key from {name}", 5)
        # The peak memory, in runs of their own: GNU time around a sender
        # would add its own start to the time measured above.
        out = os.path.join(self.work, "peak-memory")
        if not os.access(figures.TIME, os.X_OK):
            self.notes.append(f"peak memory: not measured, {figures.TIME} (Debian's package time) is missing")
        for round_no in range(figures.MEMORY_RUNS if os.access(figures.TIME, os.X_OK) else 0):
            for key, name, elsewhere, command in figures.in_turn(senders, round_no):
                self.focus_on(decoy if elsewhere else target)
                before = len(target.keys())
                if os.path.exists(out):
                    os.remove(out)
                run(figures.peak_memory_command(command, out), 15, f"{name} under GNU time")
                kib = figures.read_peak_memory(out)
                if kib is not None:
                    memory[key][round_no] = kib
                wait_for(lambda: len(target.keys()) >= before + 2, f"the key from {name} under GNU time", 5)
        self.stop_targets()
        common = {"vrisk": "start_vrisk", "peer": "start_peer"}
        for key, name, *_ in senders:
            ms = [v * 1000 for v in latencies[key].values()]
            self.table.add_estimate(f"start to first key at the target, {name} ({len(ms)} runs from "
                                    f"{min(ms, default=0):.0f} to {max(ms, default=0):.0f} ms; statuses "
                                    f"{sorted(set(map(str, statuses[key].values())))})", Estimate(ms), fmt=".1f",
                                    unit=" ms", common=common.get(key))
            if to_focus[key]:
                self.table.add_estimate(f"  of which start, search and activation: start to the target's "
                                        f"focus-in, {name}", Estimate([v * 1000 for v in to_focus[key].values()]),
                                        fmt=".1f", unit=" ms")
                self.table.add_estimate(f"  and the target's focus-in to the first key, {name}",
                                        Estimate([v * 1000 for v in focus_gaps[key].values()]), fmt=".1f",
                                        unit=" ms")
        if ratio:
            a, b, figure, goal = ratio
            ratios = figures.paired_ratios(latencies, a, b)
            self.table.add_estimate(f"{figure}, median of {len(ratios)} pairs' ratios", Estimate(ratios), goal,
                                    common="start_ratio" if b == "peer" else None)
        for key, name, *_ in senders:
            mib = [figures.megabytes(v) for v in memory[key].values()]
            self.table.add_estimate(f"peak memory (VmHWM, by GNU time), {name}, {len(mib)} runs",
                                    Estimate(mib), fmt=".2f", unit=" MiB",
                                    common={"vrisk": "memory_vrisk", "peer": "memory_peer"}.get(key))

    def report(self, desktop, machine, others):
        self.table.print(desktop, machine.words(others))


def arguments(doc, bin_help):
    """The command line every desktop's bench takes."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--bin", required=True, help=bin_help)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", default="throughput,pause,idle_cpu,start_up",
                        help="which measurements, comma-separated (default: all)")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    args.bin = os.path.abspath(args.bin)
    os.makedirs(args.work, exist_ok=True)
    global WORK
    WORK = args.work
    return args


def measure(args, session, make_bench, desktop, ready=None):
    """Starts the desktop session, runs on it the measurements that
    args.only names (a failed one is noted, the rest still measured) and
    reports them; every sender, target and the session are ended on every
    way out (a stop from outside too). `ready(session)` finishes the
    desktop's set-up; `desktop(session)` names it in the report."""
    machine = figures.Machine()
    bench = None
    try:
        session.start()
        if ready:
            ready(session)
        # Every sender runs on the session's desktop.
        session.export()
        others = OthersCpu(session.pids())
        bench = make_bench(args, session)
        for measurement in args.only.split(","):
            try:
                getattr(bench, measurement)()
            except Failure as error:  # the rest can still be measured
                bench.notes.append(f"{measurement}: {error}")
            finally:
                bench.stop_targets()
        bench.report(desktop(session), machine, others.share())
    finally:
        stop_senders()
        if bench:
            bench.stop_targets()
        session.stop()
    return 0


def main():
    args = arguments(__doc__, "the directory of bench_target and xtest_loop")
    # A session bus of its own, as a desktop has one: without it GTK would
    # autolaunch one per display, which outlives the run.
    session = X11Session(os.path.join(args.work, "x11"), wm="openbox", bus=True)
    return measure(args, session, Bench, lambda s: f"X11 ({s.version})")


if __name__ == "__main__":
    sys.exit(main())
