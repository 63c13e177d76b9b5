"""What every bench shares, the Wine bench's and the Linux desktops' alike:
senders measured in interleaved pairs, a figure as a median with its 95 %
bootstrap interval, goals judged by the interval's end, the machine's load
and cores, and the one table every desktop prints. Standard library only.

A ratio of two senders is the median of the ratios of their runs taken back
to back (a pair), with every other pair in the other order: the machine's
speed drifts during a bench by as much as a fifth, and two runs next to each
other meet the same drift. A goal such as "at least 0.9" is met when the
whole interval meets it, so that a noisy machine can miss a goal but never
meet one by luck.

  VRISK_BENCH_PAIRS=5    fewer pairs, for a quick look (15 by default, the
                         fewest whose interval means something)
"""

import math
import os
import random
import statistics
import time

PAIRS = max(2, int(os.environ.get("VRISK_BENCH_PAIRS") or 15))
DRAWS = 10000  # bootstrap resamples
NAN = float("nan")


class Estimate:
    """A median over some runs (or a single figure) and its 95 % interval:
    the 2.5th and 97.5th percentiles of the medians of DRAWS resamples of the
    runs, with replacement. Seeded, so that a report can be made again from
    the same runs."""

    def __init__(self, values, seed=1):
        self.values = [v for v in values if not math.isnan(v)]
        n = len(self.values)
        self.median = statistics.median(self.values) if n else NAN
        if n < 2:
            self.low = self.high = self.median
            return
        pick = random.Random(seed)
        medians = sorted(statistics.median(pick.choices(self.values, k=n)) for _ in range(DRAWS))
        self.low, self.high = medians[int(0.025 * DRAWS)], medians[int(0.975 * DRAWS) - 1]

    def __len__(self):
        return len(self.values)

    def text(self, fmt=".2f", unit=""):
        if math.isnan(self.median):
            return "none"
        if len(self.values) < 2:
            return f"{self.median:{fmt}}{unit}"
        return f"{self.median:{fmt}}{unit} ({self.low:{fmt}} to {self.high:{fmt}})"


def single(value):
    """A figure measured once: its interval is itself."""
    return Estimate([value])


class Goal:
    """A goal, judged by the interval: met when its end on the wrong side
    meets it, missed when not even the other end does, and otherwise not
    shown (the interval straddles the bound: more pairs, or a quieter
    machine, would tell)."""

    def __init__(self, text, passes, upward):
        self.text = text
        self.passes = passes
        self.upward = upward  # the bound is a least value: the low end is the wrong side

    def met(self, estimate):
        if math.isnan(estimate.median):
            return None
        careful, hopeful = (estimate.low, estimate.high) if self.upward else (estimate.high, estimate.low)
        if self.passes(careful):
            return True
        return False if not self.passes(hopeful) else UNSHOWN


UNSHOWN = "not shown"


def at_least(bound, unit=""):
    return Goal(f"at least {bound}{unit}", lambda v: v >= bound, True)


def above(bound, unit=""):
    return Goal(f"above {bound}{unit}", lambda v: v > bound, True)


def at_most(bound, unit=""):
    return Goal(f"at most {bound}{unit}", lambda v: v <= bound, False)


def under(bound, unit=""):
    return Goal(f"under {bound}{unit}", lambda v: v < bound, False)


def in_turn(senders, round_no):
    """The senders in their order, and every other round in the other order,
    so that of two neighbours neither always goes first."""
    return list(senders) if round_no % 2 == 0 else list(senders)[::-1]


def check_pairs(keys, pairs):
    """Each pair's senders must run next to each other in a round: a ratio of
    two runs with others between them meets more of the machine's drift."""
    for a, b in pairs:
        if abs(keys.index(a) - keys.index(b)) != 1:
            raise ValueError(f"senders {a} and {b} are compared but do not run next to each other in {keys}")


def paired_ratios(rates, a, b):
    """a's rate over b's in each round that has both (rates: key -> round -> rate)."""
    return [rates[a][n] / rates[b][n] for n in sorted(rates[a]) if n in rates[b] and rates[b][n] > 0]


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def busy_share(seconds=2.0):
    """The share of all cores busy over a short look: what other work there
    is on the machine before the bench starts anything."""
    def sample():
        with open("/proc/stat") as f:
            values = [int(v) for v in f.readline().split()[1:]]
        return sum(values), values[3] + values[4]  # all, idle + iowait
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 100.0 * (1 - (idle1 - idle0) / max(1, total1 - total0))


