#!/usr/bin/python3
"""End-to-end tests of the Linux vrisk against real X programs: keylog windows
(tests/x11/keylog), an xterm running cat, and Wine's notepad.

Starts its own Xvfb (and a throw-away Wine prefix) and runs every case with
openbox, then again with no window manager. Every wait polls a condition with
a deadline and says what it awaited when it fails. After every case no key may
be left down. Prints one line per case; the last line is
"linux-e2e: N passed, M failed, K skipped".

  run_linux_e2e.py --vrisk dist/linux/vrisk --keylog build/tests/x11/x11_keylog
                   --wintool build-e2e/wintool.exe --work DIR [--only TEXT] [--wm openbox|none]
"""

import argparse
import json
import os
import random
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402
from harness import Cases, Failure, Skip, stop_process, wait_for  # noqa: E402
from stalls import processes_running  # noqa: E402
from key_logs import XKeylog  # noqa: E402
from targets import Notepad, XtermCat  # noqa: E402
from x11_session import FocusWatch, X11Session  # noqa: E402
from guest_layout import german_text  # noqa: E402
from Xlib import display  # noqa: E402

CAPTION = "vrisk (11/5/16 ur) "


def bus_processes(names, mark):
    """pid -> name of the running processes with one of these names that
    carry `mark` (NAME=VALUE) in their environment. A bus daemonizes: it
    leaves the tree and the session of what started it, but keeps the
    environment it was given, and so do the processes it starts; others'
    buses on this machine do not have the mark."""
    found = {}
    want = mark.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
            # comm holds 15 characters at most.
            if not any(name == n[:15] for n in names):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
        except OSError:  # gone, or another user's
            continue
        found[int(entry)] = name
    return found

def keepers_of(parent):
    """Pids of the keepers of the keys that `parent` started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if b"--key-keeper" in argv[1:2] and ppid == parent:
            found.append(int(entry))
    return found


def balanced(lines):
    """Whether a key log's lines show as many releases as presses."""
    return sum(line.startswith("press ") for line in lines) == sum(line.startswith("release ") for line in lines)


def process_gone(pid):
    """Ended, or ended and not yet reaped by whoever inherited it."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


KEEPER_LINE = "its keeper released"

# Long key strings, killed with SIGKILL at random moments: what each holds
# down all along (a prefix's Shift or Control, keys held with DOWN, keys
# bound to spare keycodes for characters and for a key the keymap lacks).
KILLED_STRINGS = [
    ("Shift held by a prefix", ["k+{a 300}"]),
    ("Control held for a group", ["k^(x{F5 300})"]),
    ("keys held with DOWN", ["k{LWIN DOWN}{RCTRL DOWN}{F5 300}"]),
    ("keys bound for characters and for F20", ["k{F20 DOWN}{Ω 100}€{日 100}"]),
    ("keys by their place, console mode", ["ocus", "k+{a 300}"]),
]
# How long vrisk may take to end once its X server stops answering: the
# back end's limit for an unanswered round trip (2 s) and the watch's look
# after 100 ms, with room for a loaded machine.
STALL_BOUND = 4.0


def private_x_server(work):
    """An Xvfb of the case's own, which the case may stop or kill: its process and display."""
    read_end, write_end = os.pipe()
    with open(os.path.join(work, "xvfb-private.log"), "ab") as log:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                                 "-nolisten", "tcp"], stdout=log, stderr=log, pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    try:
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            if time.monotonic() >= deadline:
                raise Failure("timed out after 30 s waiting for a private Xvfb to name its display")
            chunk = os.read(read_end, 16) if select.select([read_end], [], [], 1)[0] else b""
            if chunk == b"" and proc.poll() is not None:
                raise Failure("a private Xvfb ended before naming its display")
            number += chunk
    finally:
        os.close(read_end)
    return proc, ":" + number.decode().strip()


def keys_down_on(name):
    """Keycodes down on the X server `name`, read by a connection of its own."""
    d = display.Display(name)
    try:
        bits = d.query_keymap()
        return [i * 8 + b for i, byte in enumerate(bits) for b in range(8) if byte >> b & 1]
    finally:
        d.close()


def run_tool(cmd):
    """A tool's standard output; fails naming it."""
    done = subprocess.run(cmd, capture_output=True, timeout=20)
    if done.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed ({done.returncode}): {done.stderr.decode(errors='replace')[:200]}")
    return done.stdout.decode("utf-8", "replace")


# Key strings and the key events a keylog window must receive: +keysym down,
# -keysym up, :S :C :A :G the Shift, Control, Alt (Mod1), AltGr (Mod5) state a
# key that is no modifier arrived with; then its text, where that is the key
# string's business (None where it is not). A third column, where given, is
# what a German layout types instead.
KEY_TABLE = [
    ("abc", "+a -a +b -b +c -c", "abc", None),
    ("+abc", "+Shift_L +A:S -A:S -Shift_L +b -b +c -c", "Abc", None),
    ("+(abc)", "+Shift_L +A:S -A:S +B:S -B:S +C:S -C:S -Shift_L", "ABC", None),
    ("A!?", "+Shift_L +A:S -A:S -Shift_L +Shift_L +exclam:S -exclam:S -Shift_L "
            "+Shift_L +question:S -question:S -Shift_L", "A!?", None),
    ("1 2,./", "+1 -1 +space -space +2 -2 +comma -comma +period -period +slash -slash", "1 2,./",
     "+1 -1 +space -space +2 -2 +comma -comma +period -period +Shift_L +slash:S -slash:S -Shift_L"),
    # A character in braces is itself, in the case it was written in.
    ("{a 3}{F1 0}z{A 2}", "+a -a +a -a +a -a +z -z +Shift_L +A:S -A:S +A:S -A:S -Shift_L", "aaazAA", None),
    ("{{}{}}", "+Shift_L +braceleft:S -braceleft:S -Shift_L +Shift_L +braceright:S -braceright:S -Shift_L", "{}",
     # AltGr's characters on German: see AltGr below.
     "+braceleft -braceleft +braceright -braceright"),
    ("{+}{%}{^}{(}{)}",
     "+Shift_L +plus:S -plus:S -Shift_L +Shift_L +percent:S -percent:S -Shift_L "
     "+Shift_L +asciicircum:S -asciicircum:S -Shift_L +Shift_L +parenleft:S -parenleft:S -Shift_L "
     "+Shift_L +parenright:S -parenright:S -Shift_L", "+%^()",
     "+plus -plus +Shift_L +percent:S -percent:S -Shift_L +asciicircum -asciicircum "
     "+Shift_L +parenleft:S -parenleft:S -Shift_L +Shift_L +parenright:S -parenright:S -Shift_L"),
    ("~", "+Return -Return", "\r", None),
    ("{ENTER}{TAB}{BS}{ESC}", "+Return -Return +Tab -Tab +BackSpace -BackSpace +Escape -Escape", "\r\t\b\x1b", None),
    ("{F5 3}{f6}", "+F5 -F5 +F5 -F5 +F5 -F5 +F6 -F6", "", None),
    ("x{LEFT 2}y", "+x -x +Left -Left +Left -Left +y -y", "xy", None),
    ("{UP}{DOWN}{RIGHT}{PGUP}{PGDN}{HOME}{END}{INS}{DEL}",
     "+Up -Up +Down -Down +Right -Right +Prior -Prior +Next -Next +Home -Home +End -End "
     "+Insert -Insert +Delete -Delete", None, None),
    ("+{UP}{TAB 2}", "+Shift_L +Up:S -Up:S -Shift_L +Tab -Tab +Tab -Tab", None, None),
    ("$S", "+Control_L +s:C -s:C -Control_L", "\x13", None),
    ("^(ab)", "+Control_L +a:C -a:C +b:C -b:C -Control_L", "\x01\x02", None),
    ("%x@y", "+Alt_L +x:A -x:A -Alt_L +Alt_L +y:A -y:A -Alt_L", None, None),
    ("0123456789", " ".join(f"+{d} -{d}" for d in "0123456789"), "0123456789", None),
    # € is on no US key. German has these on AltGr's level, which the X11 back
    # end does not press: it types them on keys bound for them, as characters
    # on no key (host/xkb/key_tables.cpp), so no modifier comes with them.
    ("{@}€[]|", "+Shift_L +at:S -at:S -Shift_L +EuroSign -EuroSign +bracketleft -bracketleft "
                "+bracketright -bracketright +Shift_L +bar:S -bar:S -Shift_L", "@€[]|",
     "+at -at +EuroSign -EuroSign +bracketleft -bracketleft +bracketright -bracketright +bar -bar"),
]

