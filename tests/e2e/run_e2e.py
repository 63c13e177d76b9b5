#!/usr/bin/env python3
"""End-to-end tests of vrisk.exe under Wine: real windows, real key events.

Run by scripts/test-windows, which provides Xvfb, a window manager and a fresh
Wine prefix. Every case waits on conditions with deadlines and says what it was
waiting for when it fails. The last line is "e2e: N passed, M failed, K skipped".

  run_e2e.py --vrisk dist/win64/vrisk.exe --tools build-e2e --work DIR [--screenshot docs/window.png]
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

from winetest import Failure, Wine, run_captured, vrisk_processes, wait_for, windows_path
from harness import Cases  # on the path through winetest
from guest_layout import german_text

CAPTION = "vrisk (11/5/16 ur) "
NOTEPAD = "Untitled - Notepad"
# Latin with accents, a dash, the euro sign, Greek and Japanese: most of it on
# no key of the session's layout.
WORLD_TEXT = "Grüße, café — 5 €, Ωμέγα, 日本"

# A text piped into a t- item: 10,000 characters, in lines, with tabs and
# characters no layout has (Unicode events); only ASCII that Wine's layout
# under Xvfb has keys for (it has none for parentheses).
PIPED_LINE = "The quick brown fox jumps over the lazy dog; 1+1=2 {ok} ~^%@$ \t\"q\" é Ω 日本"
PIPED_TEXT = "".join(f"{n:04} {PIPED_LINE}\n" for n in range(10000))[:10000]

# What console mode must type into a guest with a German layout of its own.
CONSOLE_TEXT = "Grüße, @home: z/y!"
# Twenty characters that start with a capital: the first key after an
# activation must arrive as sent.
FIRST_KEY_TEXT = "Hello, World! ABC xy"
FIRST_KEY_RUNS = 20

# Key strings and what the target must receive: +VK key down, -VK key up (hex),
# "e" for the extended-key bit; then the characters TranslateMessage makes of
# them, where that is the key string's business. None where it is the host's:
# Control and Alt combinations.
KEY_TABLE = [
    ("abc", "+41 -41 +42 -42 +43 -43", "abc"),
    ("+abc", "+10 +41 -41 -10 +42 -42 +43 -43", "Abc"),
    ("+(abc)", "+10 +41 -41 +42 -42 +43 -43 -10", "ABC"),
    ("A!?", "+10 +41 -41 -10 +10 +31 -31 -10 +10 +BF -BF -10", "A!?"),
    ("1 2,./", "+31 -31 +20 -20 +32 -32 +BC -BC +BE -BE +BF -BF", "1 2,./"),
    # A character in braces is itself, in the case it was written in.
    ("{a}{A 2}", "+41 -41 +10 +41 -41 +41 -41 -10", "aAA"),
    # Characters that are prefixes and groups outside braces. ( is left out: under
    # Xvfb, Wine's VkKeyScanA has no key for ( or ).
    ("{@}{+}{%}{~}{^}",
     "+10 +32 -32 -10 +10 +BB -BB -10 +10 +35 -35 -10 +10 +C0 -C0 -10 +10 +36 -36 -10", "@+%~^"),
    ("{{}{}}", "+10 +DB -DB -10 +10 +DD -DD -10", "{}"),
    ("{ENTER}}", "+10 +DD -DD -10", "}"),
    ("~", "+0D -0D", "\r"),
    ("{ENTER}{TAB}{BS}{ESC}", "+0D -0D +09 -09 +08 -08 +1B -1B", "\r\t\x08\x1b"),
    ("{F5 3}{f6}", "+74 -74 +74 -74 +74 -74 +75 -75", ""),
    ("x{LEFT 2}y", "+58 -58 +25e -25e +25e -25e +59 -59", "xy"),
    ("{UP}{DOWN}{RIGHT}{PGUP}{PGDN}{HOME}{END}{INS}{DEL}",
     "+26e -26e +28e -28e +27e -27e +21e -21e +22e -22e +24e -24e +23e -23e +2De -2De +2Ee -2Ee",
     None),
    ("{F1 0}z", "+5A -5A", "z"),
    ("$S", "+11 +53 -53 -11", None),
    ("^(ab)", "+11 +41 -41 +42 -42 -11", None),
    ("%x", "+12 +58 -58 -12", None),
]

# Every key a keyboard has: each name and the key messages the target gets for
# it, the virtual key and the extended bit as sent. Left and right Shift,
# Control and Alt arrive as the generic keys, the right Control and Alt told
# apart by the extended bit, as Windows sends them.
NEW_KEYS = [
    ("LWIN", "5Be"), ("RWIN", "5Ce"), ("APPSKEY", "5De"), ("SPACE", "20"), ("PAUSE", "13"),
    *((f"NUMPAD{d}", f"6{d}") for d in range(10)),
    ("NUMPADDOT", "6E"), ("NUMPADADD", "6B"), ("NUMPADSUB", "6D"), ("NUMPADMULT", "6A"),
    ("NUMPADDIV", "6Fe"), ("NUMPADENTER", "0De"),
    *((f"F{n}", f"{0x80 + n - 17:02X}") for n in range(17, 25)),
    ("SHIFT", "10"), ("CTRL", "11"), ("ALT", "12"),
    ("LSHIFT", "10"), ("RSHIFT", "10"), ("LCTRL", "11"), ("RCTRL", "11e"), ("LALT", "12"), ("RALT", "12e"),
    ("VOLUME_MUTE", "ADe"), ("VOLUME_DOWN", "AEe"), ("VOLUME_UP", "AFe"),
    ("MEDIA_NEXT", "B0e"), ("MEDIA_PREV", "B1e"), ("MEDIA_STOP", "B2e"), ("MEDIA_PLAY_PAUSE", "B3e"),
    ("BROWSER_BACK", "A6e"), ("BROWSER_FORWARD", "A7e"), ("BROWSER_REFRESH", "A8e"), ("BROWSER_STOP", "A9e"),
    ("BROWSER_SEARCH", "AAe"), ("BROWSER_FAVORITES", "ABe"), ("BROWSER_HOME", "ACe"),
    ("LAUNCH_MAIL", "B4e"), ("LAUNCH_MEDIA", "B5e"), ("LAUNCH_APP1", "B6e"), ("LAUNCH_APP2", "B7e"),
    ("SLEEP", "5F"),
    # Any virtual key by its number.
    ("VK5B", "5Be"), ("vkad", "ADe"),
]

# Keys held down and let go, and what the target gets; then its characters
# where that is the key string's business.
HELD_KEYS = [
    ("{LWIN DOWN}r{LWIN UP}", "+5Be +52 -52 -5Be", None),
    ("{SHIFT DOWN}abc{SHIFT UP}", "+10 +41 -41 +42 -42 +43 -43 -10", "ABC"),
    ("{shift down}aB{shift up}b", "+10 +41 -41 +42 -42 -10 +42 -42", "ABb"),
    # Still held at the end: let go in the order they went down.
    ("{RCTRL DOWN}{LWIN DOWN}x", "+11e +5Be +58 -58 -11e -5Be", None),
    ("{NUMPADENTER DOWN}{VOLUME_UP DOWN}{VOLUME_UP UP}", "+0De +AFe -AFe -0De", None),
    # A key this string did not press goes up all the same.
    ("{F6 UP}", "-75", None),
]

# Long key strings ended by TerminateProcess at random moments: what each
# holds down all along (a prefix's Shift or Control, keys held with DOWN,
# Shift around Unicode character events).
TERMINATED_STRINGS = [
    ("Shift held by a prefix", ["k+{a 300}"]),
    ("Control held for a group", ["k^(x{F5 300})"]),
    ("keys held with DOWN", ["k{RCTRL DOWN}{NUMPADENTER DOWN}{F5 300}"]),
    ("Shift around characters on no key", ["k+{Ω 300}"]),
    ("scan codes alone, console mode", ["ocus", "k+{a 300}"]),
]


def keepers_of(exe):
    """Linux pids of the Wine processes that run `exe` as a keeper of the keys."""
    path = windows_path(exe).lower().encode()
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                zombie = f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except (OSError, IndexError):
            continue
        if not zombie and argv[0].lower() == path and b"--key-keeper" in argv[1:2]:
            found.append(int(pid))
    return found


class Suite:
    def __init__(self, args):
        self.args = args
        self.vrisk = args.vrisk
        self.wine = Wine(args.tools, args.work)
        self.cases = Cases("e2e", only=args.only)

    def case(self, name, fn):
        self.cases.run(name, fn, after=self.no_modifier_down, cleanup=self.wine.stop_all)

    def no_modifier_down(self):
        """Whatever the case did, no modifier may be left down for the session."""
        wait_for(lambda: self.wine.tool("keystate").strip() == "none",
                 "Shift, Control and Alt to be up after the case", 5)

    # ------------------------------------------------------------ helpers

    def run_vrisk(self, *items, timeout=30):
        """Runs vrisk.exe with `items` and waits for it to end by itself."""
        start = time.monotonic()
        proc = subprocess.Popen(["wine", self.vrisk, *items], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            status = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            boxes = self.wine.tool("dialogs").strip() or "none"
            proc.kill()
            proc.wait()
            raise Failure(f"vrisk {' '.join(items)} did not end by itself within {timeout} s "
                          f"(dialog boxes open: {boxes})")
        return status, time.monotonic() - start

    def start_vrisk(self, *items):
        return self.wine.start(self.vrisk, *items)

    def wait_no_vrisk_left(self):
        wait_for(lambda: not vrisk_processes(), "every vrisk.exe process to be gone", 10)

    @staticmethod
    def expect_keys(target, expected, what, timeout=10):
        want = expected.split()
        try:
            wait_for(lambda: len(target.keys()) >= len(want),
                     f"{len(want)} key events at the target for {what}", timeout)
        except Failure as error:
            raise Failure(f"{error}; got {' '.join(target.keys()) or 'none'}")
        got = target.keys()
        if got != want:
            raise Failure(f"{what}: target received {' '.join(got)}, expected {expected}")

    def inspect(self):
        return json.loads(self.wine.tool("inspect", CAPTION))

    def wait_status(self, proc, what, timeout=20):
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"vrisk did not end within {timeout} s {what}")

    def wait_box(self, caption, text):
        """Waits for a visible box with this caption whose text contains `text`."""
        def shown():
            for line in self.wine.tool("dialogs").splitlines():
                _, title, body = (line.split("|", 2) + ["", ""])[:3]
                if title == caption and text in body:
                    return True
            return False
        wait_for(shown, f'the "{caption}" box saying {text!r}', 20)

    @staticmethod
    def expect_nothing_pressed(window):
        pressed = [k for k in window.keys() if k.startswith("+")]
        if pressed or window.chars():
            raise Failure(f'"{window.title}" received {" ".join(window.keys())} {window.chars()!r}; '
                          "nothing may be pressed there")

    def wait_logged(self, text):
        """Waits until vrisk's log (its window may be hidden) holds `text`."""
        wait_for(lambda: self.wine.find(CAPTION) and text in self.inspect()["controls"][2]["text"],
                 f"{text!r} in vrisk's log", 20)

    # ------------------------------------------------------------ cases

    def key_table(self):
        target = self.wine.target("vrisk e2e keys")
        seen_keys = seen_chars = 0
        problems = []
        for keys, expected, chars in KEY_TABLE:
            status, _ = self.run_vrisk("go", "avrisk e2e keys", "k" + keys)
            want = expected.split()
            try:
                wait_for(lambda: len(target.keys()) >= seen_keys + len(want),
                         f"the key events of k{keys}", 10)
            except Failure:
                pass
            got = target.keys()[seen_keys:]
            got_chars = target.chars()[seen_chars:]
            if status != 0:
                problems.append(f"k{keys}: vrisk exit status {status}, expected 0")
            if got != want:
                problems.append(f"k{keys}: received {' '.join(got) or 'nothing'}, expected {expected}")
            elif chars is not None and got_chars != chars:
                problems.append(f"k{keys}: characters {got_chars!r}, expected {chars!r}")
            seen_keys += len(got)
            seen_chars = len(target.chars())
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def set_layout(self, layout):
        """The X server's layout, which each Wine program reads as it starts;
        Wine's own answer shows it took it (; is Shift+comma on German)."""
        subprocess.run(["setxkbmap", layout], check=True, timeout=30)
        want = {"us": "; 00BA", "de": "; 01BC"}[layout]
        wait_for(lambda: self.wine.tool("vkscan", ";").strip() == want, f"Wine to type ; as {want[2:]} ({layout})", 10)

    def expect_no_key_down(self, when):
        down = self.wine.tool("keysdown").strip()
        if down != "none":
            raise Failure(f"keys down {when}: {down}")

    def new_keys(self, layout):
        self.set_layout(layout)
        try:
            target = self.wine.target(f"vrisk e2e new keys {layout}")
            # A k item takes at most 255 characters: several of them.
            items, item = [], ""
            for name, _ in NEW_KEYS:
                if len(item) + len(name) + 2 > 200:
                    items.append("k" + item)
                    item = ""
                item += "{" + name + "}"
            items.append("k" + item)
            status, _ = self.run_vrisk("go", f"a{target.title}", "ow5", *items)
            self.expect_keys(target, " ".join(f"+{t} -{t}" for _, t in NEW_KEYS), f"every new key on {layout}", 20)
            if status != 0:
                raise Failure(f"vrisk exit status {status}, expected 0")
            self.expect_no_key_down("after the keys")
        finally:
            self.set_layout("us")

    def held_keys(self):
        target = self.wine.target("vrisk e2e held keys")
        seen_keys = seen_chars = 0
        problems = []
        for keys, expected, chars in HELD_KEYS:
            status, _ = self.run_vrisk("go", f"a{target.title}", "k" + keys)
            want = expected.split()
            try:
                wait_for(lambda: len(target.keys()) >= seen_keys + len(want), f"the key events of k{keys}", 10)
            except Failure:
                pass
            got = target.keys()[seen_keys:]
            got_chars = target.chars()[seen_chars:]
            if status != 0:
                problems.append(f"k{keys}: vrisk exit status {status}, expected 0")
            if got != want:
                problems.append(f"k{keys}: received {' '.join(got) or 'nothing'}, expected {expected}")
            elif chars is not None and got_chars != chars:
                problems.append(f"k{keys}: characters {got_chars!r}, expected {chars!r}")
            down = self.wine.tool("keysdown").strip()
            if down != "none":
                problems.append(f"k{keys}: keys down afterwards: {down}")
            seen_keys += len(got)
            seen_chars = len(target.chars())
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def box_releases_held_keys(self):
        target = self.wine.target("vrisk e2e held box")
        proc = self.start_vrisk("go", f"a{target.title}", "k{LWIN DOWN}{SHIFT DOWN}{nosuch}a{LWIN UP}")
        self.wait_box("SendKeys", 'Invalid Key Name in StringToVKey("NOSUCH")')
        self.expect_no_key_down("while the box waits")
        self.wine.tool("answer", "SendKeys")
        status = self.wait_status(proc, "after its box was answered")
        self.expect_keys(target, "+5Be +10 -5Be -10 +5Be +10 +41 -41 -5Be -10", "k{LWIN DOWN}{SHIFT DOWN}{nosuch}a")
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (an unknown key name)")
        self.expect_no_key_down("after the run")

    def closing_lets_go_of_a_held_key(self):
        target = self.wine.target("vrisk e2e held stop")
        proc = self.start_vrisk("go", f"a{target.title}", "k{LWIN DOWN}{F5 200}")
        wait_for(lambda: len(target.keys()) >= 5, "the first keys at the target", 20)
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message to its hidden window", 10)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        keys = target.keys()
        if keys[-1] != "-5Be":
            raise Failure(f"the Windows key was not let go last: {' '.join(keys[-6:])}")
        self.expect_no_key_down("after the stop")

    def keeper_lets_go_after_terminate(self):
        """TerminateProcess at random moments of long strings: the keeper lets
        go of every key for the session and ends within a second."""
        seed = int(os.environ.get("VRISK_KEEPER_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        target = self.wine.target("vrisk e2e terminated")
        problems = []
        for what, items in TERMINATED_STRINGS:
            item = " ".join(items)
            for _ in range(2):
                at = rng.randint(3, 60)
                seen = len(target.keys())
                proc = self.start_vrisk("go", f"a{target.title}", "ow20", *items)
                wait_for(lambda: len(target.keys()) >= seen + at, f"{at} key events of {item}", 20)
                keepers = keepers_of(self.vrisk)
                self.wine.tool("terminate", CAPTION)
                self.wait_status(proc, "after TerminateProcess", 10)
                label = f"{what} ({item}), ended after {at} events or more (seed {seed})"
                if len(keepers) != 1:
                    problems.append(f"{label}: {len(keepers)} keepers ran, expected 1")
                try:
                    wait_for(lambda: not keepers_of(self.vrisk), "the keeper to end", 1.0)
                    wait_for(lambda: self.wine.tool("keysdown").strip() == "none", "every key to be up", 5)
                except Failure as failure:
                    problems.append(f"{label}: {failure}; keys down: {self.wine.tool('keysdown').strip()}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def keeper_sends_nothing_at_a_normal_end(self):
        """A run that ends by itself, and one stopped by a close message: vrisk
        lets go itself, the keeper sends no key and has gone when vrisk has."""
        target = self.wine.target("vrisk e2e kept")

        def then_a_marker(want, what):
            # A key typed after vrisk has ended comes after whatever its keeper sent.
            self.wine.tool("type", target.title, "z")
            self.expect_keys(target, want + " +5A -5A", what)

        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{a 10}{RCTRL DOWN}x")
        wait_for(lambda: keepers_of(self.vrisk), "vrisk's keeper to run", 20)
        status = self.wait_status(proc, "by itself")
        left = keepers_of(self.vrisk)
        if status != 0 or left:
            raise Failure(f"exit status {status}, keepers still there: {left}")
        want = "+10 " + "+41 -41 " * 10 + "-10 +11e +58 -58 -11e"
        then_a_marker(want, "k+{a 10}{RCTRL DOWN}x")

        seen = len(target.keys())
        proc = self.start_vrisk("go", f"a{target.title}", "ow20", "k+{F5 300}")
        wait_for(lambda: len(target.keys()) >= seen + 11, "the first keys at the target", 20)
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message to its hidden window", 10)
        left = keepers_of(self.vrisk)
        if status != 8 or left:
            raise Failure(f"a close message: exit status {status}, keepers still there: {left}")
        wait_for(lambda: target.keys()[-1:] == ["-10"], "Shift to be let go last", 5)
        then_a_marker(" ".join(target.keys()), "a close message during k+{F5 300}")
        if target.keys()[seen:].count("-10") != 1:
            raise Failure(f"Shift went up {target.keys()[seen:].count('-10')} times after the close message")

    def keeper_refuses_strangers(self):
        """vrisk.exe --key-keeper with no handles, or handles it does not hold."""
        for args in (["--key-keeper"], ["--key-keeper", "4", "8", "12"]):
            status, took = self.run_vrisk(*args, timeout=20)
            if status != 2:
                raise Failure(f"vrisk {' '.join(args)}: exit status {status}, expected 2")

    def default_example(self):
        target = self.wine.target("Untitled - Zindle 3.20")
        proc = self.start_vrisk("go", "aZindle 3.20", "k$S@{F4}", "z4")
        wait_for(lambda: target.has("destroyed"),
                 "the Zindle 3.20 window to be closed by Alt+F4", 20)
        closed_at = time.monotonic()
        # Control+S, then Alt+F4: the window is gone before F4 and Alt come up.
        keys = target.keys()
        if keys[:6] != "+11 +53 -53 -11 +12 +73".split():
            raise Failure(f"target received {' '.join(keys)}, expected Control+S then Alt+F4")
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("vrisk did not end within 10 s of the target closing")
        ended_after = time.monotonic() - closed_at
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")
        # z4 allows 4 s; a wait that ends early is over within a tick or two.
        if ended_after >= 3.0:
            raise Failure(f"z4 did not end early: vrisk ended {ended_after:.1f} s after the target closed")
        self.wait_no_vrisk_left()

    def no_matching_window(self):
        bystander = self.wine.target("vrisk e2e bystander")
        status, _ = self.run_vrisk("go", "a?no such window 7f3a", "kabc", timeout=20)
        if status != 3:
            raise Failure(f"vrisk exit status {status}, expected 3 (no window matched)")
        if bystander.keys():
            raise Failure(f"a window that was not the target received {' '.join(bystander.keys())}")
        self.wait_no_vrisk_left()

    def slow_target(self):
        target = self.wine.target("vrisk e2e slow", "--slow-activate", "300")
        status, _ = self.run_vrisk("go", "avrisk e2e slow", "kab{UP}C")
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")
        self.expect_keys(target, "+41 -41 +42 -42 +26e -26e +10 +43 -43 -10", "kab{UP}C")

    def target_never_in_front(self):
        bystander = self.wine.target("vrisk e2e front window")
        target = self.wine.target("vrisk e2e never in front", "--no-front")
        status, _ = self.run_vrisk("go", "a?vrisk e2e never in front", "kabc", timeout=20)
        if status != 5:
            raise Failure(f"vrisk exit status {status}, expected 5 (the target never came to the front)")
        for who in (target, bystander):
            if who.keys():
                raise Failure(f'"{who.title}" received {" ".join(who.keys())}; no key should have been sent')
        self.wait_no_vrisk_left()

    def box_releases_modifiers(self):
        target = self.wine.target("vrisk e2e box")
        proc = self.start_vrisk("go", "avrisk e2e box", "k+{nosuch}a")
        self.wait_box("SendKeys", 'Invalid Key Name in StringToVKey("NOSUCH")')
        held = self.wine.tool("keystate").strip()
        if held != "none":
            raise Failure(f"down while the box waits: {held}")
        self.wine.tool("answer", "SendKeys")
        status = self.wait_status(proc, "after its box was answered")
        self.expect_keys(target, "+10 -10 +10 +41 -41 -10", "k+{nosuch}a")
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (an unknown key name)")

    def repeat_count_out_of_range(self):
        target = self.wine.target("vrisk e2e count")
        proc = self.start_vrisk("go", "avrisk e2e count", "k+{BS -1}")
        self.wait_box("vrisk", "'-1' is not a valid repeat count")
        self.wine.tool("answer", "vrisk")
        wait_for(lambda: self.inspect()["visible"], "the window to be shown after the error", 10)
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after its window was closed")
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (a repeat count that is not one)")
        if "+08" in target.keys():
            raise Failure(f"Backspace was sent: {' '.join(target.keys())}")

    def keys_stop_when_the_target_closes(self):
        bystander = self.wine.target("vrisk e2e bystander")
        target = self.wine.target("vrisk e2e closing")
        status, _ = self.run_vrisk("go", "a?vrisk e2e closing", "k%{F4}abc")
        wait_for(lambda: target.has("destroyed"), "Alt+F4 to close the target", 10)
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6 (the focus was lost)")
        self.expect_nothing_pressed(bystander)

    def a_click_elsewhere_stops_the_keys(self):
        bystander = self.wine.target("vrisk e2e bystander")
        target = self.wine.target("vrisk e2e tabs")
        proc = self.start_vrisk("go", "a?vrisk e2e tabs", "k{TAB 50}")
        wait_for(lambda: len(target.keys()) >= 6, "the first Tabs at the target", 20)
        self.wine.tool("front", bystander.title)
        status = self.wait_status(proc, "after another window came to the front")
        if status != 6:
            raise Failure(f"vrisk exit status {status}, expected 6 (the focus was lost)")
        if len(target.keys()) >= 100:
            raise Failure("all 50 Tabs went out")
        self.expect_nothing_pressed(bystander)

    def a_hung_target(self):
        self.wine.target("vrisk e2e hung", "--hang")
        status, took = self.run_vrisk("go", "a?vrisk e2e hung", "kabc")
        if status != 5:
            raise Failure(f"k against a hung target: exit status {status}, expected 5 (it did not answer)")
        status, took = self.run_vrisk("go", "avrisk e2e hung", "z3")
        if status != 0:
            raise Failure(f"z3 against a hung target: exit status {status}, expected 0")
        # 3 s, one 2 s timeout, and Wine's own start and end.
        if took > 3 + 2 + 4:
            raise Failure(f"z3 against a hung target took {took:.1f} s")
        proc = self.start_vrisk("go", "avrisk e2e hung", "z")
        self.wait_logged("\r\nz")
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message to its hidden window", 10)
        if status != 8:
            raise Failure(f"a stopped z: exit status {status}, expected 8")
        # A stop during the activation's wait for the hung target ends it,
        # well within the 2 s the activation would wait.
        proc = self.start_vrisk("go", "avrisk e2e hung", "w300", "kabc")
        self.wait_logged("\r\nkabc")
        closed_at = time.monotonic()
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message during the activation", 10)
        took = time.monotonic() - closed_at
        # 8 for the stop; 5 where the activation had failed already, the
        # target counted hung (IsHungAppWindow) before the close came.
        if status not in (5, 8) or took > 1.5:
            raise Failure(f"a close during the activation: exit status {status} after {took:.1f} s, "
                          "expected 8 (or 5) well within the activation's 2 s")

    def closing_stops_a_run(self):
        target = self.wine.target("vrisk e2e stop")
        proc = self.start_vrisk("go", "avrisk e2e stop", "k+{F5 200}")
        wait_for(lambda: len(target.keys()) >= 5, "the first keys at the target", 20)
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message to its hidden window", 10)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        keys = target.keys()
        if keys[-1] != "-10":
            raise Failure(f"Shift was not let go last: {' '.join(keys[-6:])}")
        if len(keys) >= 400:
            raise Failure("every key went out")

    def a_stop_at_ow0(self):
        """At ow0 no pause looks at messages: the look before each key does."""
        target = self.wine.target("vrisk e2e ow0 stop")
        proc = self.start_vrisk("go", "avrisk e2e ow0 stop", "ow0", "k+{a 30000}")
        wait_for(lambda: len(target.keys()) >= 50, "the first 50 keys at the target", 30)
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after a close message to its hidden window", 10)
        if status != 8:
            raise Failure(f"vrisk exit status {status}, expected 8 (the run was stopped)")
        wait_for(lambda: target.keys()[-1:] == ["-10"], "Shift to be let go last", 5)
        if len(target.keys()) >= 60000:
            raise Failure("every key went out")

    def a_stop_ends_a_box(self):
        """A box nobody answers does not keep a stopped program: a close message
        to the hidden window, or to the box itself, as a task killer sends."""
        target = self.wine.target("vrisk e2e box stop")
        for box, to in [("SendKeys", CAPTION), ("SendKeys", "SendKeys")]:
            seen = len(target.keys())
            proc = self.start_vrisk("go", "avrisk e2e box stop", "k+{nosuch}a")
            self.wait_box(box, "Invalid Key Name")
            self.wine.tool("close", to)
            status = self.wait_status(proc, f"after a close message to {to!r} while its {box} box showed", 10)
            # The box's unknown key name came before the stop: its status is the run's.
            if status != 2:
                raise Failure(f"close to {to!r}: vrisk exit status {status}, expected 2")
            if "+41" in target.keys()[seen:]:
                raise Failure(f"close to {to!r}: keys went on after the stop: {' '.join(target.keys()[seen:])}")
            self.wait_no_vrisk_left()
        for to in [CAPTION, "Error"]:
            proc = self.start_vrisk("go", "a!no such window 7f3a")
            self.wait_box("Error", "couldn't AppActivateContains")
            self.wine.tool("close", to)
            status = self.wait_status(proc, f"after a close message to {to!r} while its error box showed", 10)
            if status != 3:
                raise Failure(f"close to {to!r} during the error box: vrisk exit status {status}, expected 3")
            self.wait_no_vrisk_left()

    def boxes_off(self):
        """ob-: no box waits, the error goes to standard error, an exit by itself."""
        start = time.monotonic()
        status, _, err = run_captured(["wine", self.vrisk, "go", "ob-", "a!no such window 7f3a"], 30)
        took = time.monotonic() - start
        want = "vrisk: couldn't AppActivateContains(no such window 7f3a)"
        if status != 3 or want not in err.splitlines():
            raise Failure(f"exit status {status} (expected 3), standard error {err!r}")
        if took > 10:
            raise Failure(f"it took {took:.1f} s")
        self.wait_no_vrisk_left()

    def help_and_version(self):
        """--help and --version print to the redirected output, with no window."""
        for arg, starts in [("--version", "vrisk "), ("-V", "vrisk "), ("--help", "usage: vrisk [go] MAGIC-RUNES"),
                            ("-h", "usage: vrisk [go] MAGIC-RUNES")]:
            status, out, _ = run_captured(["wine", self.vrisk, arg], 30)
            if status != 0 or not out.startswith(starts):
                raise Failure(f"vrisk {arg}: exit status {status}, output {out[:80]!r}")
        self.wait_no_vrisk_left()

    def no_close_counts_as_an_error(self):
        target = self.wine.target("vrisk e2e noclose")
        proc = self.start_vrisk("go", "avrisk e2e noclose", "k{F4")
        self.wait_box("SendKeys", "No Close")
        self.wine.tool("answer", "SendKeys")
        status = self.wait_status(proc, "after its box was answered")
        if status != 2:
            raise Failure(f"vrisk exit status {status}, expected 2 (No Close)")
        if target.keys():
            raise Failure(f"the target received {' '.join(target.keys())}")

    def exactly_that_window(self):
        """keytarget.exe titled as notepad's window is: a criterion picks the
        right one, ou+ refuses the guess and sends nothing to either."""
        self.start_notepad()
        notepad = "#" + self.wine.find(NOTEPAD)  # the title will be two windows'
        twin = self.wine.target(NOTEPAD)
        before = self.notepad_text(notepad)
        status, _, err = run_captured(["wine", self.vrisk, "go", "ob-", "ou+", f"a{NOTEPAD}", "kab"], 30)
        if status != 4 or f'vrisk: 2 windows match "{NOTEPAD}"' not in err.splitlines():
            raise Failure(f"ou+: exit status {status} (expected 4), standard error {err!r}")
        if len([line for line in err.splitlines() if line.startswith("vrisk:     0x")]) != 2:
            raise Failure(f"ou+ did not list the two windows: {err!r}")
        time.sleep(0.5)  # what would have gone out has arrived by now
        if twin.keys() or self.notepad_text(notepad) != before:
            raise Failure(f"ou+: keys went out: {' '.join(twin.keys())}, notepad {self.notepad_text(notepad)!r}")
        status, _ = self.run_vrisk("go", "ob-", f"a{NOTEPAD}", "mxkeytarget.exe", "kab")
        if status != 0:
            raise Failure(f"mxkeytarget.exe: exit status {status}, expected 0")
        self.expect_keys(twin, "+41 -41 +42 -42", "mxkeytarget.exe kab")
        status, _ = self.run_vrisk("go", "ob-", f"a{NOTEPAD}", "mpnotepad.exe", "kxy")
        if status != 0:
            raise Failure(f"mpnotepad.exe: exit status {status}, expected 0")
        wait_for(lambda: self.notepad_text(notepad) == before + "xy", "mpnotepad.exe kxy: xy in notepad", 20)
        if len(twin.keys()) != 4:
            raise Failure(f"mpnotepad.exe: keytarget received {' '.join(twin.keys()[4:])}")

    def list_names_the_target(self):
        target = self.wine.target("vrisk e2e list")
        status, out, err = run_captured(["wine", self.vrisk, "list", "--json"], 30)
        if status != 0 or err:
            raise Failure(f"vrisk list --json: exit status {status}, errors {err!r}")
        windows = json.loads(out)
        hwnd = int(self.wine.find(target.title), 16)
        entry = next((w for w in windows if w["id"] == hwnd), None)
        if entry is None or entry["title"] != target.title or entry["executable"] != "keytarget.exe" \
                or not entry["pid"] or "keytarget.exe" not in entry["program"]:
            raise Failure(f"the target {hwnd:#x} is listed as {entry}")
        status, out, _ = run_captured(["wine", self.vrisk, "list"], 30)
        if status != 0 or not any(line.startswith(f"0x{hwnd:08x} ") and line.endswith(target.title)
                                  for line in out.splitlines()):
            raise Failure(f"vrisk list: exit status {status}, no line for {hwnd:#x}: {out!r}")
        self.wait_no_vrisk_left()

    def send_it_after_a_preview_with_a_comma(self):
        title = "vrisk e2e comma"
        target = self.wine.target(title)
        proc = self.start_vrisk("a" + title, "k1,2")
        wait_for(lambda: self.wine.find(CAPTION), f'the vrisk window "{CAPTION}"', 30)
        wait_for(lambda: "(not-sent preview above)" in self.inspect()["controls"][2]["text"],
                 "the preview lines in the log", 10)
        written = self.inspect()["controls"][0]["text"]
        if written != f'"a{title}" "k1,2"':
            raise Failure(f"command window {written!r}")
        self.wine.tool("click", CAPTION)
        wait_for(lambda: target.chars() == "1,2", "the characters 1,2 at the target", 10)
        wait_for(lambda: self.inspect()["controls"][2]["text"].count("(vrisksend done)") >= 2,
                 "the run's end line in the log", 10)
        log = self.inspect()["controls"][2]["text"]
        if "ERROR" in log:
            raise Failure(f"the run reported an error: {log[-200:]!r}")
        self.wine.tool("close", CAPTION)
        status = self.wait_status(proc, "after its window was closed")
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")

    def a_title_in_any_script(self):
        title = "Блокнот — тест Ωμέγα"
        target = self.wine.target(title)
        status, _ = self.run_vrisk("go", "aнот — тест", "kabc")
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")
        self.expect_keys(target, "+41 -41 +42 -42 +43 -43", "kabc into a window found by a Cyrillic substring")

    def any_text_into_the_own_target(self):
        target = self.wine.target("vrisk e2e world")
        status, _ = self.run_vrisk("go", "avrisk e2e world", "ow5", "k" + WORLD_TEXT)
        wait_for(lambda: len(target.chars()) >= len(WORLD_TEXT), f"{len(WORLD_TEXT)} characters at the target", 20)
        if target.chars() != WORLD_TEXT:
            raise Failure(f"the target received {target.chars()!r}, expected {WORLD_TEXT!r}")
        if status != 0:
            raise Failure(f"vrisk exit status {status}, expected 0")

    def start_notepad(self):
        self.wine.start("notepad")
        wait_for(lambda: self.wine.find(NOTEPAD), f'Wine\'s notepad "{NOTEPAD}"', 60)

    def notepad_text(self, window=NOTEPAD):
        form = json.loads(self.wine.tool("inspect", window))
        edits = [c for c in form["controls"] if c["class"].lower() == "edit"]
        if not edits:
            raise Failure(f"notepad has no edit control: {[c['class'] for c in form['controls']]}")
        return edits[0]["text"]

    def any_text_into_notepad(self):
        self.start_notepad()
        for pause in ["ow5", "ow0"]:
            before = self.notepad_text()
            status, _ = self.run_vrisk("go", "aNotepad", pause, "k" + WORLD_TEXT)
            wait_for(lambda: len(self.notepad_text()) >= len(before) + len(WORLD_TEXT),
                     f"the text in notepad's edit control ({pause})", 20)
            got = self.notepad_text()[len(before):]
            if got != WORLD_TEXT:
                raise Failure(f"{pause}: notepad got {got!r}, expected {WORLD_TEXT!r}")
            if status != 0:
                raise Failure(f"{pause}: vrisk exit status {status}, expected 0")

    def first_keys_into_the_own_target(self):
        target = self.wine.target("vrisk e2e first keys")
        problems = []
        for run in range(FIRST_KEY_RUNS):
            seen = len(target.chars())
            status, _ = self.run_vrisk("go", "avrisk e2e first keys", "ow5", "k" + FIRST_KEY_TEXT)
            try:
                wait_for(lambda: len(target.chars()) >= seen + len(FIRST_KEY_TEXT),
                         f"run {run + 1}'s {len(FIRST_KEY_TEXT)} characters", 10)
            except Failure:
                pass
            got = target.chars()[seen:]
            if got != FIRST_KEY_TEXT or status != 0:
                problems.append(f"run {run + 1}: {got!r}, exit status {status}")
        if problems:
            raise Failure(f"{len(problems)} of {FIRST_KEY_RUNS} runs wrong:\n  " + "\n  ".join(problems))

    def first_keys_into_notepad(self):
        self.start_notepad()
        problems = []
        for run in range(FIRST_KEY_RUNS):
            before = self.notepad_text()
            status, _ = self.run_vrisk("go", "aNotepad", "ow5", "k" + FIRST_KEY_TEXT)
            try:
                wait_for(lambda: len(self.notepad_text()) >= len(before) + len(FIRST_KEY_TEXT),
                         f"run {run + 1}'s characters in notepad", 10)
            except Failure:
                pass
            got = self.notepad_text()[len(before):]
            if got != FIRST_KEY_TEXT or status != 0:
                problems.append(f"run {run + 1}: {got!r}, exit status {status}")
        if problems:
            raise Failure(f"{len(problems)} of {FIRST_KEY_RUNS} runs wrong:\n  " + "\n  ".join(problems))

    def the_preview_in_any_script(self):
        title = "Ωμέγα παράθυρο"
        proc = self.start_vrisk("a" + title, "kΩ€ 日本")
        wait_for(lambda: self.wine.find(CAPTION), f'the vrisk window "{CAPTION}"', 30)
        wait_for(lambda: "(not-sent preview above)" in self.inspect()["controls"][2]["text"],
                 "the preview lines in the log", 10)
        edit_keys, _, memo, editwname = self.inspect()["controls"]
        problems = []
        if editwname["text"] != title:
            problems.append(f"target name {editwname['text']!r}, expected {title!r}")
        if edit_keys["text"] != f'"a{title}" "kΩ€ 日本"':
            problems.append(f"command window {edit_keys['text']!r}")
        if f"\r\na{title}\r\nkΩ€ 日本\r\n(vrisksend done)" not in memo["text"]:
            problems.append(f"log ends {memo['text'][-80:]!r}")
        self.wine.tool("close", CAPTION)
        self.wait_status(proc, "after its window was closed")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

    def the_window(self):
        title = "vrisk e2e window target"
        target = self.wine.target(title)
        proc = self.start_vrisk("a" + title, "kxyz")
        wait_for(lambda: self.wine.find(CAPTION), f'the vrisk window "{CAPTION}"', 30)
        wait_for(lambda: "(not-sent preview above)" in self.inspect()["controls"][2]["text"],
                 "the preview lines in the log", 10)
        form = self.inspect()
        problems = check_layout(form)
        edit_keys, button, memo, editwname = form["controls"]
        if editwname["text"] != title:
            problems.append(f"target name {editwname['text']!r}, expected {title!r}")
        if edit_keys["text"] != f'"a{title}" kxyz':
            problems.append(f"command window {edit_keys['text']!r}, expected {chr(34) + 'a' + title + chr(34) + ' kxyz'!r}")
        log = memo["text"]
        if not log.startswith("vrisk   sendkeys to any app, but created to torment Zindle."):
            problems.append(f"log does not start with the usage text: {log[:60]!r}")
        tail = f"\r\na{title}\r\nkxyz\r\n(vrisksend done)\r\n-------------(not-sent preview above)-----------------"
        if not log.endswith(tail):
            problems.append(f"log ends {log[-len(tail) - 20:]!r}, expected {tail!r}")
        if target.keys():
            problems.append(f"the preview sent keys: {' '.join(target.keys())}")
        if problems:
            raise Failure("\n  " + "\n  ".join(problems))

        if self.args.screenshot:
            screenshot(self.wine.tool("rect", CAPTION).split(), self.args.screenshot)

        # Enter in the command window must not press the button; Alt+S must.
        self.wine.tool("type", CAPTION, "enter", "alt+s")
        self.expect_keys(target, "+58 -58 +59 -59 +5A -5A", "Alt+S (and Enter doing nothing)")
        wait_for(lambda: self.inspect()["controls"][2]["text"].count("(vrisksend done)") >= 2,
                 "the Alt+S run's end line in the log", 10)

        # A click on the button runs the command window again.
        self.wine.tool("click", CAPTION)
        self.expect_keys(target, "+58 -58 +59 -59 +5A -5A " * 2, "a click on &Send It")
        wait_for(lambda: self.inspect()["controls"][2]["text"].count("(vrisksend done)") >= 3,
                 "the click run's end line in the log", 10)

        # Resizing moves and stretches the controls as their anchors say.
        self.wine.tool("resize", CAPTION, "632", "423")
        wait_for(lambda: self.inspect()["outer"][2:] == [632, 423], "the window to be resized", 10)
        problems = check_layout(self.inspect(), check_focus=False)
        if problems:
            raise Failure("after resizing:\n  " + "\n  ".join(problems))

        self.wine.tool("close", CAPTION)
        try:
            status = proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("vrisk did not end within 15 s of closing its window")
        if status != 0:
            raise Failure(f"vrisk exit status {status} after a session without errors, expected 0")
        if len(target.keys()) != 12:
            raise Failure(f"the target received {len(target.keys())} key events over two runs, expected 12 "
                          "(did Enter press the button?)")
        self.wait_no_vrisk_left()


    # ------------------------------------------------------------ cases: texts given

    def piped_text(self):
        """10,000 characters piped into t- arrive at the target character for
        character (Enter is a carriage return there)."""
        target = self.wine.target("vrisk e2e piped")
        proc = subprocess.Popen(["wine", self.vrisk, "go", "ob-", f"a{target.title}", "ow0", "t-"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, errors = proc.communicate(PIPED_TEXT.encode(), timeout=600)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failure("vrisk go ... t- did not end by itself within 600 s")
        if proc.returncode != 0:
            raise Failure(f"exit status {proc.returncode}: {errors.decode(errors='replace').strip()}")
        want = PIPED_TEXT.replace("\n", "\r")
        try:
            wait_for(lambda: len(target.chars()) >= len(want), f"{len(want)} characters at the target", 30)
        except Failure:
            pass
        got = target.chars()
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            raise Failure(f"the target received {len(got)} characters, expected {len(want)}; first difference "
                          f"at {at}: {got[at:at + 20]!r} for {want[at:at + 20]!r}")

    @staticmethod
    def guest_reads(target, since):
        """What a German guest makes of the scan codes of WM_KEYDOWN and
        WM_KEYUP (E0 38 is the right-hand Alt, evdev's 100)."""
        events = [(100 if (code, extended) == (0x38, True) else 97 if (code, extended) == (0x1D, True)
                   else code, down) for code, extended, down in target.scans()[since:]]
        return german_text(events)

    def console_mode(self):
        """Host layout US: with ocde the German guest reads the text exactly;
        without it, it does not."""
        self.set_layout("us")
        target = self.wine.target("vrisk e2e console")
        results = {}
        for mode in ["ocde", "oc-"]:
            seen = len(target.scans())
            status, _ = self.run_vrisk("go", mode, f"a{target.title}", "ow5", "t" + CONSOLE_TEXT)
            if mode == "ocde" and status != 0:
                raise Failure(f"vrisk go ocde ...: exit status {status}, expected 0")
            want = 2 * len(CONSOLE_TEXT) if mode == "ocde" else 1
            try:
                wait_for(lambda: len(target.scans()) >= seen + want, f"the key events of {mode}", 10)
            except Failure:
                pass
            results[mode] = self.guest_reads(target, seen)
        if results["ocde"] != CONSOLE_TEXT:
            raise Failure(f"with ocde the guest read {results['ocde']!r}, expected {CONSOLE_TEXT!r}")
        if results["oc-"] == CONSOLE_TEXT:
            raise Failure("without console mode the guest read the text exactly: the test shows nothing")
        print(f"    (without console mode the guest reads {results['oc-']!r})", flush=True)

# What a Windows installation brings with it; vrisk.exe must need nothing else.
WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "winmm.dll", "comctl32.dll",
                "msvcrt.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "imm32.dll"}


def check_exe(path, pe_format):
    """The file's PE format, subsystem and imported DLLs, read with objdump."""
    if not os.path.isfile(path):
        raise Failure(f"{path} was not built")
    objdump = "i686-w64-mingw32-objdump" if pe_format == "pei-i386" else "x86_64-w64-mingw32-objdump"
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    problems = []
    if f"file format {pe_format}" not in out:
        problems.append(f"not {pe_format}")
    if not any(line.split()[:2] == ["Subsystem", "00000002"] for line in out.splitlines()):
        problems.append("not a GUI-subsystem program")
    dlls = [line.split(":", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]
    foreign = [d for d in dlls if d.lower() not in WINDOWS_DLLS]
    if not dlls:
        problems.append("no imports found")
    if foreign:
        problems.append(f"needs DLLs that Windows does not bring: {', '.join(foreign)}")
    if problems:
        raise Failure(f"{path}: " + "; ".join(problems))


WS_VSCROLL, WS_TABSTOP = 0x00200000, 0x00010000
ES_MULTILINE, ES_READONLY = 0x0004, 0x0800
BS_TYPEMASK, BS_PUSHBUTTON = 0x000F, 0x0000

# Design positions at the 524 x 346 client area, and the sides that follow a resize.
LAYOUT = [  # name, left, top, width, height, anchors
    ("EditKeys", 8, 40, 507, 21, "ltr"),
    ("ButtonDOit", 441, 64, 75, 25, "tr"),
    ("Memo1", 8, 96, 507, 241, "ltrb"),
    ("editwname", 8, 8, 507, 21, "ltr"),
]


def check_layout(form, check_focus=True):
    """The window's controls against the design: place, size, anchors, tab order,
    focus and styles. Returns the list of problems."""
    problems = []
    controls = form["controls"]
    if form["caption"] != CAPTION:
        problems.append(f"caption {form['caption']!r}, expected {CAPTION!r}")
    if len(controls) != 4:
        return problems + [f"{len(controls)} controls, expected 4"]
    cw, ch = form["client"]
    grow_w, grow_h = cw - 524, ch - 346
    for control, (name, left, top, width, height, anchors) in zip(controls, LAYOUT):
        if "r" in anchors:
            if "l" in anchors:
                width += grow_w
            else:
                left += grow_w
        if "b" in anchors:
            height += grow_h
        if control["rect"] != [left, top, width, height]:
            problems.append(f"{name} at {control['rect']}, expected {[left, top, width, height]}")
    edit_keys, button, memo, editwname = controls
    order = [c["hwnd"] for c in controls]
    for i, control in enumerate(controls):
        if control["nexttab"] != order[(i + 1) % 4]:
            problems.append(f"Tab from {LAYOUT[i][0]} does not go to {LAYOUT[(i + 1) % 4][0]}")
    if check_focus and form["focus"] != edit_keys["hwnd"]:
        problems.append("EditKeys does not have the focus")
    if button["text"] != "&Send It" or button["class"] != "Button":
        problems.append(f"button {button['class']} {button['text']!r}, expected Button '&Send It'")
    if button["style"] & BS_TYPEMASK != BS_PUSHBUTTON:
        problems.append("the button is not a plain push button (a default button takes Enter)")
    if not memo["style"] & ES_READONLY or not memo["style"] & WS_VSCROLL or not memo["style"] & ES_MULTILINE:
        problems.append("Memo1 is not a read-only multi-line memo with a vertical scroll bar")
    if not editwname["style"] & ES_READONLY:
        problems.append("editwname is not read-only")
    if edit_keys["style"] & ES_READONLY:
        problems.append("EditKeys is read-only")
    return problems


def run_backend_test(path):
    try:
        status, stdout, _ = run_captured(["wine", path], 60)
    except subprocess.TimeoutExpired:
        raise Failure(f"{path} did not finish in 60 s")
    if status != 0:
        raise Failure(f"{path} failed:\n{stdout}")


def screenshot(rect, path):
    """The vrisk window, cut out of a picture of the whole X screen."""
    left, top, right, bottom = (int(v) for v in rect)
    margin = 4
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=30)
    geometry = f"{right - left + 2 * margin}x{bottom - top + 2 * margin}+{max(left - margin, 0)}+{max(top - margin, 0)}"
    subprocess.run(["/usr/bin/convert", "xwd:-", "-crop", geometry, "+repage", path],
                   input=xwd.stdout, check=True, timeout=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vrisk", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--exe32", help="the 32-bit build, checked statically")
    parser.add_argument("--exe64", help="the 64-bit build, checked statically")
    parser.add_argument("--backend-test", help="the Windows back end's own test program")
    parser.add_argument("--screenshot")
    parser.add_argument("--only", help="run only the cases whose name contains this")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    suite = Suite(args)
    # The first Windows program of a new prefix can take a while to start.
    suite.wine.tool("keystate", timeout=180)
    cases = []
    if args.exe32:
        cases.append(("32-bit exe: PE i386, GUI subsystem, Windows' own DLLs only",
                      lambda: check_exe(args.exe32, "pei-i386")))
    if args.exe64:
        cases.append(("64-bit exe: PE x86-64, GUI subsystem, Windows' own DLLs only",
                      lambda: check_exe(args.exe64, "pei-x86-64")))
    if args.backend_test:
        cases.append(("the Windows back end's own checks (keyboard pump range)",
                      lambda: run_backend_test(args.backend_test)))
    cases += [
        ("key strings reach the target as key events", suite.key_table),
        ("us: every new key name reaches the target with its virtual key and extended bit",
         lambda: suite.new_keys("us")),
        ("de: every new key name reaches the target with its virtual key and extended bit",
         lambda: suite.new_keys("de")),
        ("keys held with DOWN and let go with UP, or at the end of the string", suite.held_keys),
        ("keys held with DOWN are up while a SendKeys box waits, down again after OK", suite.box_releases_held_keys),
        ("a close message while a key is held with DOWN stops the run, the key let go", suite.closing_lets_go_of_a_held_key),
        ("TerminateProcess at random moments of long strings: the keeper lets go of every key, and ends "
         "within a second", suite.keeper_lets_go_after_terminate),
        ("a normal end and a close message: the keeper sends no key and is gone with vrisk",
         suite.keeper_sends_nothing_at_a_normal_end),
        ("vrisk.exe --key-keeper with no handles of its parent's is refused, exit 2", suite.keeper_refuses_strangers),
        ("default example: Control+S, Alt+F4, z4 ends early, exit 0", suite.default_example),
        ("a?x kabc with no such window: exit 3, no box", suite.no_matching_window),
        ("a target slow to take the focus gets every key", suite.slow_target),
        ("a target that never comes to the front gets no key: exit 5", suite.target_never_in_front),
        ("the window: preview, controls, Alt+S, click, resize, close", suite.the_window),
        ("no modifier is down while a SendKeys box waits; after OK the keys go on", suite.box_releases_modifiers),
        ("a repeat count of -1 is an error: nothing sent, exit 2", suite.repeat_count_out_of_range),
        ("keys stop when Alt+F4 closes the target: the window behind gets none, exit 6",
         suite.keys_stop_when_the_target_closes),
        ("a click elsewhere during k{TAB 50} stops the keys: exit 6", suite.a_click_elsewhere_stops_the_keys),
        ("a hung target: k fails after one timeout, z3 ends, a close stops z", suite.a_hung_target),
        ("a close message to the hidden window stops a go run, Shift let go, exit 8", suite.closing_stops_a_run),
        ("No Close counts as an error: exit 2", suite.no_close_counts_as_an_error),
        ("ow0 k+{a 30000}: a close message stops it at its next key, Shift let go, exit 8", suite.a_stop_at_ow0),
        ("a close message to the hidden window or to the box itself ends a showing box: exit 2 or 3",
         suite.a_stop_ends_a_box),
        ("ob-: no box, the error on standard error, exit 3 by itself", suite.boxes_off),
        ("--help and --version print to standard output and exit 0", suite.help_and_version),
        ("Send It after a preview of k1,2 types 1,2", suite.send_it_after_a_preview_with_a_comma),
        ("a window with a Cyrillic and Greek title, found by a substring", suite.a_title_in_any_script),
        ("any text, most of it on no key, reaches the own target", suite.any_text_into_the_own_target),
        ("any text, most of it on no key, reaches Wine's notepad, at ow5 and ow0", suite.any_text_into_notepad),
        ("the preview window shows a title and items in any script", suite.the_preview_in_any_script),
        ("the first key after an activation arrives as sent: 20 runs into the own target",
         suite.first_keys_into_the_own_target),
        ("the first key after an activation arrives as sent: 20 runs into notepad", suite.first_keys_into_notepad),
        ("10,000 characters piped into t- reach the target character for character", suite.piped_text),
        (f"host us, ocde: a German guest reading the scan codes of WM_KEYDOWN gets {CONSOLE_TEXT!r}; "
         "without oc it does not", suite.console_mode),
        ("two windows of one title from two programs: ou+ sends nothing (4), mx and mp pick one",
         suite.exactly_that_window),
        ("vrisk list --json names the target with its process and executable, to the redirected output",
         suite.list_names_the_target),
    ]
    for name, fn in cases:
        suite.case(name, fn)
    return suite.cases.summary()


if __name__ == "__main__":
    sys.exit(main())
