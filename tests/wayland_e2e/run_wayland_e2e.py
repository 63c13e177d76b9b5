#!/usr/bin/python3
"""End-to-end tests of vrisk on a wlroots desktop: a headless sway (as an
unprivileged user), native Wayland targets nobody here wrote (foot running
cat, zenity's GTK 3 entry) and the tests' own key log (tests/wayland/clients),
on the US and German layouts; vrisk's own window on Wayland through AT-SPI;
the choice of back end, under sway and under a weston that offers none of the
protocols.

The seat's layout comes from a stand-in keyboard (tests/wayland/clients), as
a physical keyboard's would; it is made the seat's keyboard again before every
run, as a user's touch would. Every wait polls a condition with a deadline
and says what it awaited; after every case no key log may believe a key or
modifier is held. Prints one line per case; the last line is
"wayland-e2e: N passed, M failed, K skipped". A program under test that has
no Wayland back end (does not link libwayland-client) skips the cases that
run it, each named with the reason.

  run_wayland_e2e.py --vrisk dist/linux/vrisk --bin build-wayland-test --work DIR [--only TEXT]
"""

import argparse
import json
import os
import random
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
# The window tests' AT-SPI side, for vrisk's own window.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
import harness  # noqa: E402
from desktop_session import AccessibleBuses  # noqa: E402
from harness import Cases, Failure, Skip, run, stop_process, wait_for  # noqa: E402
from key_logs import WlKeylog, keymap_symbols  # noqa: E402
from stalls import GONE, SILENT, Stopped, expect_failure_within, nothing_of_vrisk_left  # noqa: E402
from targets import FootCat, ZenityEntry  # noqa: E402
from wayland_session import SwaySession, WestonSession  # noqa: E402

# The X11 suite's tables, where Wayland types the same.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux_e2e"))
from run_linux_e2e import (CONSOLE_TEXT, KEEPER_LINE, KEY_TABLE, PIPED_TEXT, TEXT_TABLE, keepers_of,  # noqa: E402
                           process_gone)
from guest_layout import ALTGR, BANG, SHIFT, german_text  # noqa: E402

CAPTION = "vrisk (11/5/16 ur) "
DONE = "(vrisksend done)"
PREVIEW_END = "-------------(not-sent preview above)-----------------"


def altgr(*keysyms):
    """The events of characters typed with AltGr, each with its own press of it."""
    return " ".join(f"+ISO_Level3_Shift +{k}:G -{k}:G -ISO_Level3_Shift" for k in keysyms)


# On X11 vrisk types AltGr's characters on spare keys; on Wayland they stay on
# the layout's own keys, with AltGr (Mod5) announced: the German column of
# these rows differs from the X11 suite's.
WAYLAND_GERMAN = {
    "{{}{}}": altgr("braceleft", "braceright"),
    "{@}€[]|": altgr("at", "EuroSign", "bracketleft", "bracketright", "bar"),
}
# A character in braces is typed in the case it was written in.
WAYLAND_ROWS = {"{a 3}{F1 0}z": ("+a -a +a -a +a -a +z -z", "aaaz")}
KEY_ROWS = [(keys, *WAYLAND_ROWS.get(keys, (events, text)), WAYLAND_GERMAN.get(keys, german))
            for keys, events, text, german in KEY_TABLE]

# Every printable ASCII character, the key language's own written in braces.
ASCII = "".join(chr(c) for c in range(0x20, 0x7F))
ASCII_KEYS = "".join("{" + c + "}" if c in "+^$%@~(){}" else c for c in ASCII)
# Characters no layout here has a key for (é and € are on no US key; € is AltGr+E on German).
NO_KEY = "é€Ω日本😀"
# German's AltGr level, and what German has where US has other keys.
ALTGR_DE = ("{@}€{{}{}}[]\\{~}|µ²³", "@€{}[]\\~|µ²³")
GERMAN = ("zyäöüß+(zy)ÄÖÜ", "zyäöüßZYÄÖÜ")
ZENITY_TEXT = "Grüße, café — 5 €, Ωμέγα, 日本 😀"


def right_alt(keymap_file):
    """The keysyms a keymap file puts on the right-hand Alt key."""
    with open(keymap_file, errors="replace") as f:
        found = re.search(r"key\s+<RALT>\s*\{(.*?)\};", f.read().split("xkb_symbols", 1)[-1], re.S)
    if not found:
        return []
    # symbols[1]= [ Alt_R, Meta_R ]: the last brackets hold the keysyms.
    return [k.strip() for k in re.findall(r"\[([^\]]*)\]", found.group(1))[-1].split(",")]


MISSING_BACKEND = None  # set in main: why vrisk cannot run here, or None

# How long vrisk may take to end once its compositor stops answering: a key's
# round trip waits 2 s, a look at the windows 1 s, and nothing waits again
# for a compositor that left one unanswered; with room for a loaded machine.
STALL_BOUND = 4.0

# Long key strings, killed with SIGKILL at random moments: what each holds
# down all along (a prefix's Shift or Control, keys held with DOWN, keys
# bound to spare keycodes for characters and for a key the keymap lacks).
KILLED_STRINGS = [
    ("Shift held by a prefix", "k+{a 300}"),
    ("Control held for a group", "k^(x{F5 300})"),
    ("keys held with DOWN", "k{LWIN DOWN}{RCTRL DOWN}{F5 300}"),
    ("keys bound for characters and for F20", "k{F20 DOWN}{\u03a9 100}\u20ac{\u65e5 100}"),
]


