#!/usr/bin/python3
"""End-to-end tests of vrisk on GNOME: a headless GNOME Shell 43 with vrisk's
extension enabled in a private HOME (tests/gnome_e2e/gnome_session.py) and
IBus running as GNOME Shell starts it wherever the package is installed (GTK
entries then type through it), GTK 3 targets natively on Wayland (the tests'
own key logger, zenity's entry), keys
through mutter's remote-desktop session and through the remote-desktop
portal, its consent dialog answered through AT-SPI; and plain mutter, where
vrisk must refuse.

Every wait polls a condition with a deadline and says what it awaited; after
every case no key logger may believe a key is held, no vrisk may be left
running and no remote-desktop session of mutter's may be left open. Prints one
line per case; the last line is "gnome-e2e: N passed, M failed, K skipped".

  run_gnome_e2e.py --vrisk dist/linux/vrisk --work DIR [--only TEXT] [--repeat N]
"""

import argparse
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux_e2e"))
import harness  # noqa: E402
from gnome_session import NAME, PATH, UUID, GnomeSession, shell_major  # noqa: E402
from harness import Cases, Failure, Skip, libei_present, stop_process, wait_for  # noqa: E402
from guest_layout import BANG, german_text  # noqa: E402
from key_logs import PyGtkKeylog  # noqa: E402
from run_linux_e2e import CONSOLE_TEXT, KEY_TABLE  # noqa: E402
from stalls import GONE, SILENT, Stopped, expect_failure_within, nothing_of_vrisk_left, session_bus_pid  # noqa: E402
from targets import ZenityEntry  # noqa: E402

# tests/gnome's stand-ins for the programs on the bus.
STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gnome", "stand_in.py")


def altgr(*keysyms):
    """Characters typed with AltGr, each with its own press of it."""
    return " ".join(f"+ISO_Level3_Shift +{k}:G -{k}:G -ISO_Level3_Shift" for k in keysyms)


# Where GNOME types otherwise than X11: AltGr's characters on German are
# typed on their own keys with AltGr; € is on no US key, and GNOME's session
# cannot type a character its layout lacks: a "SendKeys" box, the rest typed.
GERMAN = {"{{}{}}": altgr("braceleft", "braceright"),
          "{@}€[]|": altgr("at", "EuroSign", "bracketleft", "bracketright", "bar")}
US_LACKS = {"{@}€[]|": "+Shift_L +at:S -at:S -Shift_L +bracketleft -bracketleft +bracketright -bracketright "
                       "+Shift_L +bar:S -bar:S -Shift_L"}
# German's ^ is on its dead key: what GNOME's session makes of {^} there
# is not settled yet (nothing arrives, and no box); left out, and said so.
GERMAN_UNSETTLED = {"{+}{%}{^}{(}{)}"}
GERMAN_LACKS = {}
ZENITY_TEXT = {"us": ("Hello, World! 1{+}1=2 {@}#{%}", "Hello, World! 1+1=2 @#%"),
               "de": ("Grüße, 5 €, {@} \\ {{}ÄÖÜß{}} z{~}y", "Grüße, 5 €, @ \\ {ÄÖÜß} z~y")}
# Texts that change Shift and AltGr often, typed at ow0 through IBus.
IBUS_TEXT = {"us": ('The Quick Brown Fox Jumps! 1{+}1=2; "Quoted" & <Angle> {{}Brace{}} ZyXwV {@}#?',
                    'The Quick Brown Fox Jumps! 1+1=2; "Quoted" & <Angle> {Brace} ZyXwV @#?'),
             "de": ("Grüße, 5 €, {@} \\ {{}ÄÖÜß{}} [|] Straße ÜBER z{~}y", "Grüße, 5 €, @ \\ {ÄÖÜß} [|] Straße ÜBER z~y")}
NOT_ON_US = "é日😀"
# A t item's text: the key language's own characters, each typed as itself.
SPECIALS = '1+1=2 {ok} (~^%@$) "q" <a|b> #&*_'
BOX = "vrisk: Invalid Key Name in SendKeys"
# What vrisk says when a portal's dialog waits for the user.
CONSENT_NOTICE = "vrisk: the desktop asks in a dialog"
TOKEN_NAME = "remote-desktop-portal.token"


def eis_offered():
    """Why mutter's session offers vrisk no EIS here (None: it does): libei
    must be there, and mutter 45 or later (its ConnectToEIS)."""
    why = libei_present()
    if why:
        return why
    if shell_major() < 45:
        return f"GNOME Shell {shell_major()} has no EIS (mutter 45 and later)"
    return None


# How long vrisk may take to end once GNOME Shell or its bus stops
# answering: the first call that goes unanswered waits 2 s, the way out
# (letting go of keys, stopping the session, closing the bus) at most 1.5 s
# more; with room for a loaded machine.
STALL_BOUND = 6.0


