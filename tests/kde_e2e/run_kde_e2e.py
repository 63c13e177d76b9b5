#!/usr/bin/python3
"""End-to-end tests of vrisk on KDE Plasma's compositor: a virtual KWin
(kwin_wayland --virtual, in a D-Bus session of its own), GTK 3 targets
natively on Wayland (zenity's entry, the tests' own key log), on the US and
German layouts; the choice of back end under KWin and under a weston.

vrisk types through KWin's fake input, which KWin gives only to a program
whose .desktop file names its absolute path: the session's data directory
holds one naming the program under test (and the installed package's own is
used where the package is installed here for the purpose). Every wait polls
a condition with a deadline and says what it awaited; after every case no
vrisk runs, no key log believes a key or modifier is held, KWin has no
script loaded that it did not have at the start, and no script file of
vrisk's is left. Prints one line per case; the last line is
"kde-e2e: N passed, M failed, K skipped".

  run_kde_e2e.py --vrisk dist/linux/vrisk --keylog build-kde-test/tests/kde/gtk_keylog --work DIR
                 [--deb dist/linux/vrisk_..._amd64.deb] [--only TEXT]
"""

import argparse
import glob
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland_e2e"))
import harness  # noqa: E402
from harness import Cases, Failure, Skip, libei_present, run, stop_process, wait_for  # noqa: E402
from guest_layout import BANG, german_text  # noqa: E402
from key_logs import GtkKeylog  # noqa: E402
from kwin_session import KWinSession  # noqa: E402
from run_wayland_e2e import ASCII, ASCII_KEYS, CONSOLE_TEXT, KEY_ROWS, NO_KEY  # noqa: E402
from run_linux_e2e import KEEPER_LINE, keepers_of, process_gone  # noqa: E402
from stalls import GONE, SILENT, Stopped, expect_failure_within, nothing_of_vrisk_left, session_bus_pid  # noqa: E402
from targets import ZenityEntry  # noqa: E402
from wayland_session import WestonSession  # noqa: E402

# A character on no key of KWin's layout cannot be typed: it is one the
# layout lacks, a "SendKeys" box (ob-: a line of the log, on standard error).
BOX = "Invalid Key Name in SendKeys"

# What VRISK_DEBUG says when KWin tells vrisk of the focus's changes.
WINDOW_MANAGEMENT = "changes of the focus from KWin's window management"


def stopped_at_once(window, in_flight):
    """Whether the window KWin activated while vrisk typed received at most
    `in_flight` key presses (releases are always sent). A press vrisk had
    sent before KWin made the change, and that KWin handled after it, goes
    to the new window: no look before a key goes can stop that one, and at
    ow0 one is on its way much of the time. The look before the next press
    must stop it."""
    return len(window.pressed()) <= in_flight

# The Wayland suite's rows (the keys of the layout's own; AltGr's characters
# with AltGr), with what differs on KWin: € is on no US key. Each row:
# keys, events, text (None: not compared), exit status.
KDE_ROWS = {
    "us": {"{@}€[]|": ("+Shift_L +at:S -at:S -Shift_L +bracketleft -bracketleft +bracketright -bracketright "
                       "+Shift_L +bar:S -bar:S -Shift_L", "@[]|", 1)},
    # German's ^ is a dead key: no key types it as itself, and a character
    # in braces that nothing can type sends nothing, with no box.
    "de": {"{+}{%}{^}{(}{)}": ("+plus -plus +Shift_L +percent:S -percent:S -Shift_L "
                               "+Shift_L +parenleft:S -parenleft:S -Shift_L +Shift_L +parenright:S -parenright:S "
                               "-Shift_L", "+%()", 0)},
}


def rows(layout):
    out = []
    for keys, events, text, german in KEY_ROWS:
        if layout == "de" and german:
            events = german
        out.append((keys, *KDE_ROWS[layout].get(keys, (events, text, 0))))
    return out


TEXTS = {
    # keys, the text the key log gets, exit status
    "us": [("Hello, World!", "Hello, World!", 0), (ASCII_KEYS, ASCII, 0),
           (NO_KEY, "", 1), ("Grüße, café — 5 €", "Gre, caf  5 ", 1)],
    # German's ^ and ` are dead keys: no key types them as themselves. Its
    # AltGr has € (E), Ω (Shift+Q) and — (Shift+minus).
    "de": [("Hello, World!", "Hello, World!", 0), (ASCII_KEYS, ASCII.replace("^", "").replace("`", ""), 1),
           (NO_KEY, "€Ω", 1), ("Grüße, café — 5 €", "Grüße, caf — 5 €", 1),
           ("zyäöüß+(zy)ÄÖÜ", "zyäöüßZYÄÖÜ", 0)],
}
ALTGR_DE = ("{@}€{{}{}}[]\\{~}|µ²³", "@€{}[]\\~|µ²³")
# How long vrisk may take to end once KWin or its bus stops answering: the
# first call or round trip that goes unanswered waits 2 s, the way out
# (letting go of keys, unloading the scripts, closing the bus) at most 2 s
# more; with room for a loaded machine.
STALL_BOUND = 6.0
# How long k+{F5 30}'s 61 events and their pauses may take on a loaded machine.
KEYS_WITHOUT_THE_BUS_S = 30.0
PACKAGE_CASE = "the installed package: /usr/bin/vrisk with /usr/share/applications/vrisk.desktop"
ZENITY_TEXT = ("Hello, World! 1{+}2=3 {(}ok{)} {~}/x", "Hello, World! 1+2=3 (ok) ~/x")
# A t item's text: the key language's own characters, each typed as itself.
SPECIALS = '1+1=2 {ok} (~^%@$) "q" <a|b> #&*_'


# Long key strings, killed with SIGKILL at random moments: what each holds
# down all along (a prefix's Shift or Control, keys held with DOWN). KWin's
# keymap is its own: no key is bound for a character.
KILLED_STRINGS = [
    ("Shift held by a prefix", "k+{a 300}"),
    ("Control held for a group", "k^(x{F5 300})"),
    ("keys held with DOWN", "k{LWIN DOWN}{RCTRL DOWN}{F5 300}"),
]


def kwin_major(kwin):
    """KWin's major version, from its own words ("kwin 6.3.6"); 0 unknown."""
    found = re.search(r"(\d+)\.\d+", kwin.version or "")
    return int(found.group(1)) if found else 0