class Suite:
    def __init__(self, args, sway):
        self.args = args
        self.sway = sway
        self.started = []
        self.keylogs = []
        self.cases = Cases("wayland-e2e", only=args.only)
        self.serial = 0

    # ------------------------------------------------------------ running cases

    def case(self, name, fn, runs_vrisk=True):
        def run():
            if runs_vrisk and MISSING_BACKEND:
                raise Skip("no Wayland back end")
            if not self.sway.alive():
                raise Failure(f"sway is gone: {self.sway.log_tail()}")
            fn()
        self.cases.run(name, run, after=self.after_case, cleanup=self.stop_all)

    def after_case(self):
        """No vrisk left running, and no key log that believes a key is held."""
        left = [p for p in self.started if p.poll() is None]
        if left:
            return f"{len(left)} vrisk process(es) still running after the case"
        for log in self.keylogs:
            try:
                wait_for(lambda: log.held() == (set(), 0), f'"{log.title}" to have every key let go', 3)
            except Failure as failure:
                keys, mods = log.held()
                return f"{failure}: keys {sorted(keys)} down, modifiers {mods:#x}"
        return None

    def stop_all(self):
        for proc in reversed(self.started):
            stop_process(proc)
        self.started = []
        self.keylogs = []
        self.sway.stop_programs()
        if self.sway.alive():
            try:
                self.sway.set_layout("us")
            except Failure as failure:  # the next case shows what follows from it
                print(f"note: the layout could not be set back to us: {failure}", flush=True)

    # ------------------------------------------------------------ targets

    def keylog(self, title, *options, dialog=None):
        self.serial += 1
        log = WlKeylog(self.sway, title, os.path.join(self.args.work, f"keylog{self.serial}.log"), options, dialog)
        self.keylogs.append(log)
        return log

    def foot(self, title):
        return FootCat(self.sway, title, self.args.work)

    # ------------------------------------------------------------ running vrisk

    def start_vrisk(self, *items, env=None, sway_env=True, keep_seat=False, stdin=None):
        """Starts vrisk on sway's desktop (or on `env` alone); the stand-in
        keyboard is the seat's first, as after a user's last key. `stdin`:
        bytes piped into it, the pipe then closed."""
        if not keep_seat and self.sway.standin is not None:
            self.sway.standin.reassert()
        self.serial += 1
        err_path = os.path.join(self.args.work, f"vrisk{self.serial}.stderr")
        full_env = dict(self.sway.env) if sway_env else {}
        full_env.update(env or {})
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([self.args.vrisk, *items], stdout=subprocess.DEVNULL, stderr=err, env=full_env,
                                    stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE)
        if stdin is not None:
            proc.stdin.write(stdin)
            proc.stdin.close()
        proc.items = items
        proc.err_path = err_path
        self.started.append(proc)
        return proc

    @staticmethod
    def stderr_of(proc):
        with open(proc.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def go(self, *items, expect=0, timeout=30, env=None, sway_env=True, stdin=None):
        """Runs `vrisk go ITEMS` to its end and checks its status; a box of
        vrisk's where none should be fails at once."""
        proc = self.start_vrisk("go", *items, env=env, sway_env=sway_env, stdin=stdin)
        status = self.wait_exit(proc, "by itself", timeout, boxes_fail=expect == 0 and sway_env)
        if status != expect:
            said = self.stderr_of(proc).strip()
            raise Failure(f"vrisk go {' '.join(items)}: exit status {status}, expected {expect}"
                          + (f"; it said {said[-300:]!r}" if said else ""))
        return proc

    def windows_of(self, proc):
        try:
            return [v["name"] for v in self.sway.find(pid=proc.pid)]
        except Failure:
            return []

    def wait_exit(self, proc, what, timeout, boxes_fail=False):
        """The exit status. With `boxes_fail`, a window of vrisk's (an error
        or SendKeys box would wait for its OK) fails at once."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return proc.wait(timeout=0.1)
            except subprocess.TimeoutExpired:
                pass
            if boxes_fail and (windows := self.windows_of(proc)):
                stop_process(proc)
                raise Failure(f"vrisk {' '.join(proc.items)} showed {windows}; no box may come up "
                              f"({self.stderr_of(proc).strip()[-200:]!r})")
            if time.monotonic() >= deadline:
                windows = self.windows_of(proc)
                stop_process(proc)
                raise Failure(f"vrisk {' '.join(proc.items)} did not end {what} within {timeout} s "
                              f"(its windows: {windows or 'none'})")

    @staticmethod
    def expect_nothing_pressed(*targets):
        for target in targets:
            if isinstance(target, FootCat):
                if target.bytes():
                    raise Failure(f'"{target.title}" received {target.bytes()!r}; nothing may reach it')
            elif target.pressed():
                raise Failure(f'"{target.title}" received {" ".join(target.events())}; nothing may be pressed there')

    @staticmethod
    def expect_events(target, want, what, since=0, timeout=10):
        harness.expect_events(lambda: target.events(since), want, what, timeout)

    # ------------------------------------------------------------ the desktop itself

    def desktop(self):
        """What every case stands on, so that a broken desktop shows as such:
        the stand-in keyboard's layout reaches a new window, foot runs cat,
        zenity's window is native, weston starts."""
        problems = []
        for layout, name in [("de", "German"), ("us", "English (US)")]:
            self.sway.set_layout(layout)
            log = self.keylog(f"vrisk e2e desktop {layout}")
            try:
                wait_for(lambda: any(f.get("layouts") == name for k, f in log.records() if k == "keymap"),
                         f"the {name} keymap at a new window", 5)
            except Failure as failure:
                problems.append(f"{failure}; its log: {log.lines()[:6]}")
            log.stop()
        self.foot("vrisk e2e desktop foot")
        ZenityEntry(self.sway, "vrisk e2e desktop zenity")
        weston = WestonSession(self.args.work)
        try:
            weston.start()
        finally:
            weston.stop()
        if problems:
            raise Failure("; ".join(problems))

    # ------------------------------------------------------------ cases: what arrives

    def key_table(self, layout):
        self.sway.set_layout(layout)
        target = self.keylog(f"vrisk e2e keys {layout}")
        problems = []
        for keys, events, text, german in KEY_ROWS:
            want = (german if layout == "de" and german else events).split()
            seen = target.mark()
            try:
                self.go(f"a{target.title}", "ow0", "k" + keys)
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

    def texts(self, layout, rows):
        """Each (keys, bytes, text) row typed into foot's cat (byte for byte)
        and into the key log (its text, where given)."""
        self.sway.set_layout(layout)
        term = self.foot(f"vrisk e2e foot {layout}")
        log = self.keylog(f"vrisk e2e text {layout}")
        problems = []
        for keys, want_bytes, want_text in rows:
            before = term.mark()
            try:
                self.go(f"a{term.title}", "ow0", "k" + keys)
                wait_for(lambda: len(term.bytes()) >= before + len(want_bytes), f"{len(want_bytes)} bytes from cat", 5)
            except Failure as failure:
                problems.append(f"foot, k{keys}: {failure}")
            got = term.bytes()[before:]
            if got != want_bytes:
                problems.append(f"foot, k{keys}: cat wrote {got!r}, expected {want_bytes!r}")
            if want_text is None:
                continue
            seen = log.mark()
            try:
                self.go(f"a{log.title}", "ow0", "k" + keys)
                wait_for(lambda: log.text(seen) == want_text, f"the text {want_text!r}", 5)
            except Failure as failure:
                problems.append(f"key log, k{keys}: {failure}; got {log.text(seen)!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def altgr_on_layout(self):
        """German's AltGr characters are typed on their own keys with AltGr."""
        self.sway.set_layout("de")
        log = self.keylog("vrisk e2e altgr")
        self.go(f"a{log.title}", "ow0", "k" + ALTGR_DE[0])
        wait_for(lambda: len(log.text()) >= len(ALTGR_DE[1]), f"the text {ALTGR_DE[1]!r}", 5)
        problems = []
        if log.text() != ALTGR_DE[1]:
            problems.append(f"text {log.text()!r}, expected {ALTGR_DE[1]!r}")
        plain = [t for t in log.pressed() if t != "+ISO_Level3_Shift" and not t.endswith(":G")]
        if plain:
            problems.append(f"typed without AltGr (on keys bound for them): {' '.join(plain)}")
        if log.pressed().count("+ISO_Level3_Shift") != len(ALTGR_DE[1]):
            problems.append(f"events {' '.join(log.events())}: expected AltGr pressed once for each character")
        if problems:
            raise Failure("; ".join(problems))
        self.texts("de", [(ALTGR_DE[0], ALTGR_DE[1].encode(), None), (GERMAN[0], GERMAN[1].encode(), GERMAN[1])])

    def zenity(self, layout):
        self.sway.set_layout(layout)
        entry = ZenityEntry(self.sway, f"vrisk e2e zenity {layout}")
        self.go(f"avrisk e2e zenity {layout}", "ow0", "k" + ZENITY_TEXT + "~")
        status, printed = entry.result()
        if (status, printed) != (0, ZENITY_TEXT + "\n"):
            raise Failure(f"zenity ended with {status} and printed {printed!r}, expected 0 and {ZENITY_TEXT!r}")

    def piped_text(self):
        """10,000 characters piped into t- arrive in foot's cat byte for byte
        (Enter is a carriage return in a raw tty). At ow1: vrisk's round trip
        per key is with sway, and sway flushes every key to foot at once, so
        at ow0 foot fell a few hundred flushes behind within a second and
        sway disconnected it (libwayland's "error in client communication")."""
        term = self.foot("vrisk e2e piped text")
        # foot reads and draws a first key before the text: a terminal still
        # starting up falls behind soonest.
        self.go(f"a{term.title}", "kw")
        wait_for(lambda: term.bytes() == b"w", "foot's cat to write the first key, w", 10)
        self.go(f"a{term.title}", "ow1", "t-", stdin=PIPED_TEXT.encode(), timeout=300)
        want = b"w" + PIPED_TEXT.replace("\n", "\r").encode()
        try:
            wait_for(lambda: len(term.bytes()) >= len(want), f"{len(want)} bytes from cat", 30)
        except Failure:
            pass
        got = term.bytes()
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            raise Failure(f"cat wrote {len(got)} bytes, expected {len(want)}; first difference at byte {at}: "
                          f"{got[at:at + 20]!r} for {want[at:at + 20]!r}")

    def console_mode(self):
        """Seat layout us: with ocde a German guest that reads the key log's
        evdev codes alone gets the text exactly, each key with the modifiers
        its Shift and AltGr make (AltGr as AltGr, not Alt), and the layout's
        keymap is the key log's again afterwards; without console mode the
        guest gets another text."""
        self.sway.set_layout("us")
        target = self.keylog("vrisk e2e console")
        wait_for(lambda: target.keymaps(), "a keymap at the key log", 5)
        layout_ralt = right_alt(target.keymaps()[-1])
        results = {}
        problems = []
        for mode in ["ocde", "oc-"]:
            seen = target.mark()
            self.go(mode, f"a{target.title}", "ow0", "t" + CONSOLE_TEXT)
            try:
                wait_for(lambda: target.codes(seen)[-4:] == BANG, f"{mode}: the text's last character, !", 10)
            except Failure as failure:
                problems.append(str(failure))
            results[mode] = german_text(target.codes(seen))
            if mode != "ocde":
                continue
            shift = altgr = False
            for kind, f in target.keys()[seen:]:
                code = int(f["key"])
                if code in SHIFT | {ALTGR}:
                    shift, altgr = (kind == "press", altgr) if code in SHIFT else (shift, kind == "press")
                elif kind == "press" and f["mods"] != "S" * shift + "G" * altgr:
                    problems.append(f"ocde: key {code} came with modifiers {f['mods']!r}, expected "
                                    f"{'S' * shift + 'G' * altgr!r}")
            if not any(right_alt(k) == ["ISO_Level3_Shift"] for k in target.keymaps()):
                problems.append("ocde: no keymap with the right-hand Alt as AltGr reached the key log")
            try:
                wait_for(lambda: right_alt(target.keymaps()[-1]) == layout_ralt,
                         f"the layout's own keymap (right-hand Alt {layout_ralt}) at the key log after ocde", 5)
            except Failure as failure:
                problems.append(str(failure))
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
        wait_for(target.closed, "Alt+F4 (sway's kill) to close the Zindle 3.20 window", 20)
        closed_at = time.monotonic()
        # sway takes Alt+F4 for itself: the window sees Alt go down, not F4.
        want = "+Control_L +s:C -s:C -Control_L +Alt_L".split()
        if target.events() != want:
            raise Failure(f"the target received {' '.join(target.events())}, expected {' '.join(want)}")
        status = self.wait_exit(proc, "after the target closed", 10)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0 ({self.stderr_of(proc).strip()[-200:]!r})")
        if time.monotonic() - closed_at >= 3.0:
            raise Failure(f"z4 did not end early: vrisk ended {time.monotonic() - closed_at:.1f} s after the "
                          "target closed")

    def no_such_window(self):
        bystander = self.keylog("vrisk e2e bystander")
        term = self.foot("vrisk e2e bystander foot")
        self.sway.focus(bystander.title)
        # A box would wait for its OK: ending by itself means there was none.
        self.go("a?no such window 7f3a", "kabc", expect=3, timeout=20)
        self.expect_nothing_pressed(bystander, term)

    def focus_moved(self):
        bystander = self.keylog("vrisk e2e elsewhere")
        target = self.keylog("vrisk e2e tabs")
        proc = self.start_vrisk("go", "a?vrisk e2e tabs", "k{TAB 50}")
        wait_for(lambda: len(target.events()) >= 6, "the first Tabs at the target", 20)
        self.sway.focus(bystander.title)
        status = self.wait_exit(proc, "after the focus moved elsewhere", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6 (the focus was taken away)")
        if len(target.events()) >= 100:
            raise Failure("all 50 Tabs went out")
        self.expect_nothing_pressed(bystander)

    def alt_f4_guard(self):
        bystander = self.keylog("vrisk e2e behind")
        target = self.keylog("vrisk e2e closing")
        self.go("a?vrisk e2e closing", "k%{F4}abc", expect=6, timeout=20)
        if not target.closed():
            raise Failure(f"Alt+F4 did not close the target; it received {' '.join(target.events())}")
        self.expect_nothing_pressed(bystander)
        if "+a" in target.events():
            raise Failure(f"the target received {' '.join(target.events())} after Alt+F4")

    def own_program_keeps_keys(self):
        """The focus moving to the target's dialog (its child), or to another
        window of the same process (sway tells the process), is no stop."""
        bystander = self.keylog("vrisk e2e not ours")
        for option, other in [("--dialog", "vrisk e2e its dialog"), ("--second", "vrisk e2e its second")]:
            title = f"vrisk e2e owner {option[2:]}"
            target = self.keylog(title, option, other)
            self.sway.wait_window(other, pid=target.pid)
            proc = self.start_vrisk("go", "a" + title, "ow20", "k{F5 20}")
            wait_for(lambda: len(target.events()) >= 4, f"the first F5s at {title}", 20)
            self.sway.focus(other)
            status = self.wait_exit(proc, f"after the focus moved to {other}", 20)
            if status != 0:
                raise Failure(f"{option}: vrisk exit status {status}, expected 0: the focus stayed in the "
                              f"target's program ({self.stderr_of(proc).strip()[-200:]!r})")
            if len(target.events()) != 40:
                raise Failure(f"{option}: {len(target.events())} of 40 key events arrived in the target's program")
            target.stop()
        self.expect_nothing_pressed(bystander)

    def foreign_dialog(self):
        """Another program's window that names the target its parent
        (xdg-foreign) is no window of the target's: the focus there stops
        the keys, and it gets none."""
        target = self.keylog("vrisk e2e exported", "--export")
        handle = next(f["handle"] for k, f in target.records() if k == "exported")
        foreign = self.keylog("vrisk e2e foreign dialog", "--parent-handle", handle)
        if foreign.pid == target.pid:
            raise Failure("the foreign dialog runs in the target's process: the case shows nothing")
        proc = self.start_vrisk("go", "a?vrisk e2e exported", "ow20", "k{F5 20}")
        wait_for(lambda: len(target.events()) >= 4, "the first F5s at the target", 20)
        self.sway.focus(foreign.title)
        status = self.wait_exit(proc, "after the focus moved to another program's dialog of the target", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6: the dialog is another program's")
        self.expect_nothing_pressed(foreign)

    def no_process_ids(self):
        """Without sway's IPC no process can be told: only the target's own
        window counts, and the focus on its dialog stops the keys."""
        target = self.keylog("vrisk e2e no ipc", dialog="vrisk e2e no ipc dialog")
        proc = self.start_vrisk("go", "a?vrisk e2e no ipc", "ow20", "k{F5 20}", env={"SWAYSOCK": ""})
        wait_for(lambda: len(target.events()) >= 4, "the first F5s at the target", 20)
        self.sway.focus(target.dialog)
        status = self.wait_exit(proc, "after the focus moved to the target's dialog", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6: without sway's IPC the dialog is no window of "
                          "the target's")
        if len(target.events()) >= 40:
            raise Failure("all 20 F5s went out")

    def exactly_that_window(self):
        """Two windows of one title from two programs: ou+ refuses the guess
        and sends nothing to either, a criterion picks the right one; without
        sway's IPC a process or executable criterion is an error."""
        title = "vrisk e2e twin"
        term = self.foot(title)
        keylog = self.keylog(title)
        proc = self.start_vrisk("go", "ob-", "ou+", f"a{title}", "kabc")
        status = self.wait_exit(proc, "by itself", 20)
        err = self.stderr_of(proc)
        if status != 4 or f'vrisk: 2 windows match "{title}"' not in err.splitlines():
            raise Failure(f"ou+: exit status {status} (expected 4), standard error {err!r}")
        listed = sorted(re.findall(r"^vrisk: +0x[0-9a-f]+ +pid (\S+)", err, re.M))
        if listed != sorted([str(keylog.pid), str(term.view["pid"])]):
            raise Failure(f"ou+ listed the processes {listed}, expected {keylog.pid} and {term.view['pid']}: {err!r}")
        time.sleep(0.3)  # what would have gone out has arrived by now
        self.expect_nothing_pressed(keylog, term)
        executable = "wl_keylog"
        self.go("ob-", "ou+", f"a{title}", f"mx{executable}", "kabc")
        self.expect_events(keylog, "+a -a +b -b +c -c", f"mx{executable} kabc")
        self.go("ob-", "ou+", f"a{title}", "mpvrisk-test-foot", "kxyz")
        wait_for(lambda: term.bytes() == b"xyz", "mpvrisk-test-foot kxyz: xyz in foot", 10)
        self.go("ob-", f"a{title}", f"mi{keylog.pid}", "mrtw.n$", "kd")
        self.expect_events(keylog, "+d -d", f"mi{keylog.pid} kd", since=6)
        if term.bytes() != b"xyz":
            raise Failure(f"foot received {term.bytes()!r} after the key log was picked")
        # Without sway's IPC the program is still known, the process is not.
        self.go("ob-", "ou+", f"a{title}", "mpvrisk-test-keylog", "ke", env={"SWAYSOCK": ""})
        self.expect_events(keylog, "+e -e", "mpvrisk-test-keylog ke without sway's IPC", since=8)
        proc = self.go("ob-", f"a{title}", f"mx{executable}", "kf", env={"SWAYSOCK": ""}, expect=1)
        err = self.stderr_of(proc)
        if "wlroots" not in err or "cannot tell a window's executable" not in err:
            raise Failure(f"mx without sway's IPC: standard error {err!r}, expected the wlroots back end named")
        time.sleep(0.3)
        if len(keylog.events()) != 10 or term.bytes() != b"xyz":
            raise Failure(f"mx without sway's IPC sent keys: {' '.join(keylog.events()[10:])} {term.bytes()!r}")

    def list_matches_sway(self):
        """vrisk list --json: valid JSON naming every window sway's tree has,
        each with its title, app id and process, the focused one as such."""
        keylog = self.keylog("vrisk e2e list target")
        self.foot("vrisk e2e list foot")
        self.sway.focus(keylog.title)
        proc = subprocess.run([self.args.vrisk, "list", "--json"], capture_output=True, timeout=20, env=self.sway.env)
        if proc.returncode != 0 or proc.stderr:
            raise Failure(f"vrisk list --json: exit status {proc.returncode}, errors {proc.stderr!r}")
        listed = json.loads(proc.stdout)
        got = sorted((w["title"], tuple(w["program"]), w["pid"], w["focused"]) for w in listed)
        want = sorted((v["name"], (v["app_id"],), v["pid"], v["focused"]) for v in self.sway.windows()
                      if v["shell"] == "xdg_shell")
        if got != want:
            raise Failure(f"vrisk list --json has {got}; sway's tree {want}")
        target = [w for w in listed if w["title"] == keylog.title]
        executable = "wl_keylog"
        if len(target) != 1 or target[0]["executable"] != executable or not isinstance(target[0]["id"], int):
            raise Failure(f"vrisk list --json names the target as {target}, expected one with executable "
                          f"{executable!r}")
        text = subprocess.run([self.args.vrisk, "list"], capture_output=True, timeout=20, env=self.sway.env)
        line = next((l for l in text.stdout.decode(errors="replace").splitlines() if l.endswith(keylog.title)), "")
        if text.returncode != 0 or str(keylog.pid) not in line.split() or "vrisk-test-keylog" not in line:
            raise Failure(f"vrisk list: status {text.returncode}, the target's line {line!r}")

    def guard_off(self):
        """og-: the keys go on into whatever has the focus."""
        bystander = self.keylog("vrisk e2e front")
        target = self.keylog("vrisk e2e og")
        proc = self.start_vrisk("go", "og-", "avrisk e2e og", "ow20", "k{F5 30}")
        wait_for(lambda: len(target.events()) >= 6, "the first F5s at the target", 20)
        self.sway.focus(bystander.title)
        status = self.wait_exit(proc, "after the focus moved, with the guard off", 30)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0 (og-: no guard)")
        total = len(target.events()) + len([t for t in bystander.events() if t in ("+F5", "-F5")])
        if not bystander.pressed() or total < 59:
            raise Failure(f"{len(target.events())} events at the target and {' '.join(bystander.events())} at the "
                          "window that took the focus: with og- the rest go there")

    def slow_focus(self):
        target = self.keylog("vrisk e2e slow", "--focus-delay", "300")
        decoy = self.keylog("vrisk e2e decoy")
        self.sway.focus(decoy.title)
        self.go("avrisk e2e slow", "kab{UP}C")
        self.expect_events(target, "+a -a +b -b +Up -Up +Shift_L +C:S -C:S -Shift_L", "kab{UP}C")

    def no_keyboard_target(self):
        """A window that takes no keyboard gets the focus all the same: the
        keys go nowhere else, and the run ends by itself."""
        bystander = self.keylog("vrisk e2e keyboardless bystander")
        self.keylog("vrisk e2e keyboardless", "--no-keyboard")
        proc = self.start_vrisk("go", "a?vrisk e2e keyboardless", "kabc")
        self.wait_exit(proc, "by itself", 20)
        self.expect_nothing_pressed(bystander)

    def stop_signals(self):
        """SIGTERM or SIGINT in the middle of a k item that binds a character
        to a spare key: nothing held afterwards, as the key log sees it, and
        the last keymap it got is the layout's own again."""
        target = self.keylog("vrisk e2e signals")
        for how in (signal.SIGTERM, signal.SIGINT):
            name = signal.Signals(how).name
            self.sway.standin.reassert()
            wait_for(lambda: target.keymaps(), "a keymap at the key log", 5)
            layout_keymap = keymap_symbols(target.keymaps()[-1])
            seen = target.mark()
            proc = self.start_vrisk("go", "avrisk e2e signals", "k\u03a9+{F5 200}", keep_seat=True)
            wait_for(lambda: target.events(seen).count("+F5:S") >= 3, f"{name}: the first Shift+F5s", 20)
            proc.send_signal(how)
            status = self.wait_exit(proc, f"after {name}", 5)
            if status != 8:
                raise Failure(f"{name}: vrisk exit status {status}, expected 8 (the run was stopped)")
            if target.text(seen)[:1] != "\u03a9":
                raise Failure(f"{name}: the text began {target.text(seen)[:5]!r}, expected Ω first")
            wait_for(lambda: target.held() == (set(), 0), f"{name}: every key and modifier to be let go", 5)
            if len(target.events(seen)) >= 400:
                raise Failure(f"{name}: every key went out")
            keymaps = [keymap_symbols(path) for path in target.keymaps()]
            if not any(k - layout_keymap for k in keymaps):
                raise Failure(f"{name}: no keymap with Ω bound came: the check of the restored keymap shows nothing")
            # The restored keymap comes after the last key's release, and may
            # reach the key log after vrisk has ended.
            try:
                wait_for(lambda: not keymap_symbols(target.keymaps()[-1]) - layout_keymap,
                         f"{name}: the layout's own keymap at the key log", 5)
            except Failure:
                extra = keymap_symbols(target.keymaps()[-1]) - layout_keymap
                raise Failure(f"{name}: the last keymap the key log got still binds {sorted(extra)[:8]}")

    def stop_signal_console(self):
        """SIGTERM in the middle of a console-mode string with Shift held:
        the keys by their place go up as the others do, and the layout's
        keymap comes back in place of console mode's."""
        self.sway.set_layout("us")
        target = self.keylog("vrisk e2e console signal")
        wait_for(lambda: target.keymaps(), "a keymap at the key log", 5)
        layout_ralt = right_alt(target.keymaps()[-1])
        keymaps_before = len(target.keymaps())
        seen = target.mark()
        proc = self.start_vrisk("go", "ocde", "avrisk e2e console signal", "k+{F5 200}", keep_seat=True)
        wait_for(lambda: target.events(seen).count("+F5:S") >= 3, "the first Shift+F5s by their place", 20)
        proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(proc, "after SIGTERM", 5)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (stopped by a signal)")
        wait_for(lambda: target.held() == (set(), 0), "every key and modifier to be let go", 5)
        if len(target.events(seen)) >= 400:
            raise Failure("every key went out")
        if not any(right_alt(k) == ["ISO_Level3_Shift"] for k in target.keymaps()[keymaps_before:]):
            raise Failure("no console keymap (right-hand Alt as AltGr) came: the check of the restored keymap "
                          "shows nothing")
        wait_for(lambda: right_alt(target.keymaps()[-1]) == layout_ralt,
                 f"the layout's own keymap (right-hand Alt {layout_ralt}) at the key log", 5)

    def stop_in_box(self):
        target = self.keylog("vrisk e2e box")
        proc = self.start_vrisk("go", "avrisk e2e box", "k{nosuch}x")
        wait_for(lambda: "SendKeys" in self.windows_of(proc), 'vrisk\'s "SendKeys" box', 20)
        proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(proc, "after SIGTERM during its SendKeys box", 5)
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (the unknown key name came before the stop)")
        self.expect_nothing_pressed(target)

    def key_left_down(self):
        """Keys another program's keyboard holds (a vrisk stopped with Shift
        and F5 down): sway passes no key-up on from vrisk's keyboard for
        them, but a run of vrisk makes its keyboard the seat's, and the
        window it types into believes nothing held: the letter after
        {SHIFT UP} is not a capital. Measured on sway 1.7: sway 1.10 tells
        the window each keyboard's keys apart, and it goes on believing the
        other keyboard's keys held (docs/wayland.md)."""
        found = re.search(r"(\d+)\.(\d+)", self.sway.version or "")
        if found and (int(found.group(1)), int(found.group(2))) >= (1, 8):
            raise Skip(f"{self.sway.version}: another keyboard's keys stay announced to the window")
        target = self.keylog("vrisk e2e left down")
        holder = self.start_vrisk("go", "avrisk e2e left down", "ow300", "k{SHIFT DOWN}{F5 DOWN}{F6 50}",
                                  keep_seat=True)
        wait_for(lambda: 63 in target.held()[0] and target.held()[1] & 1, "the holder's Shift and F5 at the target",
                 20)
        holder.send_signal(signal.SIGSTOP)
        try:
            seen = target.mark()
            self.start_vrisk("go", f"a{target.title}", "k{SHIFT UP}a", keep_seat=True)
            status = self.wait_exit(self.started[-1], "by itself", 20)
            if status != 0:
                raise Failure(f"vrisk exit status {status}, expected 0")
            if target.text(seen) != "a":
                raise Failure(f"the target got {target.text(seen)!r}, expected 'a'")
            if target.held() != (set(), 0):
                raise Failure(f"the target still believes {target.held()} held")
        finally:
            holder.kill()
            holder.wait(timeout=5)

    def keeper_lets_go_after_sigkill(self):
        """SIGKILL at random moments of long strings: sway lets go of a dead
        virtual keyboard's keys but tells the focused window nothing of its
        modifiers; the keeper's keyboard does, and the window believes
        nothing held, its last keymap the layout's own. The keeper is gone
        within a second, and the next run types no capital."""
        seed = int(os.environ.get("VRISK_KEEPER_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        target = self.keylog("vrisk e2e killed")
        self.sway.standin.reassert()
        wait_for(lambda: target.keymaps(), "a keymap at the key log", 5)
        layout_keymap = keymap_symbols(target.keymaps()[-1])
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
                    continue
                extra = keymap_symbols(target.keymaps()[-1]) - layout_keymap
                if extra:
                    problems.append(f"{label}: the last keymap the key log got still binds {sorted(extra)[:8]}")
                if KEEPER_LINE not in self.stderr_of(proc):
                    problems.append(f"{label}: standard error {self.stderr_of(proc)!r} has no line of the keeper's")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))
        seen = target.mark()
        self.go(f"a{target.title}", "ka")
        if target.text(seen) != "a":
            raise Failure(f"the next run typed {target.text(seen)!r}, expected 'a'")

    def keeper_sends_nothing_at_a_normal_end(self):
        """A run that ends by itself: its keeper sends nothing, says nothing and
        has gone when vrisk has."""
        target = self.keylog("vrisk e2e kept")
        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{a 10}{LWIN DOWN}x")
        keepers = wait_for(lambda: keepers_of(proc.pid), "vrisk's keeper to run", 20)
        status = self.wait_exit(proc, "by itself", 20)
        if status != 0 or self.stderr_of(proc) or not all(process_gone(k) for k in keepers):
            raise Failure(f"exit status {status}, standard error {self.stderr_of(proc)!r}, keepers "
                          f"{[k for k in keepers if not process_gone(k)]} still there")
        self.expect_events(target, "+Shift_L " + "+A:S -A:S " * 10 + "-Shift_L +Super_L +x:4 -x:4 -Super_L",
                           "k+{a 10}{LWIN DOWN}x")

    def run_under(self, item):
        """vrisk go ob- with `item` against a key log of its own, once it is at
        work: the first keys came, or the z wait activated the target (a decoy
        had the focus before)."""
        target = self.keylog(f"vrisk e2e stall {item}")
        decoy = self.keylog(f"vrisk e2e stall decoy {item}")
        self.sway.focus(decoy.title)
        focused = len(target.focus_ins())
        proc = self.start_vrisk("go", "ob-", f"a{target.title}", item)
        if item.startswith("k"):
            wait_for(lambda: len(target.events()) >= 6, f"{item}: the first keys at the target", 20)
        else:
            wait_for(lambda: len(target.focus_ins()) > focused, f"{item}: the wait to activate the target", 20)
        return target, proc

    def compositor_stalls(self):
        """sway stopped (SIGSTOP, SIGCONT after) during k+{F5 200} (Shift held) and z10:
        vrisk ends with a failure that says so within STALL_BOUND; once sway
        goes on the key log believes nothing held, and nothing of vrisk's runs."""
        for item in ("k+{F5 200}", "z10"):
            target, proc = self.run_under(item)
            with Stopped(self.sway.proc.pid):
                expect_failure_within(self, proc, STALL_BOUND, f"sway stopped during {item}", SILENT)
            wait_for(lambda: target.held() == (set(), 0), f"{item}: every key let go once sway went on", 5)
            nothing_of_vrisk_left(self.args.vrisk, item)

    def compositor_dies(self):
        """sway killed (SIGKILL) during k+{F5 200} (Shift held) and z10: vrisk ends at once
        with a failure that says so, and nothing of it runs on."""
        for n, item in enumerate(("k+{F5 200}", "z10")):
            if n > 0:
                self.stop_all()
                self.sway.stop()
                self.sway.start()
                self.sway.set_layout("us")
            _, proc = self.run_under(item)
            self.sway.proc.kill()
            expect_failure_within(self, proc, STALL_BOUND, f"sway killed during {item}", GONE)
            nothing_of_vrisk_left(self.args.vrisk, item)
        self.keylogs = []  # gone with their desktop

    def boxes_off(self):
        proc = self.start_vrisk("go", "ob-", "a!no such window")
        shown = set()

        def ended():
            shown.update(self.windows_of(proc))
            return proc.poll() is not None
        wait_for(ended, "vrisk go ob- 'a!no such window' to end by itself", 10)
        said = self.stderr_of(proc)
        problems = []
        if proc.returncode != 3:
            problems.append(f"exit status {proc.returncode}, expected 3")
        if shown:
            problems.append(f"its windows came up: {sorted(shown)}")
        if "vrisk: couldn't AppActivateContains(no such window)" not in said:
            problems.append(f"standard error says {said.strip()[-200:]!r}")
        if problems:
            raise Failure("; ".join(problems))

    def first_character(self, runs=20, seat_keyboard=True):
        """The first character of a run arrives: the focus on another window
        first, vrisk finds and activates the target and types at once."""
        decoy = self.keylog("vrisk e2e decoy")
        log = self.keylog("vrisk e2e first log")
        term = self.foot("vrisk e2e first foot")
        if not seat_keyboard:
            self.sway.no_keyboard()
        lost = []
        for n in range(runs):
            text = chr(ord("A") + n) + "bcdefghijklmnopqrst"
            target = log if n % 2 == 0 else term
            self.sway.focus(decoy.title)
            before = target.mark()
            self.start_vrisk("go", "a" + target.title, "ow0", "k" + text, keep_seat=True)
            got = lambda: (target.text(before) if target is log else  # noqa: E731
                           target.bytes()[before:].decode(errors="replace"))
            try:
                wait_for(lambda: len(got()) >= len(text), f"{text!r} at {target.title}", 10)
            except Failure:
                pass
            proc = self.started[-1]
            status = self.wait_exit(proc, "by itself", 10)
            if got() != text or status != 0:
                lost.append(f"run {n + 1} into {target.title}: got {got()!r} (status {status})")
        if lost:
            raise Failure(f"{len(lost)} of {runs} runs:\n  " + "\n  ".join(lost))

    # ------------------------------------------------------------ cases: the window

    def window(self):
        """vrisk's window natively on Wayland, read and driven through AT-SPI."""
        bus = AccessibleBuses(self.args.work)
        try:
            bus.start()
            os.environ.update(bus.env)
            import accessible  # after the bus exists: pyatspi connects on import
            from accessible import Program, text_of
            target = self.keylog("vrisk e2e window target")
            proc = self.start_vrisk("aSome Title", "kxyz", "k1, 2", env=dict(bus.env, NO_AT_BRIDGE="0"))
            view = self.sway.wait_window(CAPTION, pid=proc.pid, timeout=20)
            if view["shell"] != "xdg_shell":
                raise Failure(f"vrisk's window is no native Wayland window (shell {view['shell']})")
            program = Program(proc.pid)
            frame = program.main_window()
            log = program.wait_log(lambda log: log.endswith(PREVIEW_END), "the preview's end line")
            problems = []
            if frame.name != CAPTION:
                problems.append(f"caption {frame.name!r}, expected {CAPTION!r}")
            if text_of(program.control("editwname")) != "Some Title":
                problems.append(f"editwname reads {text_of(program.control('editwname'))!r}")
            if text_of(program.control("EditKeys")) != '"aSome Title" kxyz "k1, 2"':
                problems.append(f"EditKeys reads {text_of(program.control('EditKeys'))!r}")
            if not log.endswith(f"\r\naSome Title\r\nkxyz\r\nk1, 2\r\n{DONE}\r\n{PREVIEW_END}"):
                problems.append(f"the log ends {log[-120:]!r}")
            if problems:
                raise Failure("\n  " + "\n  ".join(problems))
            # "_Send It" by its click action types into the key log.
            self.sway.standin.reassert()
            program.set_command_window(f'"a{target.title}" kabc')
            accessible.press(program.control("ButtonDOit"))
            self.expect_events(target, "+a -a +b -b +c -c", "kabc from Send It")
            program.wait_log(lambda log: log.endswith(f"\r\nkabc\r\n{DONE}"), "the Send It run's end in the log")
            self.sway.close(pid=proc.pid)
            status = self.wait_exit(proc, "after its window was closed", 15)
            if status != 0:
                raise Failure(f"vrisk exit status {status} after its window was closed, expected 0")
        finally:
            bus.stop()
            for name in bus.env:
                os.environ.pop(name, None)

    # ------------------------------------------------------------ cases: the back end

    def backend_choice(self):
        target = self.keylog("vrisk e2e backend")
        problems = []
        # Forced, and chosen by itself with an X display named that is not there.
        # VRISK_DEBUG makes it say which back end it took.
        for what, env in [("VRISK_BACKEND=wayland", {"VRISK_BACKEND": "wayland"}),
                          ("VRISK_BACKEND=wlroots", {"VRISK_BACKEND": "wlroots"}),
                          ("no VRISK_BACKEND, DISPLAY=:97 (no such server)", {"DISPLAY": ":97", "VRISK_DEBUG": "1"})]:
            seen = target.mark()
            try:
                proc = self.go("avrisk e2e backend", "kab", env=env)
                self.expect_events(target, "+a -a +b -b", f"kab with {what}", since=seen)
                if "VRISK_DEBUG" in env and "wlroots" not in self.stderr_of(proc):
                    problems.append(f"{what}, VRISK_DEBUG=1: standard error does not name the wlroots back end: "
                                    f"{self.stderr_of(proc).strip()[-200:]!r}")
            except Failure as failure:
                problems.append(f"{what}: {failure}")
        # Forced X11 under sway without XWayland: the X11 back end's error; a
        # name that is no back end: an error that names those there are.
        for what, env, want in [("VRISK_BACKEND=x11 with no X server", {"VRISK_BACKEND": "x11", "DISPLAY": ":97"},
                                 "X display"),
                                ("VRISK_BACKEND=nosuch", {"VRISK_BACKEND": "nosuch"}, "wlroots")]:
            proc = self.start_vrisk("go", "avrisk e2e backend", "kab", env=env)
            status = self.wait_exit(proc, "by itself", 15)
            said = self.stderr_of(proc)
            if status != 9 or want not in said:
                problems.append(f"{what}: status {status}, said {said.strip()[-200:]!r}; expected 9 and {want!r}")
        # weston offers neither protocol: refused when forced, X11 when chosen.
        weston = WestonSession(self.args.work)
        try:
            weston.start()
            for what, env, want in [
                    ("VRISK_BACKEND=wayland under weston", {"VRISK_BACKEND": "wayland"},
                     "vrisk: the Wayland desktop offers no virtual keyboard"),
                    ("no VRISK_BACKEND under weston, no DISPLAY", {}, "X display")]:
                proc = self.start_vrisk("go", "ax", "kab", env=dict(weston.env, **env), sway_env=False)
                status = self.wait_exit(proc, f"by itself ({what})", 15)
                said = self.stderr_of(proc)
                if status != 9 or want not in said:
                    problems.append(f"{what}: status {status}, said {said.strip()[-200:]!r}; expected 9 and {want!r}")
        finally:
            weston.stop()
        if target.pressed()[6:]:
            problems.append(f"the key log received more: {' '.join(target.events())}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))


def missing_backend(vrisk):
    """Why vrisk cannot be run on Wayland here, or None."""
    dynamic = run(["readelf", "-d", vrisk], f"readelf -d {vrisk}", check=False).stdout.decode(errors="replace")
    if "libwayland-client" not in dynamic:
        return f"the program under test has no Wayland back end ({vrisk} does not link libwayland-client)"
    return None


def main():
    global MISSING_BACKEND
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--bin", required=True, help="the build directory of tests/wayland/clients (wl_keylog and friends)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    args.bin = os.path.abspath(args.bin)
    os.makedirs(args.work, exist_ok=True)
    os.chmod(args.work, 0o755)
    MISSING_BACKEND = missing_backend(args.vrisk)

    # Ended on every way out, a stop from outside too.
    sway = SwaySession(os.path.join(args.work, "sway"), args.bin)
    suite = Suite(args, sway)
    try:
        sway.start()
        sway.set_layout("us")
        foot = run(["foot", "--version"], "foot --version", check=False).stdout.decode(errors="replace").split("\n")[0]
        print(f"== headless sway, {', '.join(v for v in (sway.version, foot.strip()) if v)}", flush=True)
        suite.case("the desktop: the seat's layout reaches a new window; foot, zenity and weston start",
                   suite.desktop, runs_vrisk=False)
        for layout in ["us", "de"]:
            suite.case(f"{layout}: key strings arrive as keysyms, modifiers and text",
                       lambda layout=layout: suite.key_table(layout))
            rows = [(k, b, t) for k, b, t, _ in TEXT_TABLE]
            rows += [(ASCII_KEYS, ASCII.encode(), ASCII), (NO_KEY, NO_KEY.encode(), NO_KEY)]
            suite.case(f"{layout}: texts, every printable ASCII character and {NO_KEY} arrive byte for byte in "
                       "foot's cat and in the key log", lambda layout=layout, rows=rows: suite.texts(layout, rows))
            suite.case(f"{layout}: a GTK 3 entry (zenity) prints the text typed into it",
                       lambda layout=layout: suite.zenity(layout))
        suite.case("de: AltGr's characters on their own keys with AltGr, and the umlauts", suite.altgr_on_layout)
        suite.case("text: 10,000 characters piped into t- (ow1) arrive in foot's cat byte for byte", suite.piped_text)
        suite.case(f"text: seat us, ocde: a German guest reading evdev codes gets {CONSOLE_TEXT!r}, the modifiers "
                   "follow, the layout's keymap back; without oc it does not", suite.console_mode)
        suite.case("default example: Control+S, Alt+F4 closes the Zindle 3.20 window, z4 ends early, exit 0",
                   suite.default_example)
        suite.case("a?x kabc with no such window: ends by itself with 1, nothing typed anywhere",
                   suite.no_such_window)
        suite.case("another window focused (swaymsg) during k{TAB 50}: no key reaches it, exit 6", suite.focus_moved)
        suite.case("k%{F4}abc: Alt+F4 closes the target, the window behind gets no key, exit 6",
                   suite.alt_f4_guard)
        suite.case("the focus on the target's dialog or another window of its process: the keys go on, exit 0",
                   suite.own_program_keeps_keys)
        suite.case("the focus guard: another program's window that names the target its parent (xdg-foreign) "
                   "gets no key, exit 6", suite.foreign_dialog)
        suite.case("the focus guard without sway's IPC (SWAYSOCK empty): the target's own window only, its dialog "
                   "stops the keys, exit 6", suite.no_process_ids)
        suite.case("two windows of one title from two programs: ou+ refuses (exit 4, nothing sent), mx, mp, mi "
                   "and mr pick one; without sway's IPC mp still does, mx is an error", suite.exactly_that_window)
        suite.case("vrisk list --json parses and agrees with swaymsg -t get_tree; vrisk list names the target",
                   suite.list_matches_sway)
        suite.case("og-: the focus taken elsewhere, the keys go on there, exit 0", suite.guard_off)
        suite.case("a target slow to take the focus gets every key", suite.slow_focus)
        suite.case("a target that takes no keyboard: no key anywhere else, the run ends", suite.no_keyboard_target)
        suite.case("SIGTERM or SIGINT during kΩ+{F5 200}: exit 8, nothing held, the layout's keymap back",
                   suite.stop_signals)
        suite.case("SIGTERM during ocde k+{F5 200}: exit 8, nothing held, the layout's keymap back",
                   suite.stop_signal_console)
        suite.case("SIGTERM during a SendKeys box (k{nosuch}) ends the run, exit 2", suite.stop_in_box)
        suite.case("keys another program's keyboard holds: after {SHIFT UP} the target believes nothing held, a "
                   "letter comes in lower case", suite.key_left_down)
        suite.case("SIGKILL at random moments of long strings: the keeper's keyboard lets go, the key log believes "
                   "nothing held, the keeper gone within a second", suite.keeper_lets_go_after_sigkill)
        suite.case("a normal end: the keeper sends nothing and is gone with vrisk",
                   suite.keeper_sends_nothing_at_a_normal_end)
        suite.case("ob- 'a!no such window': ends at once with 1, no box, the error on standard error",
                   suite.boxes_off)
        suite.case("the first character arrives: 20 runs of 20 characters, each starting with a capital",
                   suite.first_character)
        suite.case("no keyboard on the seat: the first character arrives, 10 runs",
                   lambda: suite.first_character(10, seat_keyboard=False))
        suite.case("the window natively on Wayland through AT-SPI: a preview, Send It types, closing ends it with 0",
                   suite.window)
        suite.case("the back end: forced (wayland, wlroots, x11, none such), chosen by itself, refused under weston",
                   suite.backend_choice)
        suite.case(f"sway stopped during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, saying why, "
                   "nothing held once it goes on", suite.compositor_stalls)
        # Last: it ends the desktop.
        suite.case(f"sway killed during k+{{F5 200}} and z10: exit 9 within {STALL_BOUND:g} s, saying why",
                   suite.compositor_dies)
    finally:
        suite.stop_all() if sway.alive() else None
        sway.stop()
    if suite.cases.skipped and MISSING_BACKEND:
        print(f"could not run {len(suite.cases.skipped)} case(s): {MISSING_BACKEND}")
    return suite.cases.summary()


if __name__ == "__main__":
    sys.exit(main())