class Suite:
    def __init__(self, args, gnome):
        self.args = args
        self.gnome = gnome
        self.started = []
        self.keylogs = []
        self.cases = Cases("gnome-e2e", only=args.only, repeat=args.repeat)
        self.serial = 0

    def case(self, name, fn):
        def run():
            self.baseline = set(self.gnome.remote_sessions()) if self.gnome.alive() else set()
            if not self.gnome.alive():
                raise Failure(f"GNOME Shell is gone: {self.gnome.log_tail()}")
            fn()
        self.cases.run(name, run, after=self.after_case, cleanup=self.stop_all)

    def after_case(self):
        left = [p for p in self.started if p.poll() is None]
        if left:
            return f"{len(left)} vrisk process(es) still running after the case"
        for log in self.keylogs:
            if log.held():
                return f'"{log.title}" believes keys {sorted(log.held())} are held'
        if not self.gnome.alive():
            return None  # a case that ended the desktop: no session is left
        left = lambda: set(self.gnome.remote_sessions()) - self.baseline  # noqa: E731
        try:
            wait_for(lambda: not left(), "every remote-desktop session vrisk made to be stopped", 5)
        except Failure as failure:
            return f"{failure}: {sorted(left())}"
        return None

    def stop_all(self):
        for proc in reversed(self.started):
            stop_process(proc)
        self.started = []
        self.keylogs = []
        self.gnome.stop_programs()
        if self.gnome.alive():
            try:
                if self.gnome.keyboard()[0] != "us":
                    self.gnome.set_layout("us")
            except Failure as failure:
                print(f"note: the layout could not be set back to us: {failure}", flush=True)

    # ------------------------------------------------------------ running vrisk

    def keylog(self, title, dialog=None, options=()):
        self.serial += 1
        log = PyGtkKeylog(self.gnome, title, os.path.join(self.args.work, f"keylog{self.serial}.log"), dialog,
                          options)
        self.keylogs.append(log)
        return log

    def start_vrisk(self, *items, env=None, gnome=None):
        self.serial += 1
        err_path = os.path.join(self.args.work, f"vrisk{self.serial}.stderr")
        full_env = dict((gnome or self.gnome).env)
        full_env.update(env or {})
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([self.args.vrisk, *items], stdout=subprocess.DEVNULL, stderr=err, env=full_env)
        proc.items = items
        proc.err_path = err_path
        self.started.append(proc)
        return proc

    @staticmethod
    def stderr_of(proc):
        with open(proc.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_exit(self, proc, what, timeout):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_process(proc)
            raise Failure(f"vrisk {' '.join(proc.items)} did not end {what} within {timeout} s "
                          f"({self.stderr_of(proc).strip()[-200:]!r})")

    def go(self, *items, expect=0, timeout=30, env=None, gnome=None):
        """`vrisk go ob- ITEMS` to its end: boxes off, so a box shows as status 1 and its text."""
        proc = self.start_vrisk("go", "ob-", *items, env=env, gnome=gnome)
        status = self.wait_exit(proc, "by itself", timeout)
        if status != expect:
            raise Failure(f"vrisk go {' '.join(items)}: exit status {status}, expected {expect}; "
                          f"it said {self.stderr_of(proc).strip()[-300:]!r}")
        return proc

    def expect_events(self, target, want, what, since=0, timeout=10):
        harness.expect_events(lambda: target.events(since), want, what, timeout)

    expect_nothing_pressed = staticmethod(harness.expect_nothing_pressed)

    # ------------------------------------------------------------ cases

    def key_table(self, layout):
        if layout != "us":
            self.gnome.set_layout(layout)
        target = self.keylog(f"vrisk e2e keys {layout}")
        problems = []
        for keys, events, text, german in KEY_TABLE:
            if layout == "de" and keys in GERMAN_UNSETTLED:
                print(f"note: de: k{keys} left out: what GNOME types for a dead key's character is not settled",
                      flush=True)
                continue
            if layout == "de":
                want = GERMAN_LACKS.get(keys) or GERMAN.get(keys, german or events)
                status = 1 if keys in GERMAN_LACKS else 0
            else:
                want, status = US_LACKS.get(keys, events), 1 if keys in US_LACKS else 0
            seen = target.mark()
            try:
                proc = self.go(f"a{target.title}", "ow0", "k" + keys, expect=status)
                if status == 1 and BOX not in self.stderr_of(proc):
                    problems.append(f"k{keys}: no SendKeys box for the character the layout lacks")
                self.expect_events(target, want, f"k{keys}", since=seen, timeout=5)
                if text is not None and status == 0 and layout == "us" and target.text(seen) != text:
                    problems.append(f"k{keys}: text {target.text(seen)!r}, expected {text!r}")
            except Failure as failure:
                problems.append(f"k{keys}: {failure}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def zenity(self, layout):
        if layout != "us":
            self.gnome.set_layout(layout)
        keys, text = ZENITY_TEXT[layout]
        entry = ZenityEntry(self.gnome, f"vrisk e2e zenity {layout}")
        self.go(f"a{entry.title}", "ow0", "k" + keys + "~")
        status, printed = entry.result()
        if (status, printed) != (0, text + "\n"):
            raise Failure(f"zenity ended with {status} and printed {printed!r}, expected 0 and {text!r}")

    def not_on_layout(self):
        target = self.keylog("vrisk e2e lacks")
        proc = self.go(f"a{target.title}", "ow0", f"ka{NOT_ON_US}b", expect=1)
        said = self.stderr_of(proc)
        if said.count(BOX) != len(NOT_ON_US):
            raise Failure(f"expected {len(NOT_ON_US)} SendKeys boxes, one per character; it said {said!r}")
        self.expect_events(target, "+a -a +b -b", f"ka{NOT_ON_US}b")

    def text_item(self):
        """A t item types every character as itself, the key language's too."""
        log = self.keylog("vrisk e2e t item")
        self.go(f"a{log.title}", "ow0", "t" + SPECIALS)
        wait_for(lambda: log.text() == SPECIALS, f"the text {SPECIALS!r}", 10)

    def console_mode(self):
        """GNOME's layout US: with ocde a German guest that reads the key
        log's hardware codes alone gets the text exactly; without console
        mode (ü and ß on no US key: a box each) it gets another text."""
        target = self.keylog("vrisk e2e console")
        results = {}
        problems = []
        for mode, status in [("ocde", 0), ("oc-", 1)]:
            seen = target.mark()
            self.go(mode, f"a{target.title}", "ow0", "t" + CONSOLE_TEXT, expect=status)
            try:
                wait_for(lambda: target.codes(seen)[-4:] == BANG, f"{mode}: the text's last character, !", 10)
            except Failure as failure:
                problems.append(str(failure))
            results[mode] = german_text(target.codes(seen))
        if results["ocde"] != CONSOLE_TEXT:
            problems.append(f"with ocde the guest read {results['ocde']!r}, expected {CONSOLE_TEXT!r}")
        if results["oc-"] == CONSOLE_TEXT:
            problems.append("without console mode the guest read the text exactly: the test shows nothing")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))
        print(f"    (without console mode the guest reads {results['oc-']!r})", flush=True)

    def default_example(self):
        target = self.keylog("Untitled - Zindle 3.20")
        proc = self.start_vrisk("go", "aZindle 3.20", "k$S@{F4}", "z4")
        wait_for(target.closed, "Alt+F4 (GNOME's close) to close the Zindle 3.20 window", 20)
        closed_at = time.monotonic()
        # GNOME takes Alt+F4 for itself: the window sees Alt go down, not F4.
        want = "+Control_L +s:C -s:C -Control_L +Alt_L".split()
        if target.events() != want:
            raise Failure(f"the target received {' '.join(target.events())}, expected {' '.join(want)}")
        status = self.wait_exit(proc, "after the target closed", 10)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0 ({self.stderr_of(proc).strip()[-200:]!r})")
        if time.monotonic() - closed_at >= 3.0:
            raise Failure("z4 did not end early")

    def no_such_window(self):
        bystander = self.keylog("vrisk e2e bystander")
        self.gnome.focus(bystander.title)
        self.go("a?no such window 7f3a", "kabc", expect=3, timeout=20)
        self.expect_nothing_pressed(bystander)

    def exactly_that_window(self):
        """Two windows of one title from two programs (the key log and
        zenity): ou+ refuses the guess and sends nothing to either, a
        criterion picks the right one."""
        title = "vrisk e2e twin"
        entry = ZenityEntry(self.gnome, title)
        keylog = self.keylog(title)
        proc = self.go("ou+", f"a{title}", "kabc", expect=4, timeout=20)
        err = self.stderr_of(proc)
        listed = sorted(re.findall(r"^vrisk: +0x[0-9a-f]+ +pid (\S+)", err, re.M))
        if f'vrisk: 2 windows match "{title}"' not in err.splitlines() or \
                listed != sorted([str(keylog.pid), str(entry.proc.pid)]):
            raise Failure(f"ou+ listed the processes {listed}, expected {keylog.pid} and {entry.proc.pid}: {err!r}")
        executable = os.path.basename(os.path.realpath(f"/proc/{keylog.pid}/exe"))
        self.go("ou+", f"a{title}", f"mx{executable}", "kabc")
        self.expect_events(keylog, "+a -a +b -b +c -c", f"mx{executable} kabc")
        self.go("ou+", f"a{title}", f"mi{keylog.pid}", "mr^vrisk e2e", "kd")
        self.expect_events(keylog, "+d -d", f"mi{keylog.pid} kd", since=6)
        # What the refusal or the key log's runs sent to zenity would come first.
        self.go("ou+", f"a{title}", "mpzenity", "kxyz~")
        status, printed = entry.result()
        if (status, printed) != (0, "xyz\n"):
            raise Failure(f"mpzenity kxyz~: zenity ended with {status} and printed {printed!r}, expected 0 and 'xyz'")

    def list_matches_the_shell(self):
        """vrisk list --json: valid JSON naming every window the shell lists,
        each with its title and process, the target with its program and
        executable, and the focused one as such."""
        keylog = self.keylog("vrisk e2e list target")
        entry = ZenityEntry(self.gnome, "vrisk e2e list zenity")
        self.gnome.focus(keylog.title)
        done = subprocess.run([self.args.vrisk, "list", "--json"], capture_output=True, timeout=20,
                              env=dict(self.gnome.env, VRISK_GNOME_KEYS="mutter"))
        if done.returncode != 0 or done.stderr:
            raise Failure(f"vrisk list --json: exit status {done.returncode}, errors {done.stderr!r}")
        listed = json.loads(done.stdout)
        got = sorted((w["title"], w["pid"], w["focused"]) for w in listed)
        want = sorted((w["title"], w["pid"] or None, w["focus"]) for w in self.gnome.windows())
        if got != want:
            raise Failure(f"vrisk list --json has {got}; GNOME Shell {want}")
        for window, pid, program in [(keylog.title, keylog.pid, None), (entry.title, entry.proc.pid, "zenity")]:
            exe = os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
            found = [w for w in listed if w["title"] == window]
            if len(found) != 1 or found[0]["pid"] != pid or found[0]["executable"] != exe or \
                    not found[0]["program"] or (program and program not in found[0]["program"]):
                raise Failure(f'vrisk list --json names "{window}" as {found}, expected process {pid}, executable '
                              f"{exe!r} and a program{f' {program!r}' if program else ''}")

    def focus_moved(self):
        bystander = self.keylog("vrisk e2e elsewhere")
        target = self.keylog("vrisk e2e tabs")
        proc = self.start_vrisk("go", "a?vrisk e2e tabs", "k{TAB 50}")
        wait_for(lambda: len(target.events()) >= 6, "the first Tabs at the target", 20)
        self.gnome.focus(bystander.title)
        status = self.wait_exit(proc, "after the focus moved elsewhere", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6 (the focus was taken away)")
        if len(target.events()) >= 100:
            raise Failure("all 50 Tabs went out")
        harness.expect_no_press_after_the_one_on_its_way(bystander)

    def own_dialog(self):
        """The focus moving to the target's own dialog is no stop."""
        target = self.keylog("vrisk e2e owner", dialog="vrisk e2e its dialog")
        proc = self.start_vrisk("go", "avrisk e2e owner", "ow20", "k{F5 20}")
        wait_for(lambda: len(target.events()) >= 4, "the first F5s at the target", 20)
        self.gnome.focus("vrisk e2e its dialog")
        status = self.wait_exit(proc, "after the focus moved to its dialog", 20)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0: the focus stayed in the target's program "
                          f"({self.stderr_of(proc).strip()[-200:]!r})")
        if len(target.events()) != 40:
            raise Failure(f"{len(target.events())} of 40 key events arrived in the target's program")

    def foreign_dialog(self):
        """Another program's window that names the target its parent
        (xdg-foreign; mutter makes it transient for the target) is no window
        of the target's: focused, it stops the keys, and gets none."""
        target = self.keylog("vrisk e2e exported", options=("--export",))
        handle = bytes.fromhex(next(f["handle"] for k, f in target.records() if k == "exported")).decode()
        foreign = self.keylog("vrisk e2e foreign dialog", options=("--parent-handle", handle))
        wait_for(lambda: any(w["transientFor"] == target.window["id"] for w in self.gnome.find(foreign.title)),
                 "mutter to make the other program's window transient for the target", 10)
        proc = self.start_vrisk("go", "a?vrisk e2e exported", "ow20", "k{F5 20}")
        wait_for(lambda: len(target.events()) >= 4, "the first F5s at the target", 20)
        self.gnome.focus(foreign.title)
        status = self.wait_exit(proc, "after the focus moved to another program's dialog of the target", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6: the dialog is another program's")
        harness.expect_no_press_after_the_one_on_its_way(foreign)

    def stop_signal(self):
        target = self.keylog("vrisk e2e signal")
        proc = self.start_vrisk("go", "avrisk e2e signal", "k+{F5 200}")
        wait_for(lambda: target.events().count("+F5:S") >= 3, "the first Shift+F5s", 20)
        proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(proc, "after SIGTERM", 5)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        wait_for(lambda: not target.held(), "every key to be let go", 5)
        if len(target.events()) >= 400:
            raise Failure("every key went out")
        if target.events()[-1] != "-Shift_L":
            raise Failure(f"the last key event was {target.events()[-1]}, expected Shift let go")

    def ibus_text(self, layout, runs=3):
        """Through IBus, at ow0, Shift and AltGr in step with the keys and the
        Enter not lost: GNOME Shell passes each key on once IBus answered, and
        mutter 43 tells the window the modifiers of the keys that came since."""
        if layout != "us":
            self.gnome.set_layout(layout)
        keys, text = IBUS_TEXT[layout]
        problems = []
        for n in range(runs):
            entry = ZenityEntry(self.gnome, f"vrisk e2e ibus {layout} {n}")
            self.go(f"a{entry.title}", "ow0", "k" + keys + "~")
            status, printed = entry.result()
            if (status, printed) != (0, text + "\n"):
                problems.append(f"run {n + 1}: zenity ended with {status} and printed {printed!r}")
        if problems:
            raise Failure(f"expected {text!r}:\n  " + "\n  ".join(problems))

    def warm_up_reaches_nobody(self, runs=5):
        """A new session's warm-up sends nothing any window sees. A keyboard
        stays on the seat meanwhile, as on a desktop with one, so that a key
        sent at start would reach the window that has the focus then."""
        decoy = self.keylog("vrisk e2e focused at start")
        target = self.keylog("vrisk e2e typed into")
        with SeatKeyboard(self.gnome):
            for n in range(runs):
                self.gnome.focus(decoy.title)
                before = target.mark()
                self.go("a" + target.title, "ow0", "kx")
                self.expect_events(target, "+x -x", f"run {n + 1}: kx", since=before, timeout=5)
        self.expect_nothing_pressed(decoy)

    def killed(self):
        """vrisk killed (SIGKILL) with Shift and F5 down: mutter ends its
        session and lets go of its keys; the next run types no capital."""
        target = self.keylog("vrisk e2e killed")
        proc = self.start_vrisk("go", "avrisk e2e killed", "ow300", "k{SHIFT DOWN}{F5 DOWN}{F6 50}")
        wait_for(lambda: {"50", "71"} <= target.held(), "Shift and F5 down at the target", 20)
        proc.kill()
        proc.wait(timeout=5)
        wait_for(lambda: not target.held(), "mutter to let go of the killed session's keys", 5)
        seen = target.mark()
        self.go(f"a{target.title}", "ka")
        wait_for(lambda: target.text(seen), "the letter of the next run", 10)
        if target.text(seen) != "a":
            raise Failure(f"the next run typed {target.text(seen)!r}, expected 'a'")

    def run_under(self, item):
        """vrisk go ob- with `item` against a key log of its own, once it is at
        work: the first keys came, or the z wait activated the target (a decoy
        had the focus before)."""
        target = self.keylog(f"vrisk e2e stall {item}")
        decoy = self.keylog(f"vrisk e2e stall decoy {item}")
        self.gnome.focus(decoy.title)
        focus_ins = lambda: sum(1 for k, _ in target.records() if k == "focus in")  # noqa: E731
        focused = focus_ins()
        proc = self.start_vrisk("go", "ob-", f"a{target.title}", item)
        if item.startswith("k"):
            wait_for(lambda: len(target.events()) >= 6, f"{item}: the first keys at the target", 20)
        else:
            wait_for(lambda: focus_ins() > focused, f"{item}: the wait to activate the target", 20)
        return target, proc

    def desktop_stalls(self, which):
        """GNOME Shell or its session bus stopped (SIGSTOP, SIGCONT after)
        during k+{F5 200} (Shift held) and z10: vrisk ends with a failure that says so
        within STALL_BOUND; once it goes on the key log believes nothing
        held, and nothing of vrisk's runs."""
        pid = self.gnome.proc.pid if which == "GNOME Shell" else session_bus_pid(self.gnome)
        for item in ("k+{F5 200}", "z10"):
            target, proc = self.run_under(item)
            with Stopped(pid):
                expect_failure_within(self, proc, STALL_BOUND, f"{which} stopped during {item}", SILENT)
            wait_for(lambda: not target.held(), f"{which}, {item}: every key let go once it went on", 5)
            nothing_of_vrisk_left(self.args.vrisk, f"{which}, {item}")

    def shell_dies(self):
        """GNOME Shell killed (SIGKILL) during k+{F5 200} (Shift held) and z10:
        vrisk ends with a failure that says so, and nothing of it runs on."""
        for n, item in enumerate(("k+{F5 200}", "z10")):
            if n > 0:
                self.stop_all()
                self.gnome.stop()
                self.gnome.start()
            _, proc = self.run_under(item)
            self.gnome.proc.kill()
            expect_failure_within(self, proc, STALL_BOUND, f"GNOME Shell killed during {item}", GONE)
            nothing_of_vrisk_left(self.args.vrisk, item)
        self.keylogs = []  # gone with their desktop
        self.baseline = set()

    def first_characters(self, runs=10):
        decoy = self.keylog("vrisk e2e decoy")
        target = self.keylog("vrisk e2e first")
        lost = []
        for n in range(runs):
            text = chr(ord("A") + n) + "bcdefghij"
            self.gnome.focus(decoy.title)
            before = target.mark()
            proc = self.start_vrisk("go", "a" + target.title, "ow0", "k" + text)
            status = self.wait_exit(proc, "by itself", 20)
            try:
                wait_for(lambda: len(target.text(before)) >= len(text), f"{text!r} at the target", 5)
            except Failure:
                pass
            if target.text(before) != text or status != 0:
                lost.append(f"run {n + 1}: got {target.text(before)!r} (status {status})")
        if lost:
            raise Failure(f"{len(lost)} of {runs} runs:\n  " + "\n  ".join(lost))
        self.expect_nothing_pressed(decoy)

    def extension_missing(self):
        target = self.keylog("vrisk e2e no extension")
        self.gnome.set_extension(False)
        try:
            problems = []
            for what, env in [("chosen by itself", {}), ("VRISK_BACKEND=gnome", {"VRISK_BACKEND": "gnome"})]:
                proc = self.start_vrisk("go", "ob-", "avrisk e2e no extension", "kab", env=env)
                status = self.wait_exit(proc, f"by itself ({what})", 15)
                said = self.stderr_of(proc)
                want = f"is not enabled: enable it with `gnome-extensions enable {UUID}`"
                if status != 9 or want not in said:
                    problems.append(f"{what}: status {status}, said {said.strip()[-300:]!r}; expected 9 and {want!r}")
            self.expect_nothing_pressed(target)
            if problems:
                raise Failure("\n  " + "\n  ".join(problems))
        finally:
            self.gnome.set_extension(True)

    def start_squatter(self, *flags):
        """Another program that takes the extension's name (tests/gnome's
        stand-in), once it holds it: the process, and its unique name."""
        proc = subprocess.Popen(["/usr/bin/python3", STAND_IN, "squatter", *flags], env=self.gnome.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([proc.stdout], [], [], 15)
        line = proc.stdout.readline().strip() if ready else ""
        if not line.startswith("ready "):
            stop_process(proc)
            raise Failure(f"the stand-in did not take {NAME} within 15 s (it said {line!r})")
        return proc, line[len("ready "):]

    def name_held(self):
        """Another program holds the extension's name when the extension
        starts: one that lets it go loses it at once; one that keeps it is
        named by vrisk, which refuses (exit 9, nothing typed), until it has
        gone and the extension has the name."""
        target = self.keylog("vrisk e2e name held")
        problems = []
        for flags, keeps in [(["--allow-replacement"], False), ([], True)]:
            what = "a program that keeps the name" if keeps else "a program that lets the name go"
            squatter = None
            try:
                self.gnome.set_extension(False)
                squatter, unique = self.start_squatter(*flags)
                self.gnome.settings("org.gnome.shell", "enabled-extensions", f"['{UUID}']")
                wait_for(lambda: self.gnome.extension_state() == 1, "GNOME Shell to enable the extension", 15)
                if keeps:
                    if self.gnome.owner(NAME) != unique:
                        problems.append(f"{what}: the name went to {self.gnome.owner(NAME)}, not kept by {unique}")
                    before = target.mark()
                    proc = self.start_vrisk("go", "ob-", f"a{target.title}", "kab")
                    status = self.wait_exit(proc, f"with {what}", 15)
                    said = self.stderr_of(proc)
                    want = f"is held by another program (process {squatter.pid}"
                    if status != 9 or want not in said or "not by GNOME Shell" not in said:
                        problems.append(f"{what}: status {status}, said {said.strip()[-300:]!r}; "
                                        f"expected 9 and {want!r}")
                    if target.events(before):
                        problems.append(f"{what}: the target received {' '.join(target.events(before))}")
                    stop_process(squatter)
                wait_for(self.gnome.shell_holds_name, f"GNOME Shell to hold {NAME} ({what})", 10)
                before = target.mark()
                self.go(f"a{target.title}", "kab")
                self.expect_events(target, "+a -a +b -b", f"kab once the shell holds the name ({what})",
                                   since=before)
            except Failure as failure:
                problems.append(f"{what}: {failure}")
            finally:
                stop_process(squatter)
        self.gnome.set_extension(True)
        wait_for(self.gnome.shell_holds_name, f"GNOME Shell to hold {NAME} again", 10)
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def strangers_refused(self):
        """The extension answers vrisk only: another program (gdbus) is
        refused, and so is a vrisk the user has not listed or listed in a
        file others can write: vrisk says so, exit 9, nothing typed."""
        target = self.keylog("vrisk e2e strangers")
        problems = []
        done = subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                               "--method", f"{NAME}.List"], env=self.gnome.env, capture_output=True, text=True,
                              timeout=15)
        if done.returncode == 0 or "AccessDenied" not in done.stderr or "is not vrisk" not in done.stderr:
            problems.append(f"gdbus: status {done.returncode}, said {(done.stdout + done.stderr).strip()[-300:]!r}; "
                            "expected AccessDenied")

        def others_can_write():
            self.gnome.allow([self.args.vrisk])
            os.chmod(self.gnome.allowed, 0o666)

        rows = [("not listed", lambda: self.gnome.allow([]), "which lists one program"),
                ("listed in a file others can write", others_can_write, "which is ignored: others than you can write")]
        try:
            for what, listing, state in rows:
                listing()
                proc = self.start_vrisk("go", "ob-", f"a{target.title}", "kab")
                status = self.wait_exit(proc, f"({what})", 15)
                said = self.stderr_of(proc)
                want = f"refused this program: {os.path.realpath(self.args.vrisk)} (process {proc.pid}) is not vrisk"
                if status != 9 or want not in said or state not in said:
                    problems.append(f"vrisk {what}: status {status}, said {said.strip()[-400:]!r}; "
                                    f"expected 9, {want!r} and {state!r}")
        finally:
            self.gnome.allow([self.args.vrisk])
        self.expect_nothing_pressed(target)
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def portal(self):
        """Keys through the remote-desktop portal: its dialog answered Share
        through AT-SPI, the text typed; answered Cancel, vrisk refuses. The
        portal here is version 1: no token to keep. The text is long and goes
        at ow0, so that events the portal took out of order would show."""
        text = "through the portal, every key in its place: 0123456789 Zy.X"
        entry = ZenityEntry(self.gnome, "vrisk e2e portal")
        env = {"VRISK_GNOME_KEYS": "portal", "VRISK_DEBUG": "1"}
        proc = self.start_vrisk("go", "ob-", f"a{entry.title}", "ow0", f"k{text}~", env=env)
        consent = self.consent("share")
        status = self.wait_exit(proc, "after the consent", 30)
        said = self.stderr_of(proc)
        if consent.returncode != 0 or status != 0:
            raise Failure(f"status {status}, the dialog: {consent.stdout.strip()!r}; vrisk said {said.strip()[-300:]!r}")
        if "the remote-desktop portal (version" not in said:
            raise Failure(f"VRISK_DEBUG does not tell the portal was used: {said.strip()[-300:]!r}")
        got = entry.result()
        if got != (0, text + "\n"):
            raise Failure(f"zenity ended with {got}, expected 0 and {text!r}")
        token = os.path.join(self.gnome.env["XDG_STATE_HOME"], "vrisk", "remote-desktop-portal.token")
        version = self.gnome.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.DBus.Properties", "Get",
                                  __import__("gi.repository.GLib", fromlist=["Variant"]).Variant(
                                      "(ss)", ("org.freedesktop.portal.RemoteDesktop", "version")), "v")[0]
        if version < 2 and os.path.exists(token):
            raise Failure(f"a token was kept at {token}, from a portal of version {version}, which gives none")
        # A portal of version 2 remembers the consent (GNOME 48's dialog
        # offers it, on at first): without the token the dialog comes again.
        if version >= 2 and os.path.exists(token):
            os.remove(token)
        # Cancel: no keys, the refusal said.
        target = self.keylog("vrisk e2e portal refused")
        proc = self.start_vrisk("go", "ob-", f"a{target.title}", "kab", env=env)
        consent = self.consent("cancel")
        status = self.wait_exit(proc, "after the refusal", 30)
        said = self.stderr_of(proc)
        if status != 9 or "the user said no" not in said:
            raise Failure(f"refused: status {status}, said {said.strip()[-300:]!r}; expected 9 and 'the user said no'")
        self.expect_nothing_pressed(target)
        self.portal_sessions_noted()

    def portal_sessions_noted(self):
        """The portal's back end keeps a session of mutter's of its own after
        a refusal or a dialog left unanswered: its, not vrisk's; noted, and
        not held against vrisk."""
        try:
            wait_for(lambda: not set(self.gnome.remote_sessions()) - self.baseline, "the portal's sessions to go", 5)
        except Failure:
            print(f"note: the portal left mutter's session(s) {sorted(set(self.gnome.remote_sessions()) - self.baseline)}",
                  flush=True)
            self.baseline = set(self.gnome.remote_sessions())

    def consent(self, answer, within=None):
        env = dict(self.gnome.env)
        env.pop("NO_AT_BRIDGE", None)
        extra = ["--within", str(within)] if within else []
        return subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "portal_consent.py"), answer, *extra],
                              env=env, capture_output=True, text=True, timeout=40)

    def plain_mutter(self):
        """Plain mutter has a remote desktop but no GNOME Shell: refused, and said why."""
        mutter = GnomeSession(os.path.join(self.args.work, "mutter"), program="mutter", extension=False)
        try:
            mutter.start()
            problems = []
            for what, env in [("chosen by itself", {}), ("VRISK_BACKEND=gnome", {"VRISK_BACKEND": "gnome"})]:
                proc = self.start_vrisk("go", "ob-", "ax", "kab", env=env, gnome=mutter)
                status = self.wait_exit(proc, f"by itself ({what})", 15)
                said = self.stderr_of(proc)
                want = "GNOME Shell is not on this session bus"
                if status != 9 or want not in said:
                    problems.append(f"{what}: status {status}, said {said.strip()[-300:]!r}; expected 9 and {want!r}")
            if problems:
                raise Failure("\n  " + "\n  ".join(problems))
        finally:
            mutter.stop()

    def backend_told(self):
        """The default: mutter's own session (no dialog, whatever portal is
        on the bus), through libei where it is offered."""
        target = self.keylog("vrisk e2e backend")
        proc = self.go("avrisk e2e backend", "kab", env={"VRISK_DEBUG": "1"})
        said = self.stderr_of(proc)
        why = eis_offered()
        wants = ["desktop back end gnome", "mutter's remote-desktop session", UUID,
                 "layout us" if why else "libei on mutter's remote-desktop session"]
        if why:
            wants.append("not libei:")
        for want in wants:
            if want not in said:
                raise Failure(f"VRISK_DEBUG=1 does not say {want!r}: {said.strip()[-300:]!r}")
        if CONSENT_NOTICE in said:
            raise Failure(f"the default run met a dialog: {said.strip()[-300:]!r}")
        self.expect_events(target, "+a -a +b -b", "kab")

    def per_key_calls(self, layout):
        """Where libei is there, the per-key D-Bus calls still type
        (VRISK_LIBEI=0): the path of the desktops without EIS."""
        why = eis_offered()
        if why:
            raise Skip(f"{why}: the default path is these calls, the other cases run them")
        if layout != "us":
            self.gnome.set_layout(layout)
        keys, text = ZENITY_TEXT[layout]
        entry = ZenityEntry(self.gnome, f"vrisk e2e per-key {layout}")
        proc = self.go(f"a{entry.title}", "ow0", "k" + keys + "~", env={"VRISK_LIBEI": "0", "VRISK_DEBUG": "1"})
        said = self.stderr_of(proc)
        if "not libei: VRISK_LIBEI=0" not in said or "libei on" in said:
            raise Failure(f"VRISK_DEBUG does not tell the per-key calls: {said.strip()[-300:]!r}")
        status, printed = entry.result()
        if (status, printed) != (0, text + "\n"):
            raise Failure(f"zenity ended with {status} and printed {printed!r}, expected 0 and {text!r}")

    def token_path(self):
        return os.path.join(self.gnome.env["XDG_STATE_HOME"], "vrisk", TOKEN_NAME)

    def portal_version(self):
        from gi.repository import GLib
        return self.gnome.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", ("org.freedesktop.portal.RemoteDesktop", "version")), "v")[0]

    def portal_remembered(self):
        """The portal of version 2 through libei: vrisk says at once that a
        dialog waits and what to answer; answered Share, it types and keeps
        the token (0600, the user's); the next run asks nothing and types."""
        why = eis_offered()
        if why:
            raise Skip(why)
        if self.portal_version() < 2:
            raise Skip("the remote-desktop portal here is version 1: it remembers nothing")
        token = self.token_path()
        if os.path.exists(token):
            os.remove(token)
        env = {"VRISK_GNOME_KEYS": "portal", "VRISK_DEBUG": "1"}
        text = "Remembered: Zy 1+2 @ the portal's EIS"
        entry = ZenityEntry(self.gnome, "vrisk e2e portal asks")
        proc = self.start_vrisk("go", "ob-", f"a{entry.title}", "ow0", "k" + text.replace("+", "{+}").replace(
            "@", "{@}") + "~", env=env)
        wait_for(lambda: CONSENT_NOTICE in self.stderr_of(proc), "vrisk to say on standard error that a dialog "
                 "waits, before anyone answered it", 20)
        notice = self.stderr_of(proc)
        for want in ("Share", "remembered", "at most 60 s"):
            if want not in notice:
                raise Failure(f"the notice does not say {want!r}: {notice.strip()[-300:]!r}")
        consent = self.consent("share")
        status = self.wait_exit(proc, "after the consent", 30)
        said = self.stderr_of(proc)
        if consent.returncode != 0 or status != 0:
            raise Failure(f"status {status}, the dialog: {consent.stdout.strip()!r}; vrisk said {said.strip()[-300:]!r}")
        if "libei on the remote-desktop portal (version" not in said:
            raise Failure(f"VRISK_DEBUG does not tell libei on the portal: {said.strip()[-300:]!r}")
        got = entry.result()
        if got != (0, text + "\n"):
            raise Failure(f"zenity ended with {got}, expected 0 and {text!r}")
        if not os.path.exists(token):
            raise Failure(f"no token kept at {token}")
        info = os.stat(token)
        if info.st_mode & 0o777 != 0o600 or info.st_uid != os.getuid():
            raise Failure(f"the token {token} has mode {info.st_mode & 0o777:o}, owner {info.st_uid}; "
                          f"expected 600 and {os.getuid()}")
        # The next run: no dialog, no notice, the token taken.
        target = self.keylog("vrisk e2e portal remembers")
        proc = self.go(f"a{target.title}", "kab", env=env, timeout=20)
        said = self.stderr_of(proc)
        if CONSENT_NOTICE in said or "consent remembered" not in said:
            raise Failure(f"the run with the token: {said.strip()[-300:]!r}")
        self.expect_events(target, "+a -a +b -b", "kab with the token")

    def consent_unanswered(self):
        """Nobody answers the portal's dialog: vrisk said so at once, gives
        up after the bound (VRISK_CONSENT_SECONDS) with a clear error, and
        types nothing."""
        token = self.token_path()
        if os.path.exists(token):
            os.remove(token)
        target = self.keylog("vrisk e2e nobody answers")
        started = time.monotonic()
        proc = self.start_vrisk("go", "ob-", f"a{target.title}", "kab",
                                env={"VRISK_GNOME_KEYS": "portal", "VRISK_CONSENT_SECONDS": "3"})
        try:
            status = self.wait_exit(proc, "after nobody answered for 3 s", 20)
            took = time.monotonic() - started
            said = self.stderr_of(proc)
            want = "no answer within 3000 ms"
            if status != 9 or CONSENT_NOTICE not in said or want not in said:
                raise Failure(f"status {status}, said {said.strip()[-300:]!r}; expected 9, the notice and {want!r}")
            if took < 3:
                raise Failure(f"vrisk gave up after {took:.1f} s, before the 3 s it was given")
            self.expect_nothing_pressed(target)
        finally:
            # The dialog may outlive the request that showed it.
            self.consent("cancel", within=3)
            self.portal_sessions_noted()