# Texts, byte for byte as xterm's cat must write them; the same text in keylog
# where given (None: keys whose bytes are xterm's own), and in notepad where
# the last column says so (Wine is slow to start: a few rows are enough).
TEXT_TABLE = [
    ("Hello, World!", b"Hello, World!", "Hello, World!", True),
    ("Grüße, café — 5 €", "Grüße, café — 5 €".encode(), "Grüße, café — 5 €", True),
    ("{{}{}}{@}{+}{%}{~}{^}{(}{)}", b"{}@+%~^()", "{}@+%~^()", False),
    ('A!?#&*_|:"<>', b'A!?#&*_|:"<>', 'A!?#&*_|:"<>', False),
    ("-=[]\\;',./", b"-=[]\\;',./", "-=[]\\;',./", False),
    ("x{BS}y~{TAB}{ESC}", b"x\x7fy\r\t\x1b", None, False),
    ("{UP}{F5}{HOME}{DEL}", b"\x1b[A\x1b[15~\x1b[H\x1b[3~", None, False),
    ("$S^(ab)%x", b"\x13\x01\x02\x1bx", None, False),
]

# Characters each layout types with AltGr, and characters it has no key for.
ALTGR_DE = ("{@}€{{}{}}[]\\{~}|", "@€{}[]\\~|")
# Wine 8 gives a key outside its layout table a virtual key only while its few
# spare codes last: on the German layout the first six characters bound at
# once arrive and the rest are dropped (xmodmap and xdotool binding the same
# keys show the same). xterm and the key log get all nine, in the ALTGR_DE case.
ALTGR_DE_WINE = ("{@}€{{}{}}[]", "@€{}[]")
# A text piped into a t- item: 10,000 characters, in lines, with tabs and
# characters no layout has (typed on keys bound for them).
PIPED_LINE = "The quick brown fox jumps over the lazy dog; 1+1=2 {ok} ~^%@$() \t\"q\" é Ω"
PIPED_TEXT = "".join(f"{n:04} {PIPED_LINE}\n" for n in range(10000))[:10000]

# What console mode must type into a guest with a German layout of its own.
CONSOLE_TEXT = "Grüße, @home: z/y!"

NO_KEY = {"us": ("é€Ω日本", "é€Ω日本"), "de": ("é Ω 日本", "é Ω 日本")}
# What German has where US has other keys: umlauts, and Y and Z swapped.
GERMAN = ("zyäöüß+(zy)", "zyäöüßZY")

# Every key a keyboard has: each name and the keysym a keylog window gets for
# it, the numpad's digits as NumLock-off X starts them. Keys the keymap lacks
# (F17 to F24, the numpad's digits, XF86Stop, XF86Launch0 here) arrive on
# keycodes bound for them. A third column, where given, is what German has:
# its right Alt is AltGr.
NEW_KEYS = [
    ("LWIN", "Super_L"), ("RWIN", "Super_R"), ("APPSKEY", "Menu"), ("SPACE", "space"), ("PAUSE", "Pause"),
    *((f"NUMPAD{d}", f"KP_{d}") for d in range(10)),
    ("NUMPADDOT", "KP_Decimal"), ("NUMPADADD", "KP_Add"), ("NUMPADSUB", "KP_Subtract"),
    ("NUMPADMULT", "KP_Multiply"), ("NUMPADDIV", "KP_Divide"), ("NUMPADENTER", "KP_Enter"),
    *((f"F{n}", f"F{n}") for n in range(17, 25)),
    ("SHIFT", "Shift_L"), ("CTRL", "Control_L"), ("ALT", "Alt_L"),
    ("LSHIFT", "Shift_L"), ("RSHIFT", "Shift_R"), ("LCTRL", "Control_L"), ("RCTRL", "Control_R"),
    ("LALT", "Alt_L"), ("RALT", "Alt_R", "ISO_Level3_Shift"),
    ("VOLUME_MUTE", "XF86AudioMute"), ("VOLUME_DOWN", "XF86AudioLowerVolume"),
    ("VOLUME_UP", "XF86AudioRaiseVolume"), ("MEDIA_NEXT", "XF86AudioNext"), ("MEDIA_PREV", "XF86AudioPrev"),
    ("MEDIA_STOP", "XF86AudioStop"), ("MEDIA_PLAY_PAUSE", "XF86AudioPlay"),
    ("BROWSER_BACK", "XF86Back"), ("BROWSER_FORWARD", "XF86Forward"), ("BROWSER_REFRESH", "XF86Reload"),
    ("BROWSER_STOP", "XF86Stop"), ("BROWSER_SEARCH", "XF86Search"), ("BROWSER_FAVORITES", "XF86Favorites"),
    ("BROWSER_HOME", "XF86HomePage"),
    ("LAUNCH_MAIL", "XF86Mail"), ("LAUNCH_MEDIA", "XF86AudioMedia"), ("LAUNCH_APP1", "XF86Launch0"),
    ("LAUNCH_APP2", "XF86Launch1"), ("SLEEP", "XF86Sleep"),
    # Any virtual key by its number, through the same table.
    ("VK5B", "Super_L"), ("vkad", "XF86AudioMute"),
]

# Keys held down and let go, and the key events they make; then the text.
HELD_KEYS = [
    ("{LWIN DOWN}r{LWIN UP}", "+Super_L +r:4 -r:4 -Super_L", None),
    ("{SHIFT DOWN}abc{SHIFT UP}", "+Shift_L +A:S -A:S +B:S -B:S +C:S -C:S -Shift_L", "ABC"),
    ("{shift down}aB{shift up}b", "+Shift_L +A:S -A:S +B:S -B:S -Shift_L +b -b", "ABb"),
    # Still held at the end: let go in the order they went down.
    ("{RCTRL DOWN}{LWIN DOWN}x", "+Control_R +Super_L +x:C4 -x:C4 -Control_R -Super_L", None),
    # A key the keymap lacks, held across other keys.
    ("{F20 DOWN}a{F20 UP}", "+F20 +a -a -F20", "a"),
    ("{NUMPADENTER DOWN}{ENTER DOWN}{ENTER UP}", "+KP_Enter +Return -Return -KP_Enter", None),
]