class Suite:
    def __init__(self, args, kwin, cases):
        self.args = args
        self.kwin = kwin
        self.cases = cases  # one count for every session's cases
        self.started = []
        self.keylogs = []
        self.serial = 0
        self.baseline_scripts = []

    # ------------------------------------------------------------ running cases

    def case(self, name, fn):
        def run():
            if not self.kwin.alive():
                raise Failure(f"KWin is gone: {self.kwin.log_tail()}")
            fn()
        self.cases.run(name, run, after=self.after_case, cleanup=self.stop_all)

    def after_case(self):
        """No vrisk left running, no key held at a key log, no script of
        vrisk's left in KWin and no file of one on the disk."""
        left = [p for p in self.started if p.poll() is None]
        if left:
            return f"{len(left)} vrisk process(es) still running after the case"
        for log in self.keylogs:
            try:
                wait_for(lambda: log.held() == (set(), 0), f'"{log.title}" to have every key let go', 3)
            except Failure as failure:
                keys, mods = log.held()
                return f"{failure}: keys {sorted(keys)} down, modifiers {mods:#x}"
        return self.nothing_left()

    def nothing_left(self):
        if not self.kwin.alive():
            return None
        try:
            loaded = self.kwin.loaded_script_objects()
        except Failure as failure:
            return str(failure)
        if loaded != self.baseline_scripts:
            return f"KWin has scripts loaded at {loaded}, {self.baseline_scripts} before the case"
        files = glob.glob(os.path.join(self.kwin.runtime, "vrisk-kwin-*"))
        if files:
            return f"vrisk's script files are left: {files}"
        return None

    def stop_all(self):
        for proc in reversed(self.started):
            stop_process(proc)
        self.started = []
        self.keylogs = []
        self.kwin.stop_programs()
        if self.kwin.alive():
            self.kwin.unload_inert()

    # ------------------------------------------------------------ targets

    def keylog(self, title, dialog=None, second=None, options=()):
        self.serial += 1
        log = GtkKeylog(self.kwin, self.args.keylog, title, os.path.join(self.args.work, f"keylog{self.serial}.log"),
                        dialog=dialog, second=second, options=options)
        self.keylogs.append(log)
        return log

    # ------------------------------------------------------------ running vrisk

    def start_vrisk(self, *items, env=None, program=None, kwin_env=True):
        self.serial += 1
        err_path = os.path.join(self.args.work, f"vrisk{self.serial}.stderr")
        full_env = dict(self.kwin.env) if kwin_env else {}
        full_env.update(env or {})
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([program or self.args.vrisk, *items], stdout=subprocess.DEVNULL, stderr=err,
                                    env=full_env)
        proc.items = items
        proc.err_path = err_path
        self.started.append(proc)
        return proc

    @staticmethod
    def stderr_of(proc):
        with open(proc.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def go(self, *items, expect=0, timeout=30, env=None, program=None, kwin_env=True):
        """Runs `vrisk go ob- ITEMS` to its end and checks its status: with
        boxes off, what a box would say goes to standard error."""
        proc = self.start_vrisk("go", "ob-", *items, env=env, program=program, kwin_env=kwin_env)
        status = self.wait_exit(proc, "by itself", timeout)
        if status != expect:
            said = self.stderr_of(proc).strip()
            raise Failure(f"vrisk go ob- {' '.join(items)}: exit status {status}, expected {expect}"
                          + (f"; it said {said[-300:]!r}" if said else ""))
        return proc

    def wait_exit(self, proc, what, timeout):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop_process(proc)
            raise Failure(f"vrisk {' '.join(proc.items)} did not end {what} within {timeout} s "
                          f"({self.stderr_of(proc).strip()[-200:]!r})")

    expect_nothing_pressed = staticmethod(harness.expect_nothing_pressed)

    @staticmethod
    def expect_events(target, want, what, since=0, timeout=10):
        harness.expect_events(lambda: target.events(since), want, what, timeout)

    # ------------------------------------------------------------ the desktop itself

    def desktop(self):
        """What every case stands on: KWin lists a new GTK window with its
        process, activates one on request, and zenity runs on it."""
        first = self.keylog("vrisk e2e desktop one")
        second = self.keylog("vrisk e2e desktop two")
        self.kwin.activate(first.title)
        wait_for(lambda: first.focus_ins(), f'"{first.title}" to get the keyboard focus', 10)
        self.kwin.activate(second.title)
        ZenityEntry(self.kwin, "vrisk e2e desktop zenity")
        layout = self.kwin.layout
        proc = self.go(f"a{second.title}", "kx", env={"VRISK_DEBUG": "1"})
        said = self.stderr_of(proc)
        want = {"us": "English (US)", "de": "German"}[layout]
        if f"layout {want} from KWin's keymap" not in said:
            raise Failure(f"vrisk does not say it types with KWin's {want} layout: {said.strip()[-300:]!r}")
        if WINDOW_MANAGEMENT not in said:
            raise Failure(f"vrisk does not say it reads the focus from KWin's window management: "
                          f"{said.strip()[-300:]!r}")

    # ------------------------------------------------------------ cases: what arrives

    def key_table(self):
        target = self.keylog(f"vrisk e2e keys {self.kwin.layout}")
        problems = []
        for keys, events, text, status in rows(self.kwin.layout):
            want = events.split()
            seen = target.mark()
            try:
                self.go(f"a{target.title}", "ow0", "k" + keys, expect=status)
                wait_for(lambda: len(target.events(seen)) >= len(want), f"the key events of k{keys}", 5)
            except Failure as failure:
                problems.append(f"k{keys}: {failure}")
            got = target.events(seen)
            if got != want:
                problems.append(f"k{keys}: received {' '.join(got) or 'nothing'}, expected {' '.join(want)}")
            elif text is not None and target.text(seen) != text:
                problems.append(f"k{keys}: text {target.text(seen)!r}, expected {text!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def texts(self):
        """Texts into the key log: what KWin's layout has arrives, each
        character it lacks is a box (status 1) and is left out."""
        log = self.keylog(f"vrisk e2e text {self.kwin.layout}")
        problems = []
        for keys, want, status in TEXTS[self.kwin.layout]:
            seen = log.mark()
            try:
                proc = self.go(f"a{log.title}", "ow0", "k" + keys, expect=status)
                wait_for(lambda: log.text(seen) == want, f"the text {want!r}", 5)
                if status == 1 and BOX not in self.stderr_of(proc):
                    problems.append(f"k{keys}: no {BOX!r} on standard error: {self.stderr_of(proc)[-200:]!r}")
            except Failure as failure:
                problems.append(f"k{keys}: {failure}; got {log.text(seen)!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def altgr(self):
        """German's AltGr characters are typed on their own keys with AltGr."""
        log = self.keylog("vrisk e2e altgr")
        self.go(f"a{log.title}", "ow0", "k" + ALTGR_DE[0])
        wait_for(lambda: len(log.text()) >= len(ALTGR_DE[1]), f"the text {ALTGR_DE[1]!r}", 5)
        problems = []
        if log.text() != ALTGR_DE[1]:
            problems.append(f"text {log.text()!r}, expected {ALTGR_DE[1]!r}")
        if log.pressed().count("+ISO_Level3_Shift") != len(ALTGR_DE[1]):
            problems.append(f"events {' '.join(log.events())}: expected AltGr pressed once for each character")
        if problems:
            raise Failure("; ".join(problems))

    def second_layout(self):
        """Two layouts, the second in use (as KWin's layout switch leaves
        it): vrisk types with that one, AltGr's characters too."""
        said = self.kwin.dbus("/Layouts", "org.kde.KeyboardLayouts.setLayout", "uint32:1", dest="org.kde.keyboard")
        if not said.endswith("true"):
            raise Failure(f"KWin would not switch to its second layout: {said!r}")
        log = self.keylog("vrisk e2e second layout")
        proc = self.go(f"a{log.title}", "ow0", "kzyä{@}€", env={"VRISK_DEBUG": "1"})
        wait_for(lambda: len(log.text()) >= 5, "the text 'zyä@€'", 5)
        if log.text() != "zyä@€":
            raise Failure(f"text {log.text()!r}, expected 'zyä@€'; vrisk said {self.stderr_of(proc).strip()[-200:]!r}")
        if log.pressed().count("+ISO_Level3_Shift") != 2:
            raise Failure(f"events {' '.join(log.events())}: expected AltGr for @ and €")

    def zenity(self):
        entry = ZenityEntry(self.kwin, "vrisk e2e zenity")
        self.go(f"a{entry.title}", "ow0", "k" + ZENITY_TEXT[0] + "~")
        status, printed = entry.result()
        if (status, printed) != (0, ZENITY_TEXT[1] + "\n"):
            raise Failure(f"zenity ended with {status} and printed {printed!r}, expected 0 and {ZENITY_TEXT[1]!r}")

    def text_item(self):
        """A t item types every character as itself, the key language's too."""
        log = self.keylog("vrisk e2e t item")
        self.go(f"a{log.title}", "ow0", "t" + SPECIALS)
        wait_for(lambda: log.text() == SPECIALS, f"the text {SPECIALS!r}", 10)

    def console_mode(self):
        """KWin's layout US: with ocde a German guest that reads the key log's
        evdev codes alone gets the text exactly; without console mode (ü
        and ß on no US key: a box each) it gets another text."""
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

    # ------------------------------------------------------------ cases: runs

    def default_example(self):
        target = self.keylog("Untitled - Zindle 3.20")
        proc = self.start_vrisk("go", "aZindle 3.20", "k$S@{F4}", "z4")
        wait_for(lambda: target.proc.poll() is not None, "Alt+F4 (KWin's shortcut) to close the Zindle 3.20 window",
                 20)
        closed_at = time.monotonic()
        # KWin takes Alt+F4 for itself: the window sees Alt go down, not F4.
        want = "+Control_L +s:C -s:C -Control_L +Alt_L".split()
        if target.pressed() and target.events()[:5] != want:
            raise Failure(f"the target received {' '.join(target.events())}, expected {' '.join(want)}")
        status = self.wait_exit(proc, "after the target closed", 10)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0 ({self.stderr_of(proc).strip()[-200:]!r})")
        if time.monotonic() - closed_at >= 3.0:
            raise Failure(f"z4 did not end early: vrisk ended {time.monotonic() - closed_at:.1f} s after the "
                          "target closed")
        self.keylogs.remove(target)  # it closed: it holds nothing

    def no_such_window(self):
        bystander = self.keylog("vrisk e2e bystander")
        proc = self.start_vrisk("go", "a?no such window 7f3a", "kabc")
        # A box would wait for its OK: ending by itself means there was none.
        status = self.wait_exit(proc, "by itself", 20)
        if status != 3:
            raise Failure(f"vrisk exit status {status}, expected 3")
        self.expect_nothing_pressed(bystander)

    def focus_moved(self):
        """Another window activated mid-string: at the default pause and at
        ow0, with the focus's changes told by KWin's window management and
        (a program whose .desktop file does not ask for it) with the focus
        asked of KWin's script before every key."""
        cases = [("ow100", self.args.vrisk, ["k{TAB 50}"], 100, 0, WINDOW_MANAGEMENT),
                 ("ow0", self.args.vrisk, ["ow0", "k{F5 20000}"], 40000, 1, WINDOW_MANAGEMENT),
                 ("ow0, no window management", self.args.script_only, ["ow0", "k{F5 20000}"], 40000, 1,
                  "the focus asked of KWin's script before every key")]
        problems = []
        for n, (what, program, items, events, in_flight, says) in enumerate(cases):
            bystander = self.keylog(f"vrisk e2e elsewhere {n}")
            target = self.keylog(f"vrisk e2e typed into {n}")
            proc = self.start_vrisk("go", "a?" + target.title, *items, program=program, env={"VRISK_DEBUG": "1"})
            wait_for(lambda: len(target.events()) >= 6, f"{what}: the first keys at the target", 20)
            self.kwin.activate(bystander.title)
            status = self.wait_exit(proc, f"{what}: after another window was activated", 30)
            said = self.stderr_of(proc)
            if status != 6:
                problems.append(f"{what}: vrisk exit status {status}, expected 6 (the focus was taken away)")
            if len(target.events()) >= events:
                problems.append(f"{what}: all {events} key events went out")
            if not stopped_at_once(bystander, in_flight):
                problems.append(f"{what}: the other window received {' '.join(bystander.events())}")
            if says not in said:
                problems.append(f"{what}: vrisk does not say it took {says!r}: {said.strip()[-300:]!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def focus_moved_at_a_key(self):
        """KWin activates another window as soon as it can after it took F6
        (a shortcut of a script of the test's, which KWin runs a moment
        later): at ow0 the keys stop at once."""
        bystander = self.keylog("vrisk e2e switched to")
        target = self.keylog("vrisk e2e switching")
        _, script = self.kwin.run_script(f"""
registerShortcut("vrisk-e2e-switch", "vrisk e2e: activate another window", "F6", function () {{
    var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
    for (var i = 0; i < list.length; ++i)
        if (String(list[i].caption) === {json.dumps(bystander.title)}) {{
            if (workspace.windowList) workspace.activeWindow = list[i];
            else workspace.activeClient = list[i];
        }}
}});
""", keep=True)
        try:
            self.kwin.activate(target.title)
            proc = self.go("a" + target.title, "ow0", "k{F5 20}{F6}{F5 20000}", expect=6, timeout=60)
            self.kwin.wait_active(bystander.title)
        finally:
            self.kwin.dbus("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{script}")
        said = self.stderr_of(proc)
        if "lost the focus" not in said:
            raise Failure(f"vrisk does not say the target lost the focus: {said.strip()[-300:]!r}")
        if not stopped_at_once(bystander, 1):
            raise Failure(f'"{bystander.title}" received {" ".join(bystander.events())}')
        presses = target.events().count("+F5")
        if presses < 20 or presses >= 20020:
            raise Failure(f"the target received {presses} F5 presses; expected the first 20 and not all 20020")

    def alt_f4_guard(self):
        bystander = self.keylog("vrisk e2e behind")
        target = self.keylog("vrisk e2e closing")
        self.go("a?vrisk e2e closing", "k%{F4}abc", expect=6, timeout=20)
        wait_for(lambda: target.proc.poll() is not None, "Alt+F4 to close the target", 10)
        self.keylogs.remove(target)
        self.expect_nothing_pressed(bystander)
        if "+a" in target.events():
            raise Failure(f"the target received {' '.join(target.events())} after Alt+F4")

    def own_program_keeps_keys(self):
        """The focus moving to the target's dialog, or to another window of
        the same process, is no stop."""
        bystander = self.keylog("vrisk e2e not ours")
        for option, other in [("dialog", "vrisk e2e its dialog"), ("second", "vrisk e2e its second")]:
            title = f"vrisk e2e owner {option}"
            target = self.keylog(title, **{option: other})
            proc = self.start_vrisk("go", "a" + title, "ow20", "k{F5 20}")
            wait_for(lambda: len(target.events()) >= 4, f"the first F5s at {title}", 20)
            self.kwin.activate(other)
            status = self.wait_exit(proc, f"after {other} was activated", 20)
            if status != 0:
                raise Failure(f"{option}: vrisk exit status {status}, expected 0: the focus stayed in the "
                              f"target's program ({self.stderr_of(proc).strip()[-200:]!r})")
            if len(target.events()) != 40:
                raise Failure(f"{option}: {len(target.events())} of 40 key events arrived in the target's program")
        self.expect_nothing_pressed(bystander)

    def foreign_dialog(self):
        """Another program's window that names the target its parent
        (xdg-foreign; KWin makes it transient for the target) is no window
        of the target's: activated, it stops the keys, and gets none but the
        press already on its way."""
        target = self.keylog("vrisk e2e exported", options=("--export",))
        handle = next(f["handle"] for k, f in target.records() if k == "exported")
        foreign = self.keylog("vrisk e2e foreign dialog", options=("--parent-handle", handle))
        wait_for(lambda: any(w["parent"] == target.title for w in self.kwin.find(foreign.title)),
                 "KWin to make the other program's window transient for the target", 10)
        proc = self.start_vrisk("go", "a?vrisk e2e exported", "ow20", "k{F5 20}")
        wait_for(lambda: len(target.events()) >= 4, "the first F5s at the target", 20)
        self.kwin.activate(foreign.title)
        status = self.wait_exit(proc, "after another program's dialog of the target was activated", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6: the dialog is another program's")
        if not stopped_at_once(foreign, 1):
            raise Failure(f'"{foreign.title}" received {" ".join(foreign.events())}; no more than the press on its '
                          "way may arrive there")

    def run_under(self, item, env=None):
        """vrisk go ob- with `item` against a key log of its own, once it is at
        work: the first keys came, or the z wait activated the target (a decoy
        was active before)."""
        target = self.keylog(f"vrisk e2e stall {item}")
        decoy = self.keylog(f"vrisk e2e stall decoy {item}")
        self.kwin.activate(decoy.title)
        focused = len(target.focus_ins())
        proc = self.start_vrisk("go", "ob-", f"a{target.title}", item, env=env)
        if item.startswith("k"):
            wait_for(lambda: len(target.events()) >= 6, f"{item}: the first keys at the target", 20)
        else:
            wait_for(lambda: len(target.focus_ins()) > focused, f"{item}: the wait to activate the target", 20)
        return target, proc

    def desktop_stalls(self, which):
        """KWin or its session bus stopped (SIGSTOP, SIGCONT after) during
        k+{F5 200} (Shift held) and z10: vrisk ends with a failure that says so within
        STALL_BOUND; once it goes on the key log believes nothing held, and
        neither a script nor a process of vrisk's is left."""
        pid = self.kwin.proc.pid if which == "KWin" else session_bus_pid(self.kwin)
        for item in ("k+{F5 200}", "z10"):
            if which != "KWin" and item.startswith("k"):
                # KWin's window management tells the guard of the focus on the
                # Wayland connection, which the bus's stop does not touch: the
                # keys need no bus, and the run does all it was asked. (Keys
                # through EIS go on a socket of their own: there every look
                # asks the script, over the bus.)
                target, proc = self.run_under("k+{F5 30}", env={"VRISK_LIBEI": "0"})
                with Stopped(pid):
                    status = self.wait_exit(proc, f"with {which} stopped during k+{{F5 30}}", KEYS_WITHOUT_THE_BUS_S)
                if status != 0 or target.events().count("+F5:S") != 30:
                    raise Failure(f"{which} stopped during k+{{F5 30}}: exit status {status}, "
                                  f"{target.events().count('+F5:S')} of 30 Shift+F5 at the target; expected 0 and all")
                item = "k+{F5 30}"
            else:
                target, proc = self.run_under(item)
                with Stopped(pid):
                    expect_failure_within(self, proc, STALL_BOUND, f"{which} stopped during {item}", SILENT)
            wait_for(lambda: target.held() == (set(), 0), f"{which}, {item}: every key let go once it went on", 5)
            nothing_of_vrisk_left(self.args.vrisk, f"{which}, {item}")
            wait_for(lambda: self.kwin.loaded_script_objects() == self.baseline_scripts,
                     f"{which}, {item}: vrisk's watcher script to unload itself", 10)

    def kwin_dies(self):
        """KWin killed (SIGKILL) during k+{F5 200} (Shift held) and z10:
        vrisk ends with a failure that says so, and nothing of it runs on."""
        for n, item in enumerate(("k+{F5 200}", "z10")):
            if n > 0:
                self.stop_all()
                self.kwin.stop()
                self.kwin.start()
                self.baseline_scripts = self.kwin.loaded_script_objects()
            _, proc = self.run_under(item)
            self.kwin.proc.kill()
            expect_failure_within(self, proc, STALL_BOUND, f"KWin killed during {item}", GONE)
            nothing_of_vrisk_left(self.args.vrisk, item)
        self.keylogs = []  # gone with their desktop

    def exactly_that_window(self):
        """Two windows of one title from two programs (the key log and
        zenity): ou+ refuses the guess and sends nothing to either, a
        criterion picks the right one."""
        title = "vrisk e2e twin"
        entry = ZenityEntry(self.kwin, title)
        keylog = self.keylog(title)
        proc = self.go("ou+", f"a{title}", "kabc", expect=4, timeout=20)
        err = self.stderr_of(proc)
        listed = sorted(re.findall(r"^vrisk: +0x[0-9a-f]+ +pid (\S+)", err, re.M))
        if f'vrisk: 2 windows match "{title}"' not in err.splitlines() or \
                listed != sorted([str(keylog.pid), str(entry.proc.pid)]):
            raise Failure(f"ou+ listed the processes {listed}, expected {keylog.pid} and {entry.proc.pid}: {err!r}")
        executable = os.path.basename(self.args.keylog)
        self.go("ou+", f"a{title}", f"mx{executable}", "kabc")
        self.expect_events(keylog, "+a -a +b -b +c -c", f"mx{executable} kabc")
        self.go("ou+", f"a{title}", f"mi{keylog.pid}", "mr^vrisk e2e", "kd")
        self.expect_events(keylog, "+d -d", f"mi{keylog.pid} kd", since=6)
        # What the refusal or the key log's runs sent to zenity would come first.
        self.go("ou+", f"a{title}", "mpzenity", "kxyz~")
        status, printed = entry.result()
        if (status, printed) != (0, "xyz\n"):
            raise Failure(f"mpzenity kxyz~: zenity ended with {status} and printed {printed!r}, expected 0 and 'xyz'")

    def list_matches_kwin(self):
        """vrisk list --json: valid JSON naming every window KWin manages,
        each with its caption and process, the target with its program and
        executable, and the active one focused."""
        keylog = self.keylog("vrisk e2e list target")
        entry = ZenityEntry(self.kwin, "vrisk e2e list zenity")
        self.kwin.activate(keylog.title)
        done = subprocess.run([self.args.vrisk, "list", "--json"], capture_output=True, timeout=20, env=self.kwin.env)
        if done.returncode != 0 or done.stderr:
            raise Failure(f"vrisk list --json: exit status {done.returncode}, errors {done.stderr!r}")
        listed = json.loads(done.stdout)
        got = sorted((w["title"], w["pid"], w["focused"]) for w in listed)
        want = sorted((w["caption"], w["pid"] or None, w["active"]) for w in self.kwin.windows())
        if got != want:
            raise Failure(f"vrisk list --json has {got}; KWin {want}")
        executable = os.path.basename(self.args.keylog)
        for window, program, exe in [(keylog.title, executable, executable), (entry.title, "zenity", "zenity")]:
            found = [w for w in listed if w["title"] == window]
            if len(found) != 1 or program not in found[0]["program"] or found[0]["executable"] != exe:
                raise Failure(f'vrisk list --json names "{window}" as {found}, expected program {program!r} and '
                              f"executable {exe!r}")

    def restore(self):
        """A minimised target is restored and activated by a k item; r
        restores one."""
        target = self.keylog("vrisk e2e minimised")
        other = self.keylog("vrisk e2e in front")
        self.kwin.minimize(target.title)
        self.kwin.activate(other.title)
        self.go(f"a{target.title}", "kab")
        self.expect_events(target, "+a -a +b -b", "kab into the minimised window")
        self.expect_nothing_pressed(other)
        self.kwin.minimize(target.title)
        self.go(f"a{target.title}", "r")
        wait_for(lambda: not any(w["minimized"] for w in self.kwin.find(target.title)),
                 f'"{target.title}" to be restored by r', 10)

    def stop_signals(self):
        """SIGTERM or SIGINT in the middle of a k item with Shift held:
        nothing held afterwards, as the target sees it."""
        target = self.keylog("vrisk e2e signals")
        for how in (signal.SIGTERM, signal.SIGINT):
            name = signal.Signals(how).name
            seen = target.mark()
            proc = self.start_vrisk("go", "avrisk e2e signals", "k+{F5 200}")
            wait_for(lambda: target.events(seen).count("+F5:S") >= 3, f"{name}: the first Shift+F5s", 20)
            proc.send_signal(how)
            status = self.wait_exit(proc, f"after {name}", 5)
            if status != 8:
                raise Failure(f"{name}: vrisk exit status {status}, expected 8 (the run was stopped)")
            wait_for(lambda: target.held() == (set(), 0), f"{name}: every key and modifier to be let go", 5)
            if len(target.events(seen)) >= 400:
                raise Failure(f"{name}: every key went out")
            problem = self.nothing_left()
            if problem:
                raise Failure(f"{name}: {problem}")

    def key_left_down(self):
        """Keys another program holds (a vrisk stopped with Shift and F5
        down): {F5 UP}{SHIFT UP} lets go of them, KWin keeping one keyboard
        state for every device, and a letter after them is not a capital.
        Through the fake input: a key-up through EIS (KWin 6's default) for
        a key its device did not press frees nothing (docs/wayland.md).
        KWin 6 keeps each device's keys apart, the fake input's too."""
        if kwin_major(self.kwin) >= 6:
            raise Skip(f"{self.kwin.version} keeps each device's keys apart: another program's key cannot be freed")
        fake_input = {"VRISK_LIBEI": "0"}
        target = self.keylog("vrisk e2e left down")
        holder = self.start_vrisk("go", "avrisk e2e left down", "ow300", "k{SHIFT DOWN}{F5 DOWN}{F6 50}",
                                  env=fake_input)
        wait_for(lambda: {42, 63} <= target.held()[0], "the holder's Shift and F5 down at the target", 20)
        holder.send_signal(signal.SIGSTOP)
        try:
            seen = target.mark()
            self.go(f"a{target.title}", "k{F5 UP}{SHIFT UP}a", env=fake_input)
            wait_for(lambda: target.text(seen).endswith("a") or target.text(seen).endswith("A"),
                     "the letter after the key-ups", 10)
            if not target.text(seen).endswith("a"):
                raise Failure(f"the letter came as {target.text(seen)[-1:]!r}: Shift is still down")
            if target.held() != (set(), 0):
                raise Failure(f"the target still believes {sorted(target.held()[0])} are down")
        finally:
            holder.kill()
            holder.wait(timeout=5)
            wait_for(lambda: self.kwin.loaded_script_objects() == self.baseline_scripts,
                     "the killed holder's watcher script to unload itself", 10)

    def stop_in_box(self):
        target = self.keylog("vrisk e2e box")
        proc = self.start_vrisk("go", "avrisk e2e box", "k{nosuch}x")
        wait_for(lambda: self.kwin.find("SendKeys", pid=proc.pid), 'vrisk\'s "SendKeys" box', 20)
        proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(proc, "after SIGTERM during its SendKeys box", 5)
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (the unknown key name came before the stop)")
        self.expect_nothing_pressed(target)

    def killed(self):
        """vrisk killed outright (SIGKILL, no way to clean up): its watcher
        script sees vrisk's name gone from the bus and unloads itself."""
        target = self.keylog("vrisk e2e killed")
        proc = self.start_vrisk("go", "avrisk e2e killed", "kab", "w20000")
        self.expect_events(target, "+a -a +b -b", "kab before the kill")
        loaded = self.kwin.loaded_script_objects()
        if loaded == self.baseline_scripts:
            raise Failure("no script of vrisk's is loaded while it runs: the check after the kill shows nothing")
        proc.kill()
        proc.wait(timeout=5)
        wait_for(lambda: self.kwin.loaded_script_objects() == self.baseline_scripts,
                 "the killed vrisk's watcher script to unload itself", 10)

    def keeper_lets_go_after_sigkill(self):
        """SIGKILL at random moments of long strings: KWin keeps a dead fake
        input's keys down; the keeper's own lets go of them, the key log
        believes nothing held, the keeper is gone within a second, and the
        next run types no capital."""
        if kwin_major(self.kwin) >= 6:
            raise Skip(f"{self.kwin.version}: no keeper of the keys is built for KWin 6 yet")
        seed = int(os.environ.get("VRISK_KEEPER_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        target = self.keylog("vrisk e2e killed")
        problems = []
        for what, item in KILLED_STRINGS:
            for _ in range(2):
                at = rng.randint(3, 60)
                seen = target.mark()
                proc = self.start_vrisk("go", f"a{target.title}", "ow20", item)
                wait_for(lambda: len(target.keys()) >= seen + at, f"{at} key events of {item}", 20)
                keepers = keepers_of(proc.pid)
                proc.kill()
                proc.wait()
                label = f"{what} ({item}), killed after {at} events (seed {seed})"
                if len(keepers) != 1:
                    problems.append(f"{label}: {len(keepers)} keepers ran, expected 1")
                try:
                    wait_for(lambda: all(process_gone(k) for k in keepers), "the keeper to end", 1.0)
                    wait_for(lambda: target.held() == (set(), 0), "the key log to believe nothing held", 1.0)
                except Failure as failure:
                    keys, mods = target.held()
                    problems.append(f"{label}: {failure}; keys {sorted(keys)} down, modifiers {mods:#x}")
                if KEEPER_LINE not in self.stderr_of(proc):
                    problems.append(f"{label}: standard error {self.stderr_of(proc)!r} has no line of the keeper's")
                wait_for(lambda: self.kwin.loaded_script_objects() == self.baseline_scripts,
                         "the killed vrisk's watcher script to unload itself", 10)
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))
        seen = target.mark()
        self.go(f"a{target.title}", "ka")
        wait_for(lambda: target.text(seen), "the letter of the next run", 10)
        if target.text(seen) != "a":
            raise Failure(f"the next run typed {target.text(seen)!r}, expected 'a'")

    def keeper_sends_nothing_at_a_normal_end(self):
        """A run that ends by itself: its keeper sends nothing, says nothing and
        has gone when vrisk has."""
        if kwin_major(self.kwin) >= 6:
            raise Skip(f"{self.kwin.version}: no keeper of the keys is built for KWin 6 yet")
        target = self.keylog("vrisk e2e kept")
        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{a 10}{LWIN DOWN}x")
        keepers = wait_for(lambda: keepers_of(proc.pid), "vrisk's keeper to run", 20)
        status = self.wait_exit(proc, "by itself", 20)
        if status != 0 or self.stderr_of(proc) or not all(process_gone(k) for k in keepers):
            raise Failure(f"exit status {status}, standard error {self.stderr_of(proc)!r}, keepers "
                          f"{[k for k in keepers if not process_gone(k)]} still there")
        self.expect_events(target, "+Shift_L " + "+A:S -A:S " * 10 + "-Shift_L +Super_L +x:4 -x:4 -Super_L",
                           "k+{a 10}{LWIN DOWN}x")

    def taken_path(self):
        """Another script holds the D-Bus path KWin gives vrisk's next one
        (KWin numbers scripts by their count): vrisk's runs all the same.
        The tests' own scripts would meet the same path: none runs until the
        other script goes."""
        target = self.keylog("vrisk e2e taken path")
        body = "say('loaded');"
        _, first = self.kwin.run_script(body, keep=True)
        _, second = self.kwin.run_script(body, keep=True)
        try:
            # The second stays at /1, and the count is 1 again.
            self.kwin.dbus("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{first}")
            wait_for(lambda: not self.kwin.script_loaded(first), "the first test script to go", 5)
            self.go(f"a{target.title}", "kab")
            self.expect_events(target, "+a -a +b -b", "kab with a script at the path KWin numbers vrisk's by")
        finally:
            self.kwin.dbus("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{second}")

    def first_character(self, runs=20):
        """The first character of a run arrives: the focus on another window
        first, vrisk finds and activates the target and types at once."""
        decoy = self.keylog("vrisk e2e decoy")
        log = self.keylog("vrisk e2e first log")
        lost = []
        for n in range(runs):
            text = chr(ord("A") + n) + "bcdefghijklmnopqrst"
            self.kwin.activate(decoy.title)
            before = log.mark()
            proc = self.start_vrisk("go", "ob-", "a" + log.title, "ow0", "k" + text)
            status = self.wait_exit(proc, "by itself", 20)
            try:
                wait_for(lambda: len(log.text(before)) >= len(text), f"{text!r} at {log.title}", 5)
            except Failure:
                pass
            if log.text(before) != text or status != 0:
                lost.append(f"run {n + 1}: got {log.text(before)!r} (status {status})")
        self.expect_nothing_pressed(decoy)
        if lost:
            raise Failure(f"{len(lost)} of {runs} runs:\n  " + "\n  ".join(lost))

    # ------------------------------------------------------------ cases: the back end

    def backend_choice(self):
        target = self.keylog("vrisk e2e backend")
        problems = []
        for what, env, name in [("VRISK_BACKEND=kde", {"VRISK_BACKEND": "kde", "VRISK_DEBUG": "1"}, "kde"),
                                ("no VRISK_BACKEND", {"VRISK_DEBUG": "1"}, "kde")]:
            seen = target.mark()
            try:
                proc = self.go("avrisk e2e backend", "kab", env=env)
                self.expect_events(target, "+a -a +b -b", f"kab with {what}", since=seen)
                if f"desktop back end {name} (KWin" not in self.stderr_of(proc):
                    problems.append(f"{what}: standard error does not name the {name} back end: "
                                    f"{self.stderr_of(proc).strip()[-200:]!r}")
            except Failure as failure:
                problems.append(f"{what}: {failure}")
        # A copy of the program at a path no .desktop file names, and one
        # whose environment finds no vrisk.desktop at all.
        copy = os.path.join(self.args.work, "elsewhere", "vrisk")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(self.args.vrisk, copy)
        empty = os.path.join(self.args.work, "no-data")
        os.makedirs(empty, exist_ok=True)
        desktop = os.path.join(self.kwin.data_dirs[0], "applications", "vrisk.desktop")
        # The fake input's refusals: KWin's EIS (KWin 6) would type for the
        # copy, which is the EIS case's business.
        refusals = [
            ("a copy elsewhere, VRISK_BACKEND=kde", copy, {"VRISK_BACKEND": "kde", "VRISK_LIBEI": "0"},
             f"vrisk: KWin offers no fake input to this program: its .desktop file ({desktop}) names "
             f"Exec={self.args.vrisk}, but this program is {copy}"),
            ("no vrisk.desktop anywhere, VRISK_BACKEND=kde", copy,
             {"VRISK_BACKEND": "kde", "XDG_DATA_DIRS": empty, "XDG_DATA_HOME": empty, "VRISK_LIBEI": "0"},
             "vrisk: KWin offers no fake input to this program: its .desktop file "
             "(/usr/share/applications/vrisk.desktop) is not installed"),
            ("a copy elsewhere, no VRISK_BACKEND, no X display", copy, {"DISPLAY": ":97", "VRISK_LIBEI": "0"},
             "not kde: KWin offers no fake input to this program"),
            ("VRISK_BACKEND=wlroots under KWin", self.args.vrisk, {"VRISK_BACKEND": "wlroots"},
             "vrisk: the Wayland desktop offers no virtual keyboard"),
        ]
        for what, program, env, want in refusals:
            proc = self.start_vrisk("go", "avrisk e2e backend", "kab", env=env, program=program)
            status = self.wait_exit(proc, f"by itself ({what})", 15)
            said = self.stderr_of(proc)
            if status != 9 or want not in said:
                problems.append(f"{what}: status {status}, said {said.strip()[-300:]!r}; expected 9 and {want!r}")
        weston = WestonSession(self.args.work)
        try:
            weston.start()
            proc = self.start_vrisk("go", "ax", "kab", env=dict(weston.env, VRISK_BACKEND="kde"), kwin_env=False)
            status = self.wait_exit(proc, "by itself (VRISK_BACKEND=kde under weston)", 15)
            said = self.stderr_of(proc)
            want = "vrisk: the Wayland compositor is weston, not KWin"
            if status != 9 or want not in said:
                problems.append(f"VRISK_BACKEND=kde under weston: status {status}, said {said.strip()[-200:]!r}; "
                                f"expected 9 and {want!r}")
        finally:
            weston.stop()
        if target.pressed()[4:]:
            problems.append(f"the key log received more: {' '.join(target.events())}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def eis(self):
        """KWin's EIS where KWin offers it and libei is there: chosen by
        itself, typing by title; it needs no .desktop file (a copy at a path
        none names types too); VRISK_LIBEI=0 types through the fake input."""
        why = libei_present()
        if why:
            raise Skip(why)
        major = int("".join(c for c in (self.kwin.version or "0").split()[-1].split(".")[0] if c.isdigit()) or 0)
        if major < 6:
            raise Skip(f"{self.kwin.version} has no EIS (KWin 6 and later)")
        target = self.keylog("vrisk e2e eis")
        copy = os.path.join(self.args.work, "eis-elsewhere", "vrisk")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(self.args.vrisk, copy)
        for what, program, env, want, text in [
                ("by itself", None, {}, "keys through libei on KWin's EIS", "Eis Zy@1"),
                ("a copy no .desktop file names", copy, {}, "keys through libei on KWin's EIS", "Copy"),
                ("VRISK_LIBEI=0", None, {"VRISK_LIBEI": "0"}, "not libei: VRISK_LIBEI=0", "Fake")]:
            seen = target.mark()
            proc = self.go(f"a{target.title}", "ow0", f"k{text.replace('@', '{@}')}",
                           env=dict(env, VRISK_DEBUG="1"), program=program)
            said = self.stderr_of(proc)
            if want not in said:
                raise Failure(f"{what}: VRISK_DEBUG does not say {want!r}: {said.strip()[-300:]!r}")
            wait_for(lambda: target.text(seen) == text, f"{text!r} at {target.title} ({what})", 5)

    def installed_package(self):
        """The package's own program, /usr/bin/vrisk, with the package's own
        vrisk.desktop (/usr/share/applications), which KWin reads there (in
        a session with no vrisk.desktop of the tests', which would hide it)."""
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # Another install may hold the package lock a while: waited for, as the
        # package's own check does, rather than failed on.
        run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "-q", os.path.abspath(self.args.deb)],
            "installing the package", timeout=900, env=env)
        try:
            target = self.keylog("vrisk e2e installed")
            self.go(f"a{target.title}", "kab", program="/usr/bin/vrisk", env={"VRISK_BACKEND": "kde"})
            self.expect_events(target, "+a -a +b -b", "kab from /usr/bin/vrisk")
        finally:
            run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "remove", "-y", "-q", "vrisk"], "removing the package",
                timeout=900, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--keylog", required=True, help="tests/kde's gtk_keylog")
    parser.add_argument("--work", required=True)
    parser.add_argument("--deb", help="the package, to run its program with its own .desktop file")
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    args.keylog = os.path.abspath(args.keylog)
    os.makedirs(args.work, exist_ok=True)
    # A copy of the program whose .desktop file asks for the fake input
    # alone, as a user's own may: the guard then asks KWin's script.
    args.script_only = os.path.join(args.work, "fake-input-only", "vrisk-fake-input-only")
    os.makedirs(os.path.dirname(args.script_only), exist_ok=True)
    shutil.copy(args.vrisk, args.script_only)
    toolkit = os.path.join(os.path.dirname(args.vrisk), "vrisk-gtk.so")
    if os.path.exists(toolkit):
        shutil.copy(toolkit, os.path.dirname(args.script_only))

    cases = Cases("kde-e2e", only=args.only)
    # The package is installed for its case, and removed again: not where
    # it is installed already.
    package_skip = ("no --deb given" if not args.deb else
                    "/usr/bin/vrisk is there already: not touching it" if os.path.exists("/usr/bin/vrisk") else None)
    sessions = [("us", [args.vrisk, args.script_only]), ("de", [args.vrisk]), ("us,de", [args.vrisk])] + \
        ([] if package_skip else [("package", [])])
    if package_skip and not (args.only and args.only not in PACKAGE_CASE):
        cases.skipped.append(PACKAGE_CASE)
        print(f"skip {PACKAGE_CASE}: {package_skip}", flush=True)
    for layout, programs in sessions:
        kwin = KWinSession(os.path.join(args.work, f"kwin-{layout}"), programs,
                           layout="us" if layout == "package" else layout,
                           interfaces={args.script_only: ["org_kde_kwin_fake_input"]})
        suite = Suite(args, kwin, cases)
        try:
            if layout == "package" and args.only and args.only not in PACKAGE_CASE:
                continue
            kwin.start()
            suite.baseline_scripts = kwin.loaded_script_objects()
            print(f"== kwin_wayland --virtual ({kwin.version}), layout {kwin.layout}"
                  + (", no .desktop file of the tests'" if not programs else ""), flush=True)
            if layout == "package":
                suite.case(PACKAGE_CASE, suite.installed_package)
                continue
            if layout == "us,de":
                suite.case("us,de with German in use: its keys, and AltGr's characters with its AltGr",
                           suite.second_layout)
                continue
            suite.case(f"{layout}: the desktop: KWin lists and activates GTK windows, zenity runs, vrisk types with "
                       "KWin's layout", suite.desktop)
            suite.case(f"{layout}: key strings arrive as keysyms, modifiers and text", suite.key_table)
            suite.case(f"{layout}: texts: what the layout has arrives, each character it lacks is a box",
                       suite.texts)
            if layout == "de":
                suite.case("de: AltGr's characters on their own keys with AltGr", suite.altgr)
                continue
            suite.case("us: a GTK 3 entry (zenity) prints the text typed into it", suite.zenity)
            suite.case(f"us: text: t{SPECIALS} arrives in the key log as it is", suite.text_item)
            suite.case(f"us: text: ocde: a German guest reading evdev codes gets {CONSOLE_TEXT!r}; without oc it "
                       "does not", suite.console_mode)
            suite.case("default example: Control+S, Alt+F4 (KWin's) closes the Zindle 3.20 window, z4 ends early, "
                       "exit 0", suite.default_example)
            suite.case("a?x kabc with no such window: ends by itself with 1, nothing typed anywhere",
                       suite.no_such_window)
            suite.case("the guard: another window activated (KWin scripting) during k{TAB 50}, at ow0 during "
                       "k{F5 20000}, and so without KWin's window management: the keys stop, exit 6, no key "
                       "reaches it (at ow0 no more than the press on its way)", suite.focus_moved)
            suite.case("the guard: KWin activates another window right after a key (F6, a script's shortcut) "
                       "during ow0 k{F5 20}{F6}{F5 20000}: the keys stop, exit 6, no more than the press on its "
                       "way reaches it", suite.focus_moved_at_a_key)
            suite.case("the guard: k%{F4}abc: Alt+F4 closes the target, the window behind gets no key, exit 6",
                       suite.alt_f4_guard)
            suite.case("the guard: the target's dialog or another window of its process activated: the keys go "
                       "on, exit 0", suite.own_program_keeps_keys)
            suite.case("the focus guard: another program's window transient for the target (xdg-foreign) gets no "
                       "key after the press on its way, exit 6", suite.foreign_dialog)
            suite.case("two windows of one title from two programs: ou+ refuses (exit 4, nothing sent), mx, mi, mr "
                       "and mp pick one", suite.exactly_that_window)
            suite.case("vrisk list --json parses and agrees with KWin's own list", suite.list_matches_kwin)
            suite.case("a minimised target is restored by a k item, and by r", suite.restore)
            suite.case("SIGTERM or SIGINT during k+{F5 200}: exit 8, nothing held, no script left",
                       suite.stop_signals)
            suite.case("SIGTERM during a SendKeys box (k{nosuch}) ends the run, exit 2", suite.stop_in_box)
            suite.case("{F5 UP}{SHIFT UP} lets go of keys another program holds down", suite.key_left_down)
            suite.case("vrisk killed (SIGKILL): its watcher script unloads itself", suite.killed)
            suite.case("SIGKILL at random moments of long strings: the keeper's fake input lets go, the key log "
                       "believes nothing held, the keeper gone within a second", suite.keeper_lets_go_after_sigkill)
            suite.case("a normal end: the keeper sends nothing and is gone with vrisk",
                       suite.keeper_sends_nothing_at_a_normal_end)
            suite.case("another script at the D-Bus path KWin gives vrisk's: vrisk's runs all the same",
                       suite.taken_path)
            suite.case("the first character arrives: 20 runs of 20 characters, each starting with a capital",
                       suite.first_character)
            suite.case("KWin's EIS through libei where offered: chosen by itself, no .desktop file needed; "
                       "VRISK_LIBEI=0 takes the fake input", suite.eis)
            suite.case("the back end: kde forced and chosen by itself; refused with what is missing (the .desktop "
                       "file's Exec, no .desktop file, not KWin)", suite.backend_choice)
            for which in ("KWin", "KWin's session bus"):
                suite.case(f"{which} stopped during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, "
                           "saying why, nothing held once it goes on", lambda which=which: suite.desktop_stalls(which))
            # Last: it ends the desktop.
            suite.case(f"KWin killed during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, saying why",
                       suite.kwin_dies)
        except Failure as failure:
            cases.failed.append(f"{layout}: the session")
            print(f"FAIL {layout}: the session: {failure}", flush=True)
        finally:
            if kwin.alive():
                suite.stop_all()
            kwin.stop()
    return cases.summary()


if __name__ == "__main__":
    sys.exit(main())