def cpus_allowed():
    """The cores this process may run on (taskset), of the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count()


class Machine:
    """The machine's state beside a table: the date, the cores, the load
    average before and after, and how busy the cores were before the start."""

    def __init__(self):
        self.date = time.strftime("%Y-%m-%d %H:%M")
        self.busy = busy_share()
        self.load_before = loadavg()

    def words(self, others=None):
        allowed = cpus_allowed()
        cores = f"{os.cpu_count()} cores" + (f", the bench on {allowed} of them" if allowed != os.cpu_count() else "")
        text = (f"{self.date}, {cores}; load average {self.load_before} before, {loadavg()} after; "
                f"{self.busy:.0f} % of the cores busy before the start")
        if others is not None:
            text += f", {others:.0f} % used by other programs during the run"
        return text


# The table every desktop prints, in this order: (key, label). A desktop
# without a figure says why in its place.
COMMON = (
    ("rate_vrisk", "key events/s at ow0, vrisk, the focus guard on"),
    ("rate_unguarded", "key events/s at ow0, vrisk og-, the guard off"),
    ("rate_loop", "key events/s at ow0, the bare loop"),
    ("ratio_loop", "rate: vrisk / the bare loop"),
    ("ratio_unguarded", "rate: vrisk og- / the bare loop"),
    ("ratio_guard", "rate: vrisk / vrisk og- (what the guard costs)"),
    ("ratio_peer", "rate: vrisk / {peer}, the same letters"),
    ("ratio_keeper", "rate: vrisk / vrisk without its keeper of the keys"),
    ("arrived", "events arrived of those vrisk sent at ow0, fewest"),
    ("pause_median", "default 100 ms pause: median error"),
    ("pause_worst", "default 100 ms pause: worst error"),
    ("idle_cpu", "w10000: CPU of vrisk while waiting"),
    ("start_vrisk", "start to first key: vrisk"),
    ("start_peer", "start to first key: {peer}"),
    ("start_ratio", "start to first key: vrisk / {peer}"),
    ("memory_vrisk", "peak memory of a go run (VmHWM): vrisk"),
    ("memory_peer", "peak memory (VmHWM): {peer}"),
)


class Table:
    """A bench's figures: the common table (by key) and the detailed rows."""

    def __init__(self, peer=None):
        self.peer = peer  # the other tool, or None where none types
        self.common = {}  # key: (measured, goal, met) or (why none, "", None)
        self.rows = []  # (figure, measured, goal, met)
        self.notes = []

    def add(self, figure, measured, goal="", met=None, common=None):
        """A row of the details; with `common`, the same figure in the common table."""
        self.rows.append((figure, measured, goal, met))
        if common:
            self.common[common] = (measured, goal, met)

    def add_estimate(self, figure, estimate, goal=None, fmt=".2f", unit="", common=None):
        self.add(figure, estimate.text(fmt, unit), goal.text if goal else "", goal.met(estimate) if goal else None,
                 common)

    def none(self, key, why):
        """No figure in the common table, and why."""
        self.common.setdefault(key, (f"({why})", "", None))

    def print(self, heading, machine_words):
        print(f"vrisk bench, {heading}: {machine_words}")
        print(f"  the same table on every desktop: a median with its 95 % interval over {PAIRS} pairs or runs; "
              "a goal is met when the whole interval meets it, missed when none of it does")
        peer = self.peer or "the other tool"
        labels = [(label.format(peer=peer), self.common.get(key, ("(not measured)", "", None)))
                  for key, label in COMMON]
        self._print(labels)
        print("  details")
        self._print([(figure, (measured, goal, met)) for figure, measured, goal, met in self.rows])
        for note in self.notes:
            print(f"note: {note}")

    @staticmethod
    def _print(rows):
        width = max((len(label) for label, _ in rows), default=0)
        for label, (measured, goal, met) in rows:
            mark = "" if met is None else met if met == UNSHOWN else ("met" if met else "MISSED")
            print(f"    {label:<{width}}  {measured:>26}  {goal:<16} {mark}".rstrip())


def megabytes(kib):
    return kib / 1024.0


MEMORY_RUNS = 5  # a program's peak memory varies little from run to run
TIME = "/usr/bin/time"  # GNU time (Debian's package time)


def peak_memory_command(command, out):
    """The command run under GNU time, which writes its peak resident memory
    (VmHWM, in KiB) to `out`. Not the bench's own account of its child: a
    process started by a large one (Python) inherits the high-water mark of
    its parent's memory through fork and exec, and time is small."""
    return [TIME, "-f", "%M", "-o", out, "--"] + list(command)


def read_peak_memory(out):
    """What peak_memory_command's time wrote: the peak in KiB, or None."""
    try:
        with open(out) as f:
            lines = [line for line in f.read().split("\n") if line.strip()]
        return int(lines[-1])
    except (OSError, ValueError, IndexError):
        return None