class SeatKeyboard:
    """A keyboard on the seat for as long as it is open: a remote-desktop
    session of the tests' own whose keyboard mutter makes at its first key
    (one the kernel assigns to nothing, which mutter drops)."""

    def __init__(self, gnome):
        self.gnome = gnome
        self.session = None

    def __enter__(self):
        from gi.repository import GLib
        service = "org.gnome.Mutter.RemoteDesktop"
        self.session = self.gnome.call(service, "/org/gnome/Mutter/RemoteDesktop", service, "CreateSession",
                                       reply="o")[0]
        self.gnome.call(service, self.session, service + ".Session", "Start")
        for down in (True, False):
            self.gnome.call(service, self.session, service + ".Session", "NotifyKeyboardKeycode",
                            GLib.Variant("(ub)", (0x2f8, down)))
        return self

    def __exit__(self, *_):
        service = "org.gnome.Mutter.RemoteDesktop"
        self.gnome.call(service, self.session, service + ".Session", "Stop")


def ibus_running(gnome):
    """Whether the session's GNOME Shell has started its IBus (ibus-daemon,
    a child of the shell, with the session's runtime directory)."""
    runtime = f"XDG_RUNTIME_DIR={gnome.env['XDG_RUNTIME_DIR']}".encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if not f.read().startswith(b"ibus-daemon\0"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if runtime in f.read().split(b"\0"):
                    return True
        except OSError:
            continue
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--only")
    parser.add_argument("--repeat", type=int, default=1, help="run every case this many times")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    os.makedirs(args.work, exist_ok=True)
    # Ended on every way out, a stop from outside too.
    gnome = GnomeSession(args.work, programs=[args.vrisk])
    suite = Suite(args, gnome)
    try:
        gnome.start()
        wait_for(lambda: ibus_running(gnome), "GNOME Shell to start IBus (ibus-daemon; the package ibus)", 30)
        print(f"== headless {gnome.version}, extension {UUID} enabled, IBus running", flush=True)
        suite.case("VRISK_DEBUG tells the GNOME back end, mutter's session (libei where offered), no dialog, "
                   "the extension", suite.backend_told)
        for layout in ["us", "de"]:
            suite.case(f"{layout}: key strings arrive as keysyms and modifiers in a GTK window "
                       "(a character the layout lacks: a SendKeys box)", lambda layout=layout: suite.key_table(layout))
            suite.case(f"{layout}: a GTK 3 entry (zenity) prints the text typed into it",
                       lambda layout=layout: suite.zenity(layout))
            suite.case(f"{layout}: through IBus at ow0, Shift and AltGr in step and the Enter kept (zenity, 3 runs)",
                       lambda layout=layout: suite.ibus_text(layout))
        suite.case(f"us: {NOT_ON_US} are on no key: one SendKeys box each, exit 1, the rest typed",
                   suite.not_on_layout)
        suite.case(f"us: text: t{SPECIALS} arrives in the key log as it is", suite.text_item)
        suite.case(f"us: text: ocde: a German guest reading hardware codes gets {CONSOLE_TEXT!r}; without oc it "
                   "does not", suite.console_mode)
        suite.case("default example: Control+S, Alt+F4 closes the Zindle 3.20 window, z4 ends early, exit 0",
                   suite.default_example)
        suite.case("a?x kabc with no such window: exit 3, nothing typed", suite.no_such_window)
        suite.case("another window activated during k{TAB 50}: no key after the press on its way reaches it, exit 6",
                   suite.focus_moved)
        suite.case("two windows of one title from two programs: ou+ refuses (exit 4, nothing sent), mx, mi, mr "
                   "and mp pick one", suite.exactly_that_window)
        suite.case("vrisk list --json parses and agrees with the shell's list", suite.list_matches_the_shell)
        suite.case("the focus on the target's dialog: the keys go on, exit 0", suite.own_dialog)
        suite.case("the focus guard: another program's window transient for the target (xdg-foreign) gets no "
                   "key after the press on its way, exit 6", suite.foreign_dialog)
        suite.case("SIGTERM during k+{F5 200}: exit 8, nothing held, the session stopped", suite.stop_signal)
        suite.case("vrisk killed with Shift and F5 down: mutter lets go of them, the next run types no capital",
                   suite.killed)
        suite.case("the first characters arrive: 10 runs of 10, the focus elsewhere first, nothing there",
                   suite.first_characters)
        suite.case("the warm-up reaches nobody: a key log focused at start, a keyboard on the seat, receives nothing",
                   suite.warm_up_reaches_nobody)
        suite.case("the extension disabled: a clear error naming gnome-extensions enable, exit 9",
                   suite.extension_missing)
        for layout in ["us", "de"]:
            suite.case(f"{layout}: the per-key D-Bus calls where libei is there too (VRISK_LIBEI=0), zenity",
                       lambda layout=layout: suite.per_key_calls(layout))
        suite.case("another program holds the extension's name: vrisk names it and refuses until the shell has it",
                   suite.name_held)
        suite.case("the extension answers vrisk only: gdbus and an unlisted vrisk are refused, saying so, exit 9",
                   suite.strangers_refused)
        suite.case("the portal: its dialog answered Share types, Cancel refuses with exit 9", suite.portal)
        suite.case("the portal through libei: the dialog told at once, Share types, the token kept (0600); "
                   "the next run asks nothing", suite.portal_remembered)
        suite.case("the portal's dialog unanswered: told at once, given up after VRISK_CONSENT_SECONDS, exit 9",
                   suite.consent_unanswered)
        suite.case("plain mutter (no GNOME Shell): refused, saying so", suite.plain_mutter)
        for which in ("GNOME Shell", "GNOME's session bus"):
            suite.case(f"{which} stopped during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, "
                       "saying why, nothing held once it goes on", lambda which=which: suite.desktop_stalls(which))
        # Last: it ends the desktop.
        suite.case(f"GNOME Shell killed during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, "
                   "saying why", suite.shell_dies)
    finally:
        if gnome.alive():
            suite.stop_all()
        gnome.stop()
    return suite.cases.summary()


if __name__ == "__main__":
    sys.exit(main())