class Suite:
    def __init__(self, args, session):
        self.args = args
        self.session = session
        self.started = []
        self.cases = Cases("linux-e2e", only=args.only)
        self.serial = 0

    # ------------------------------------------------------------ running cases

    def case(self, name, fn):
        """Runs one case and the checks that follow every case."""
        label = f"{name} [{'openbox' if self.session.wm_name == 'openbox' else 'no window manager'}]"
        self.cases.run(label, fn, after=self.after_case, cleanup=self.stop_all)

    def after_case(self):
        """Whatever the case did, no key may be left down, nor the layout changed."""
        try:
            vrisk_left = [p for p in self.started if p.kind == "vrisk" and p.poll() is None]
            if vrisk_left:
                return f"{len(vrisk_left)} vrisk process(es) still running after the case"
            try:
                wait_for(lambda: not self.session.keys_down(), "every key to be up after the case", 3)
            except Failure as failure:
                modifiers = self.session.modifiers_down()
                return f"{failure}: keycodes {self.session.keys_down()} down, modifiers {modifiers or 'none'}"
            return None
        finally:
            self.session.set_layout("us")

    def stop_all(self):
        for proc in reversed(self.started):
            stop_process(proc)
        self.started = []

    def track(self, proc, kind):
        proc.kind = kind
        self.started.append(proc)
        return proc

    # ------------------------------------------------------------ targets

    def keylog(self, title, *options):
        self.serial += 1
        target = XKeylog(self.session, self.args.keylog, title, list(options),
                        os.path.join(self.args.work, f"keylog{self.serial}.log"))
        self.track(target.proc, "keylog")
        return target

    def xterm(self, title):
        target = XtermCat(self.session, title, self.args.work)
        self.track(target.proc, "xterm")
        return target

    def notepad(self):
        if self.session.wine_env is None:
            raise Skip("no Wine session")
        target = Notepad(self.session, self.args.wintool)
        self.track(target.proc, "notepad")
        return target

    # ------------------------------------------------------------ running vrisk

    def start_vrisk(self, *items, env=None):
        self.serial += 1
        err_path = os.path.join(self.args.work, f"vrisk{self.serial}.stderr")
        err = open(err_path, "wb")
        proc = subprocess.Popen([self.args.vrisk, *items], stdout=subprocess.DEVNULL, stderr=err, env=env)
        err.close()
        proc.items = items

        def stderr_text():
            with open(err_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        proc.stderr_text = stderr_text
        return self.track(proc, "vrisk")

    def go(self, *items, expect=0, timeout=30):
        """Runs `vrisk go ITEMS` to its end and checks its status; an error box
        where none should be fails at once."""
        proc = self.start_vrisk("go", *items)
        status = self.wait_exit(proc, "by itself", timeout, error_box_ends_it=expect == 0)
        if status != expect:
            raise Failure(f"vrisk go {' '.join(items)}: " +
                          ("an Error box came up" if status is None else f"exit status {status}, expected {expect}"))
        return status

    def wait_exit(self, proc, what, timeout, error_box_ends_it=False):
        """The exit status; None when `error_box_ends_it` and vrisk showed an
        error box instead (it is ended then: the box would wait for its OK)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return proc.wait(timeout=0.1)
            except subprocess.TimeoutExpired:
                pass
            windows = [title for title, pid, viewable in self.session.clients().values()
                       if pid == proc.pid and viewable]
            if error_box_ends_it and "Error" in windows:
                stop_process(proc)
                return None
            if time.monotonic() >= deadline:
                stop_process(proc)
                raise Failure(f"vrisk {' '.join(proc.items)} did not end {what} within {timeout} s "
                              f"(its windows shown: {windows or 'none'})")

    def shown_window(self, proc, title, timeout=15):
        """A viewable window of vrisk's with this title (a box's caption)."""
        return wait_for(lambda: next((wid for wid, (t, pid, viewable) in self.session.clients().items()
                                      if pid == proc.pid and t == title and viewable), None),
                        f'vrisk\'s "{title}" box', timeout)

    def vrisk_window(self, proc):
        """vrisk's main window (shown or hidden)."""
        return wait_for(lambda: next((wid for wid, (title, pid, _) in self.session.clients().items()
                                      if pid == proc.pid and title == CAPTION), None),
                        f'vrisk\'s window "{CAPTION}"', 15)

    expect_nothing_pressed = staticmethod(harness.expect_nothing_pressed)

    @staticmethod
    def expect_events(target, want, what, timeout=10):
        harness.expect_events(target.events, want, what, timeout)

    # ------------------------------------------------------------ cases: keys

    def key_table(self, layout):
        self.session.set_layout(layout)
        target = self.keylog(f"vrisk e2e keys {layout}")
        problems = []
        seen = 0
        for keys, events, text, german in KEY_TABLE:
            want = (german if layout == "de" and german else events).split()
            try:
                self.go(f"a{target.title}", "ow0", "k" + keys)
            except Failure as failure:
                problems.append(f"k{keys}: {failure}")
            try:
                wait_for(lambda: len(target.events()) >= seen + len(want), f"the key events of k{keys}", 5)
            except Failure:
                pass
            got = target.events()[seen:]
            got_text = "".join(line.split(" text=", 1)[1] for line in target.key_lines()[seen:]
                               if line.startswith("press ") and " text=" in line)
            if got != want:
                problems.append(f"k{keys}: received {' '.join(got) or 'nothing'}, expected {' '.join(want)}")
            elif text is not None and got_text != text:
                problems.append(f"k{keys}: text {got_text!r}, expected {text!r}")
            seen += len(got)
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def new_keys(self, layout):
        self.session.set_layout(layout)
        target = self.keylog(f"vrisk e2e new keys {layout}")
        # A k item takes at most 255 characters: several of them.
        items, item = [], ""
        for name, *_ in NEW_KEYS:
            if len(item) + len(name) + 2 > 200:
                items.append("k" + item)
                item = ""
            item += "{" + name + "}"
        items.append("k" + item)
        self.go(f"a{target.title}", "ow0", *items)
        keysyms = [row[2] if layout == "de" and len(row) > 2 else row[1] for row in NEW_KEYS]
        self.expect_events(target, " ".join(f"+{k} -{k}" for k in keysyms), f"every new key on {layout}")

    def held_keys(self, layout):
        self.session.set_layout(layout)
        target = self.keylog(f"vrisk e2e held keys {layout}")
        problems = []
        seen = 0
        for keys, events, text in HELD_KEYS:
            want = events.split()
            try:
                self.go(f"a{target.title}", "ow0", "k" + keys)
            except Failure as failure:
                problems.append(f"k{keys}: {failure}")
            try:
                wait_for(lambda: len(target.events()) >= seen + len(want), f"the key events of k{keys}", 5)
            except Failure:
                pass
            got = target.events()[seen:]
            got_text = "".join(line.split(" text=", 1)[1] for line in target.key_lines()[seen:]
                               if line.startswith("press ") and " text=" in line)
            if got != want:
                problems.append(f"k{keys}: received {' '.join(got) or 'nothing'}, expected {' '.join(want)}")
            elif text is not None and got_text != text:
                problems.append(f"k{keys}: text {got_text!r}, expected {text!r}")
            if self.session.keys_down():
                problems.append(f"k{keys}: keycodes {self.session.keys_down()} down afterwards")
            seen += len(got)
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def held_key_stopped(self):
        """A close message while {LWIN DOWN} holds the key stops the run with it let go."""
        target = self.keylog("vrisk e2e held stop")
        proc = self.start_vrisk("go", f"a{target.title}", "k{LWIN DOWN}{F5 200}")
        wait_for(lambda: len(target.events()) >= 5, "the first keys at the target", 20)
        self.session.close(self.vrisk_window(proc))
        status = self.wait_exit(proc, "after a close message to its hidden window", 5)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        wait_for(lambda: target.events()[-1:] == ["-Super_L"], "the Windows key to be let go last", 5)

    def texts(self, layout, rows):
        """Each row typed into an xterm running cat, a keylog window and notepad."""
        self.session.set_layout(layout)
        term = self.xterm(f"vrisk e2e xterm {layout}")
        log = self.keylog(f"vrisk e2e text {layout}")
        notepad = None
        if self.session.wine_env is not None and any(row[3] for row in rows):
            notepad = self.notepad()
        problems = []
        for keys, want_bytes, want_text, in_notepad in rows:
            before = term.bytes()
            self.go(f"a{term.title}", "ow0", "k" + keys)
            try:
                wait_for(lambda: len(term.bytes()) >= len(before) + len(want_bytes),
                         f"{len(want_bytes)} bytes from cat", 5)
            except Failure:
                pass
            got = term.bytes()[len(before):]
            if got != want_bytes:
                problems.append(f"xterm, k{keys}: cat wrote {got!r}, expected {want_bytes!r}")
            if want_text is None:
                continue
            targets = [(log, ["ow0"])]
            if in_notepad and notepad:
                # Wine translates a key only when notepad takes its message from
                # the queue: at the default pause and at ow0, where the keys pile
                # up there before the first is translated.
                targets += [(notepad, []), (notepad, ["ow0"])]
            for window, pause in targets:
                before_text = window.text()
                self.go(f"a{window.title}", *pause, "k" + keys)
                try:
                    wait_for(lambda: window.text()[len(before_text):] == want_text, f"the text {want_text!r}", 5)
                except Failure:
                    problems.append(f"{window.title}, k{keys}: text {window.text()[len(before_text):]!r}, "
                                    f"expected {want_text!r}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def characters(self, layout, keys, text):
        self.texts(layout, [(keys, text.encode(), text, False)])

    def fresh_notepad(self, layout, rows):
        """Characters on keys bound for them, the first thing a new notepad gets."""
        self.session.set_layout(layout)
        notepad = self.notepad()
        problems = []
        for keys, text in rows:
            before = notepad.text()
            self.go(f"a{notepad.title}", "k" + keys)
            try:
                wait_for(lambda: notepad.text()[len(before):] == text, f"the text {text!r} in notepad", 5)
            except Failure:
                problems.append(f"k{keys}: notepad reads {notepad.text()[len(before):]!r}, expected {text!r}")
        if problems:
            raise Failure("; ".join(problems))

    def bound_keys_at_ow0(self):
        """With no pause, the last character on a bound key is still in place
        when the program turns the key into it."""
        self.session.set_layout("us")
        notepad = self.notepad()
        problems = []
        for run in range(8):
            before = notepad.text()
            self.go(f"a{notepad.title}", "ow0", "kx\u03a9")
            try:
                wait_for(lambda: notepad.text()[len(before):] == "x\u03a9", "the text xΩ in notepad", 5)
            except Failure:
                problems.append(f"run {run + 1}: notepad reads {notepad.text()[len(before):]!r}")
        if problems:
            raise Failure("; ".join(problems))

    def keymap_restored(self):
        self.session.set_layout("us")
        target = self.keylog("vrisk e2e keymap")
        before = self.session.keymaps()
        keys, text = NO_KEY["us"]
        self.go(f"a{target.title}", "ow0", "k" + keys + "xyz" + keys)
        wait_for(lambda: target.text() == text + "xyz" + text, f"the text {text}xyz{text}", 5)
        after = self.session.keymaps()
        for name, a, b in [("xmodmap -pke", before[0], after[0]), ("the XTEST keyboard's map", before[1], after[1])]:
            if a != b:
                changed = [f"{x!r} -> {y!r}" for x, y in zip(a.splitlines(), b.splitlines()) if x != y]
                raise Failure(f"{name} differs after the run: {'; '.join(changed[:5]) or 'lines added or removed'}")

    # ------------------------------------------------------------ cases: runs

    def default_example(self):
        target = self.keylog("Untitled - Zindle 3.20", "--closable")
        watch_start = time.monotonic()
        proc = self.start_vrisk("go", "aZindle 3.20", "k$S@{F4}", "z4")
        wait_for(target.closed, "the Zindle 3.20 window to be closed by Alt+F4", 20)
        closed_at = time.monotonic()
        # Control+S, then Alt+F4: openbox takes F4 for itself; without one the
        # window sees it and closes itself.
        want = "+Control_L +s:C -s:C -Control_L +Alt_L".split()
        if self.session.wm_name == "none":
            want.append("+F4:A")
        if target.events() != want:
            raise Failure(f"the target received {' '.join(target.events())}, expected {' '.join(want)}")
        status = self.wait_exit(proc, "after the target closed", 10)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0 (after {closed_at - watch_start:.1f} s)")
        # z4 allows 4 s; a wait that ends early is over within a tick or two.
        if time.monotonic() - closed_at >= 3.0:
            raise Failure(f"z4 did not end early: vrisk ended {time.monotonic() - closed_at:.1f} s after the "
                          "target closed")

    def no_such_window(self):
        bystander = self.keylog("vrisk e2e bystander")
        term = self.xterm("vrisk e2e bystander xterm")
        self.session.activate(bystander.id)
        # A box would wait for its OK: ending by itself means there was none.
        self.go("a?no such window 7f3a", "kabc", expect=3, timeout=20)
        self.expect_nothing_pressed(bystander)
        if term.bytes():
            raise Failure(f"the xterm received {term.bytes()!r}")

    def no_bus_left_behind(self):
        """Without a session bus, a run starts none (for the accessibility
        bridge) that would outlive it."""
        names = ("dbus-daemon", "dbus-launch", "at-spi-bus-launcher", "at-spi2-registryd")
        mark = f"VRISK_E2E_RUN={os.getpid()}-{self.serial}-{time.monotonic_ns()}"
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
        env.update([mark.split("=", 1)])
        target = self.keylog("vrisk e2e no bus")
        proc = self.start_vrisk("go", "avrisk e2e no bus", "kab", env=env)
        status = self.wait_exit(proc, "by itself", 20)
        self.expect_events(target, "+a -a +b -b", "kab")
        started = bus_processes(names, mark)
        for pid in started:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if status != 0 or started:
            raise Failure(f"exit status {status}; processes left behind: {sorted(started.values())}")

    def slow_focus(self):
        target = self.keylog("vrisk e2e slow", "--focus-delay", "300")
        self.go("avrisk e2e slow", "kab{UP}C")
        self.expect_events(target, "+a -a +b -b +Up -Up +Shift_L +C:S -C:S -Shift_L", "kab{UP}C")

    def never_focused(self):
        bystander = self.keylog("vrisk e2e in front")
        target = self.keylog("vrisk e2e never focused", "--refuse-focus")
        self.session.activate(bystander.id)
        self.go("a?vrisk e2e never focused", "kabc", expect=5, timeout=20)
        for window in (target, bystander):
            if window.events():
                raise Failure(f'"{window.title}" received {" ".join(window.events())}; no key may be sent')

    def alt_f4_guard(self):
        bystander = self.keylog("vrisk e2e behind")
        target = self.keylog("vrisk e2e closing", "--closable")
        self.session.activate(target.id)
        # Without a manager the focus goes back to the root when the target
        # closes, and keys to the root go to the window under the pointer.
        self.session.move_pointer_to(bystander.id)
        self.go("a?vrisk e2e closing", "k%{F4}abc", expect=6, timeout=20)
        if not target.closed():
            raise Failure(f"Alt+F4 did not close the target; it received {' '.join(target.events())}")
        self.expect_nothing_pressed(bystander)
        if "+a" in target.events():
            raise Failure(f"the target received {' '.join(target.events())} after Alt+F4")

    def focus_moved(self):
        bystander = self.keylog("vrisk e2e elsewhere")
        target = self.keylog("vrisk e2e tabs")
        proc = self.start_vrisk("go", "a?vrisk e2e tabs", "k{TAB 50}")
        wait_for(lambda: len(target.events()) >= 6, "the first Tabs at the target", 20)
        self.session.activate(bystander.id)
        status = self.wait_exit(proc, "after the focus moved elsewhere", 20)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6 (the focus was taken away)")
        if len(target.events()) >= 100:
            raise Failure("all 50 Tabs went out")
        self.expect_nothing_pressed(bystander)

    def close_stops_a_wait(self):
        target = self.keylog("vrisk e2e wait")
        proc = self.start_vrisk("go", "avrisk e2e wait", "w10000", "kabc")
        window = self.vrisk_window(proc)
        wait_for(lambda: not self.session.clients().get(window, ("", 0, True))[2],
                 "the go run to hide vrisk's window", 10)
        self.session.close(window)
        status = self.wait_exit(proc, "within 2 s of a close message to its hidden window", 2)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        self.expect_nothing_pressed(target)

    def close_stops_keys(self):
        """A close message, or a signal as kill and the terminal send, stops
        the keys with Shift let go."""
        target = self.keylog("vrisk e2e stop keys")
        stops = [("a close message to its hidden window", lambda proc: self.session.close(self.vrisk_window(proc))),
                 ("SIGTERM", lambda proc: proc.send_signal(signal.SIGTERM)),
                 ("SIGINT", lambda proc: proc.send_signal(signal.SIGINT))]
        for how, stop in stops:
            before = len(target.events())
            proc = self.start_vrisk("go", "avrisk e2e stop keys", "k+{F5 200}")
            wait_for(lambda: len(target.events()) >= before + 5, "the first keys at the target", 20)
            stop(proc)
            status = self.wait_exit(proc, f"after {how}", 5)
            if status != 8:
                raise Failure(f"{how}: vrisk exit status {status}, expected 8 (the run was stopped)")
            wait_for(lambda: target.events()[-1:] == ["-Shift_L"], f"{how}: Shift to be let go last", 5)
            if len(target.events()) - before >= 400:
                raise Failure(f"{how}: every key went out")

    def keeper_lets_go_after_sigkill(self):
        """SIGKILL at random moments of long strings: the keeper lets go of
        every key and gives back every bound keycode, and ends within a second."""
        seed = int(os.environ.get("VRISK_KEEPER_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        self.session.set_layout("us")
        target = self.keylog("vrisk e2e killed")
        before = self.session.keymaps()
        problems = []
        for what, items in KILLED_STRINGS:
            item = " ".join(items)
            for _ in range(2):
                at = rng.randint(3, 60)
                # The keeper's releases of the run before reach the key log
                # after the server has every key up: counted as this run's
                # events, they would have it killed sooner than drawn.
                wait_for(lambda: balanced(target.lines()), "the key log to show the releases of the run before", 5)
                seen = len(target.events())
                proc = self.start_vrisk("go", f"a{target.title}", "ow20", *items)
                wait_for(lambda: len(target.events()) >= seen + at, f"{at} key events of {item}", 20)
                # A scan of /proc on a loaded machine takes a while: one begun
                # before the keeper was started misses it.
                keepers = wait_for(lambda: keepers_of(proc.pid), f"vrisk's keeper to run ({item})", 5)
                proc.kill()
                proc.wait()
                label = f"{what} ({item}), killed after {at} events (seed {seed})"
                if len(keepers) != 1:
                    problems.append(f"{label}: {len(keepers)} keepers ran, expected 1")
                try:
                    wait_for(lambda: all(process_gone(k) for k in keepers), "the keeper to end", 1.0)
                    wait_for(lambda: not self.session.keys_down(), "every key to be up", 1.0)
                except Failure as failure:
                    problems.append(f"{label}: {failure}; keycodes down {self.session.keys_down()}")
                    continue
                if self.session.keymaps() != before:
                    problems.append(f"{label}: the keymaps differ from before the run")
                if KEEPER_LINE not in proc.stderr_text():
                    problems.append(f"{label}: standard error {proc.stderr_text()!r} has no line of the keeper's")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def keeper_sends_nothing_at_a_normal_end(self):
        """A run that ends by itself, and one stopped by SIGTERM: vrisk lets go
        itself, its keeper sends nothing and has gone when vrisk has."""
        target = self.keylog("vrisk e2e kept")
        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{a 10}{LWIN DOWN}xΩ")
        keepers = wait_for(lambda: keepers_of(proc.pid), "vrisk's keeper to run", 20)
        status = self.wait_exit(proc, "by itself", 20)
        want = ("+Shift_L " + "+A:S -A:S " * 10 + "-Shift_L +Super_L +x:4 -x:4 +Greek_OMEGA:4 -Greek_OMEGA:4 "
                "-Super_L")
        self.expect_events(target, want, "k+{a 10}{LWIN DOWN}xΩ")
        if status != 0 or proc.stderr_text() or not all(process_gone(k) for k in keepers):
            raise Failure(f"exit status {status}, standard error {proc.stderr_text()!r}, keepers "
                          f"{[k for k in keepers if not process_gone(k)]} still there")

        seen = len(target.events())
        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{F5 300}")
        wait_for(lambda: len(target.events()) >= seen + 10, "the first keys at the target", 20)
        keepers = keepers_of(proc.pid)
        proc.send_signal(signal.SIGTERM)
        status = self.wait_exit(proc, "after SIGTERM", 5)
        wait_for(lambda: target.events()[-1:] == ["-Shift_L"], "Shift to be let go last", 5)
        if status != 8 or proc.stderr_text() or len(keepers) != 1 or not process_gone(keepers[0]):
            raise Failure(f"SIGTERM: exit status {status}, standard error {proc.stderr_text()!r}, keepers "
                          f"{keepers}, still there: {[k for k in keepers if not process_gone(k)]}")

    def keeper_refuses_strangers(self):
        """vrisk --key-keeper from a shell: no page, no parent to watch."""
        done = subprocess.run([self.args.vrisk, "--key-keeper"], capture_output=True, timeout=10)
        if done.returncode != 2 or done.stderr != b"vrisk: --key-keeper is for vrisk's own use\n" or done.stdout:
            raise Failure(f"exit status {done.returncode}, output {done.stdout[:80]!r}, errors {done.stderr[:80]!r}")

    def help_and_version(self):
        """--help and --version print to standard output, with no display needed."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for arg, starts in [("--version", "vrisk "), ("-V", "vrisk "), ("--help", "usage: vrisk [go] MAGIC-RUNES"),
                            ("-h", "usage: vrisk [go] MAGIC-RUNES")]:
            done = subprocess.run([self.args.vrisk, arg], capture_output=True, env=env, timeout=10)
            out = done.stdout.decode()
            if done.returncode != 0 or not out.startswith(starts) or done.stderr:
                raise Failure(f"vrisk {arg}: exit status {done.returncode}, output {out[:80]!r}, "
                              f"errors {done.stderr[:80]!r}")

    def stop_ends_an_error_box(self):
        """A box waits for a click nobody makes in a script: a stop ends it."""
        stops = [("SIGTERM", lambda proc, box: proc.send_signal(signal.SIGTERM)),
                 ("SIGINT", lambda proc, box: proc.send_signal(signal.SIGINT)),
                 ("SIGHUP", lambda proc, box: proc.send_signal(signal.SIGHUP)),
                 ("a close of the main window", lambda proc, box: self.session.close(self.vrisk_window(proc)))]
        for how, stop in stops:
            proc = self.start_vrisk("go", "a!no such window 7f3a")
            box = self.shown_window(proc, "Error")
            stop(proc, box)
            status = self.wait_exit(proc, f"within 2 s of {how} while its error box showed", 2)
            if status != 3:
                raise Failure(f"{how}: vrisk exit status {status}, expected 3 (no such window)")

    def under_timeout(self):
        """`timeout 5 vrisk go ...` in a script: the box it shows does not keep it."""
        start = time.monotonic()
        proc = subprocess.Popen(["timeout", "5", self.args.vrisk, "go", "a!no such window 7f3a"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.items = ("timeout 5 vrisk go 'a!no such window 7f3a'",)
        self.track(proc, "vrisk")
        self.wait_exit(proc, "within 6 s", 6.5)
        if time.monotonic() - start > 6.0:
            raise Failure(f"it took {time.monotonic() - start:.1f} s")

    def stop_ends_a_sendkeys_box(self):
        target = self.keylog("vrisk e2e box stop")
        for how, stop in [("SIGTERM", lambda proc: proc.send_signal(signal.SIGTERM)),
                          ("a close message to its hidden window",
                           lambda proc: self.session.close(self.vrisk_window(proc)))]:
            before = len(target.events())
            proc = self.start_vrisk("go", "avrisk e2e box stop", "k+{nosuch}x")
            self.shown_window(proc, "SendKeys")
            stop(proc)
            status = self.wait_exit(proc, f"within 2 s of {how} while a SendKeys box showed", 2)
            if status != 2:
                raise Failure(f"{how}: vrisk exit status {status}, expected 2 (the unknown key name came first)")
            got = target.events()[before:]
            if "+x" in got or "+X:S" in got:
                raise Failure(f"{how}: keys went on after the stop: {' '.join(got)}")

    def boxes_off(self):
        """ob-: no box, the error on standard error, an exit by itself."""
        proc = self.start_vrisk("go", "ob-", "a!no such window 7f3a")
        status = self.wait_exit(proc, "by itself, with boxes off", 5)
        err = proc.stderr_text()
        if status != 3 or err != "vrisk: couldn't AppActivateContains(no such window 7f3a)\n":
            raise Failure(f"exit status {status} (expected 3), standard error {err!r}")
        # Boxes on: the same line on standard error, and the box.
        proc = self.start_vrisk("go", "a!no such window 7f3a")
        self.shown_window(proc, "Error")
        proc.send_signal(signal.SIGTERM)
        self.wait_exit(proc, "after SIGTERM", 2)
        if "vrisk: couldn't AppActivateContains(no such window 7f3a)" not in proc.stderr_text():
            raise Failure(f"with boxes on, standard error holds {proc.stderr_text()!r}")

    def stop_at_ow0(self):
        """At ow0 no pause looks at messages: the look before each key does."""
        target = self.keylog("vrisk e2e stop ow0")
        stops = [("a close message to its hidden window", lambda proc: self.session.close(self.vrisk_window(proc))),
                 ("SIGTERM", lambda proc: proc.send_signal(signal.SIGTERM))]
        for how, stop in stops:
            before = len(target.events())
            proc = self.start_vrisk("go", "avrisk e2e stop ow0", "ow0", "k+{F5 30000}")
            wait_for(lambda: len(target.events()) >= before + 50, "the first keys at the target", 20)
            stop(proc)
            status = self.wait_exit(proc, f"within 2 s of {how}", 2)
            if status != 8:
                raise Failure(f"{how}: vrisk exit status {status}, expected 8 (the run was stopped)")
            wait_for(lambda: target.events()[-1:] == ["-Shift_L"], f"{how}: Shift to be let go last", 5)
            if len(target.events()) - before >= 60000:
                raise Failure(f"{how}: every key went out")

    def layout_switch_during_keys(self):
        """Keys held while the layout changes come up where they went down."""
        self.session.set_layout("us")
        target = self.keylog("vrisk e2e layout switch")
        proc = self.start_vrisk("go", "avrisk e2e layout switch", "ow2", "k+(z{F5 150}z)é")
        wait_for(lambda: len(target.events()) >= 20, "the first keys at the target", 20)
        self.session.set_layout("de")
        status = self.wait_exit(proc, "by itself", 20)
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")
        # after_case checks that no key is down.

    def x_server_stops_or_dies(self):
        """An X server that stops answering (SIGSTOP, SIGCONT later) or dies
        (SIGKILL) while vrisk waits in z10 or types k{F5 200}: vrisk ends
        with a failure within STALL_BOUND, saying why; no key is down once
        the server goes on, and nothing of vrisk's is left running."""
        runs = [("SIGSTOP", "z10"), ("SIGSTOP", "k{F5 200}"), ("SIGKILL", "z10"), ("SIGKILL", "k{F5 200}")]
        for how, item in runs:
            server, name = private_x_server(self.args.work)
            self.track(server, "xvfb")
            try:
                env = dict(os.environ, DISPLAY=name)
                log = os.path.join(self.args.work, f"stall-keylog{self.serial}.log")
                self.serial += 1
                keylog = subprocess.Popen([self.args.keylog, "--title", "vrisk e2e stall", "--log", log],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
                self.track(keylog, "keylog")

                def logged(prefix):
                    try:
                        with open(log, "rb") as f:
                            return sum(1 for line in f if line.startswith(prefix))
                    except FileNotFoundError:
                        return 0
                wait_for(lambda: logged(b"ready "), "the private server's key log to open", 15)
                proc = self.start_vrisk("go", "avrisk e2e stall", item, env=env)
                if item.startswith("k"):
                    wait_for(lambda: logged(b"press ") >= 5, f"{item}: the first keys at the target", 20)
                else:
                    wait_for(lambda: logged(b"focus in"), f"{item}: the target to be activated", 20)
                    time.sleep(0.7)  # into the wait: a tick or two later
                server.send_signal(getattr(signal, how))
                start = time.monotonic()
                status = self.wait_exit(proc, f"within {STALL_BOUND} s of {how} to its X server", STALL_BOUND)
                took = time.monotonic() - start
                err = proc.stderr_text()
                want = "did not answer for 2 s" if how == "SIGSTOP" else "lost the connection to the X display"
                if status != 9 or want not in err:
                    raise Failure(f"{how} during {item}: exit status {status} after {took:.1f} s, "
                                  f"standard error {err!r} (expected 9, saying {want!r})")
                if how == "SIGSTOP":
                    server.send_signal(signal.SIGCONT)
                    wait_for(lambda: not keys_down_on(name), f"{how} during {item}: every key up once "
                             "the server went on", 5)
                wait_for(lambda: not processes_running(os.path.realpath(self.args.vrisk)),
                         f"{how} during {item}: no vrisk process left running", 5)
            finally:
                stop_process(server)

    def exactly_that_window(self):
        """Two windows of one title from two programs: a criterion picks the
        right one, ou+ refuses the guess and sends nothing to either."""
        title = "vrisk e2e twin"
        term = self.xterm(title)  # first: the xterm is found by its title
        keylog = self.keylog(title)
        proc = self.start_vrisk("go", "ob-", "ou+", f"a{title}", "kabc")
        status = self.wait_exit(proc, "by itself", 20)
        err = proc.stderr_text()
        if status != 4 or f'vrisk: 2 windows match "{title}"' not in err.splitlines():
            raise Failure(f"ou+: exit status {status} (expected 4), standard error {err!r}")
        listed = [line for line in err.splitlines() if line.startswith("vrisk:     0x")]
        if sorted(int(line.split()[1], 16) for line in listed) != sorted([keylog.id, term.id]):
            raise Failure(f"ou+ listed {listed}, expected the two windows {keylog.id:#x} and {term.id:#x}")
        time.sleep(0.3)  # what would have gone out has arrived by now
        self.expect_nothing_pressed(keylog)
        if term.bytes():
            raise Failure(f"ou+: the xterm received {term.bytes()!r}")
        executable = os.path.basename(os.path.realpath(self.args.keylog))
        self.go("ob-", f"a{title}", f"mx{executable}", "kabc")
        self.expect_events(keylog, "+a -a +b -b +c -c", f"mx{executable} kabc")
        self.go("ob-", f"a{title}", "mpxterm", "kxyz")
        wait_for(lambda: term.bytes() == b"xyz", "mpxterm kxyz: xyz in the xterm", 10)
        if len(keylog.events()) != 6:
            raise Failure(f"mpxterm: the key log received {' '.join(keylog.events()[6:])}")

    def list_matches_the_tools(self):
        """vrisk list --json: valid JSON naming every client the window manager
        lists, each as xprop and xdotool tell it; no window opens."""
        keylog = self.keylog("vrisk e2e list target")
        term = self.xterm("vrisk e2e list xterm")
        self.session.activate(keylog.id)
        wait_for(lambda: self.session.focus_is(keylog.id), "the key log to have the focus", 10)
        done = subprocess.run([self.args.vrisk, "list", "--json"], capture_output=True, timeout=20)
        if done.returncode != 0 or done.stderr:
            raise Failure(f"vrisk list --json: exit status {done.returncode}, errors {done.stderr!r}")
        windows = json.loads(done.stdout)
        by_id = {w["id"]: w for w in windows}
        tool = run_tool(["xprop", "-root", "_NET_CLIENT_LIST"])
        clients = {int(x, 16) for x in re.findall(r"0x[0-9a-f]+", tool)}
        if set(by_id) != clients:
            raise Failure(f"vrisk list names {sorted(map(hex, by_id))}, _NET_CLIENT_LIST {sorted(map(hex, clients))}")
        for wid, w in by_id.items():
            name = run_tool(["xdotool", "getwindowname", str(wid)]).rstrip("\n")
            pid = re.search(r"= (\d+)", run_tool(["xprop", "-id", hex(wid), "_NET_WM_PID"]))
            wm_class = re.findall(r'"([^"]*)"', run_tool(["xprop", "-id", hex(wid), "WM_CLASS"]))
            want = {"title": name, "pid": int(pid.group(1)) if pid else None, "program": wm_class}
            got = {key: w[key] for key in want}
            if got != want:
                raise Failure(f"window {wid:#x}: vrisk list says {got}, xprop and xdotool {want}")
        target = by_id.get(keylog.id)
        if target is None or target["title"] != "vrisk e2e list target" or not target["focused"]:
            raise Failure(f"the target {keylog.id:#x} is not listed, focused, by its title: {target}")
        if by_id.get(term.id, {}).get("executable") != "xterm":
            raise Failure(f"the xterm's executable is given as {by_id.get(term.id)}")
        if [w for w in windows if w["focused"]] != [target]:
            raise Failure("more than one window is listed as focused")
        text = subprocess.run([self.args.vrisk, "list"], capture_output=True, timeout=20)
        ids = [int(line.split()[0], 16) for line in text.stdout.decode().splitlines()]
        if text.returncode != 0 or ids != [w["id"] for w in windows]:
            raise Failure(f"vrisk list: exit status {text.returncode}, windows {ids} (JSON: {list(by_id)})")

    def statuses_for_scripts(self):
        """Statuses end to end that no other case produces: a malformed rune or
        list argument (2), and no display at all (9)."""
        no_display = dict(os.environ, DISPLAY=":4077")
        no_display.pop("WAYLAND_DISPLAY", None)
        for args, env, want in [(["go", "ob-", "avrisk", "mq", "kx"], None, 2), (["list", "--jsn"], None, 2),
                                (["go", "ob-", "avrisk", "kx"], no_display, 9), (["list"], no_display, 9)]:
            done = subprocess.run([self.args.vrisk, *args], capture_output=True, timeout=20, env=env)
            if done.returncode != want or not done.stderr.startswith(b"vrisk: "):
                raise Failure(f"vrisk {' '.join(args)}{' (no display)' if env else ''}: exit status "
                              f"{done.returncode}, expected {want}; standard error {done.stderr!r}")

    def own_window_keeps_out(self):
        """vrisk's window stays hidden in a go run: it never takes the focus."""
        self.keylog("vrisk e2e own window")
        for _ in range(3):
            watch = FocusWatch()
            proc = self.start_vrisk("go", "avrisk e2e own window", "ow0", "kab")
            try:
                self.wait_exit(proc, "by itself", 20)
            finally:
                events = watch.stop()
            own = [hex(wid) for _, wid, pid in events if pid == proc.pid]
            if own:
                raise Failure(f"vrisk's own window {', '.join(own)} took the focus during its go run")

    # ------------------------------------------------------------ cases: texts given

    def run_with_input(self, items, data, timeout):
        """`vrisk go ITEMS` with `data` on its standard input, to its end."""
        self.serial += 1
        err_path = os.path.join(self.args.work, f"vrisk{self.serial}.stderr")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([self.args.vrisk, "go", *items], stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=err)
        proc.items = items
        self.track(proc, "vrisk")
        proc.stdin.write(data)
        proc.stdin.close()
        status = self.wait_exit(proc, "by itself", timeout)
        with open(err_path, encoding="utf-8", errors="replace") as f:
            return status, f.read()

    def piped_text(self):
        """10,000 characters piped into t- arrive in cat byte for byte (Enter is
        a carriage return in a raw tty)."""
        self.session.set_layout("us")
        term = self.xterm("vrisk e2e piped text")
        status, errors = self.run_with_input([f"a{term.title}", "ow0", "t-"], PIPED_TEXT.encode(), 600)
        if status != 0:
            raise Failure(f"exit status {status}: {errors.strip()}")
        want = PIPED_TEXT.replace("\n", "\r").encode()
        try:
            wait_for(lambda: len(term.bytes()) >= len(want), f"{len(want)} bytes from cat", 30)
        except Failure:
            pass
        got = term.bytes()
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            raise Failure(f"cat wrote {len(got)} bytes, expected {len(want)}; first difference at byte {at}: "
                          f"{got[at:at + 20]!r} for {want[at:at + 20]!r}")

    @staticmethod
    def guest_reads(target, since):
        """What a German guest makes of the keycodes a keylog got (keycode - 8
        is the evdev code), keysyms and text unread."""
        events = []
        for line in target.key_lines()[since:]:
            code = int(line.split(" kc=", 1)[1].split()[0]) - 8
            events.append((code, line.startswith("press ")))
        return german_text(events)

    def console_mode(self):
        """Host layout us: with ocde the German guest reads the text exactly;
        without it, it does not."""
        self.session.set_layout("us")
        target = self.keylog("vrisk e2e console")
        results = {}
        for mode in ["ocde", "oc-"]:
            seen = len(target.key_lines())
            self.go(mode, f"a{target.title}", "ow0", "t" + CONSOLE_TEXT)
            want = 2 * len(CONSOLE_TEXT) if mode == "ocde" else 1
            try:
                wait_for(lambda: len(target.key_lines()) >= seen + want, f"the key events of {mode}", 10)
            except Failure:
                pass
            results[mode] = self.guest_reads(target, seen)
        if results["ocde"] != CONSOLE_TEXT:
            raise Failure(f"with ocde the guest read {results['ocde']!r}, expected {CONSOLE_TEXT!r}")
        if results["oc-"] == CONSOLE_TEXT:
            raise Failure("without console mode the guest read the text exactly: the test shows nothing")
        print(f"    (without console mode the guest reads {results['oc-']!r})", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--keylog", required=True)
    parser.add_argument("--wintool", help="tests/e2e's wintool.exe: without it, no Wine session and no notepad")
    parser.add_argument("--work", required=True)
    parser.add_argument("--wm", choices=["openbox", "none"], action="append",
                        help="the window manager settings to run (default: both)")
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    args.vrisk = os.path.abspath(args.vrisk)
    os.makedirs(args.work, exist_ok=True)

    # Ended on every way out, a stop from outside too.
    session = X11Session(args.work, wm="none")
    suite = Suite(args, session)
    try:
        session.start()
        # The cases' tools and programs run in it.
        session.export()
        if args.wintool:
            session.start_wine()
        for wm in args.wm or ["openbox", "none"]:
            session.set_wm(wm)
            print(f"== {os.environ['DISPLAY']}, window manager: {wm}", flush=True)
            for layout in ["us", "de"]:
                suite.case(f"{layout}: key strings arrive as keysyms, modifiers and text",
                           lambda layout=layout: suite.key_table(layout))
                suite.case(f"{layout}: texts arrive byte for byte in xterm's cat, and in keylog and notepad",
                           lambda layout=layout: suite.texts(layout, TEXT_TABLE))
                suite.case(f"{layout}: characters on no key ({NO_KEY[layout][1]}) arrive as themselves",
                           lambda layout=layout: suite.characters(layout, *NO_KEY[layout]))
            for layout in ["us", "de"]:
                suite.case(f"{layout}: every new key name arrives as its keysym, bound where the keymap lacks it",
                           lambda layout=layout: suite.new_keys(layout))
                suite.case(f"{layout}: keys held with DOWN and let go with UP, or at the end of the string",
                           lambda layout=layout: suite.held_keys(layout))
            suite.case("a close message while a key is held with DOWN stops the run, the key let go last",
                       suite.held_key_stopped)
            suite.case("de: AltGr's characters @ € { } [ ] \\ ~ | and the umlauts",
                       lambda: suite.texts("de", [(ALTGR_DE[0], ALTGR_DE[1].encode(), ALTGR_DE[1], False),
                                                  (GERMAN[0], GERMAN[1].encode(), GERMAN[1], False)]))
            for layout, rows in [("us", [NO_KEY["us"]]), ("de", [ALTGR_DE_WINE, NO_KEY["de"]])]:
                shown = " and ".join(text for _, text in rows)
                suite.case(f"{layout}: a new notepad gets {shown}", lambda layout=layout, rows=rows:
                           suite.fresh_notepad(layout, rows))
            suite.case("ow0 kxΩ: the last character on a bound key reaches notepad, 8 runs", suite.bound_keys_at_ow0)
            suite.case("the keymaps (xmodmap -pke, the XTEST keyboard's) are as before a run of unmapped characters",
                       suite.keymap_restored)
            suite.case("default example: Control+S, Alt+F4 closes the Zindle 3.20 window, z4 ends early, exit 0",
                       suite.default_example)
            suite.case("a?x kabc with no such window: ends by itself with 3, nothing typed anywhere",
                       suite.no_such_window)
            suite.case("no session bus: the keys arrive, no bus process is left behind, exit 0",
                       suite.no_bus_left_behind)
            suite.case("a target slow to take the focus gets every key", suite.slow_focus)
            suite.case("a target that never takes the focus: no key anywhere, exit 5", suite.never_focused)
            suite.case("k%{F4}abc: Alt+F4 closes the target, the window behind gets no key, exit 6",
                       suite.alt_f4_guard)
            suite.case("the focus taken elsewhere during k{TAB 50} stops the keys, exit 6", suite.focus_moved)
            suite.case("a close message to the hidden window ends a w10000 wait at once, exit 8",
                       suite.close_stops_a_wait)
            suite.case("a close message, SIGTERM or SIGINT during k+{F5 200} stops the keys, Shift let go last, exit 8",
                       suite.close_stops_keys)
            suite.case("SIGTERM, SIGINT, SIGHUP or closing the main window ends an error box, exit 3",
                       suite.stop_ends_an_error_box)
            if wm == "openbox":
                suite.case("timeout 5 vrisk go 'a!no such window': ends within 6 s", suite.under_timeout)
                suite.case("--help and --version print to standard output, exit 0, no display needed",
                           suite.help_and_version)
            suite.case("SIGTERM or a close message ends a SendKeys box, no key after it, exit 2",
                       suite.stop_ends_a_sendkeys_box)
            suite.case("ob-: no box, the error on standard error, exit 3 by itself", suite.boxes_off)
            suite.case("ow0 k+{F5 30000}: a close message or SIGTERM stops it at once, Shift let go last, exit 8",
                       suite.stop_at_ow0)
            suite.case("the layout switched during held keys: every key comes up, exit 0",
                       suite.layout_switch_during_keys)
            suite.case("a go run keeps vrisk's own window out of the focus", suite.own_window_keeps_out)
            suite.case("10,000 characters piped into t- arrive in xterm's cat byte for byte", suite.piped_text)
            suite.case(f"host us, ocde: a German guest reading keycodes gets {CONSOLE_TEXT!r}; without oc it does not",
                       suite.console_mode)
            suite.case("SIGKILL at random moments of long strings: the keeper lets go of every key, the keymap "
                       "as before, the keeper gone within a second", suite.keeper_lets_go_after_sigkill)
            suite.case("a normal end and SIGTERM: the keeper sends nothing and is gone with vrisk",
                       suite.keeper_sends_nothing_at_a_normal_end)
            suite.case("two windows of one title from two programs: ou+ sends nothing (4), mx and mp pick one",
                       suite.exactly_that_window)
            suite.case("statuses: a malformed rune or list argument 2, no display 9", suite.statuses_for_scripts)
            if wm == "openbox":
                suite.case("vrisk --key-keeper from a shell is refused, exit 2", suite.keeper_refuses_strangers)
                suite.case("vrisk list --json names every client as xprop and xdotool do, the target focused",
                           suite.list_matches_the_tools)
                suite.case(f"its X server stopped or killed during z10 and k{{F5 200}}: vrisk ends non-zero "
                           f"within {STALL_BOUND:g} s, saying why, nothing held", suite.x_server_stops_or_dies)
    finally:
        suite.stop_all()
        session.stop()
    return suite.cases.summary()


if __name__ == "__main__":
    sys.exit(main())
