"""The tests' key logs, read back: windows of the tests' own that write a
line for every key, focus change and keymap they get. One reader for the
Wayland-native ones (tests/wayland/clients' wl_keylog, tests/kde/keylog's
gtk_keylog, tests/gnome_e2e/gtk_keylog.py: "press t=... key=... keysym=...
mods=... text=...") and one for the X11 one (tests/x11/keylog.cpp).

A key log is started on a desktop session (its `popen` and `wait_window`)
and ended with the case."""

import os
import re
import subprocess
import sys

from harness import Failure, stop_process, wait_for

# Modifier keysyms: a key holding one of these down would change every key after it.
MODIFIER_KEYSYMS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
                    "Super_L", "Super_R", "ISO_Level3_Shift", "Mode_switch", "ISO_Level5_Shift", "Caps_Lock",
                    "Num_Lock"}

# GTK names some keysyms otherwise than xkbcommon, whose names the tables use.
GTK_NAMES = {"Page_Up": "Prior", "Page_Down": "Next"}


def unescape(text):
    """The key log's text: \\xHH stands for a control byte or a backslash."""
    raw = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode())
    return raw.decode("utf-8", "replace")


def parse_fields(line):
    """A key log line: (kind, {field: value}), text unescaped. text and
    layouts, which may hold spaces, end their lines."""
    head, _, layouts = line.partition(" layouts=")
    head, _, text = head.partition(" text=")
    words = head.split(" ")
    kind = words[0]
    if kind == "focus" and len(words) > 1:
        kind = "focus " + words[1]
        words = words[1:]
    fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
    if " text=" in line:
        fields["text"] = unescape(text)
    if " layouts=" in line:
        fields["layouts"] = layouts
    return kind, fields


def keymap_symbols(path):
    """The keysyms a keymap file puts on keys (its xkb_symbols section)."""
    with open(path, errors="replace") as f:
        text = f.read()
    section = text.split("xkb_symbols", 1)[-1]
    symbols = set()
    for block in re.findall(r"key\s+<[^>]+>\s*\{(.*?)\};", section, re.S):
        for group in re.findall(r"\[([^\]]*)\]", block):
            symbols.update(s.strip() for s in group.split(",") if s.strip())
    return symbols


class LineLog:
    """A log file written a line at a time; a line still being written is not read."""

    def __init__(self, log):
        self.log = log

    def remove(self):
        if os.path.exists(self.log):
            os.remove(self.log)

    def lines(self):
        try:
            with open(self.log, "rb") as f:
                return [line.rstrip(b"\n").decode("utf-8", "replace") for line in f if line.endswith(b"\n")]
        except FileNotFoundError:
            return []

    def ready(self):
        return any(line.startswith("ready ") for line in self.lines())

    def closed(self):
        return any(line == "closed" or line.startswith("closed ") for line in self.lines())


class Keylog(LineLog):
    """A Wayland-native key log on a desktop session, and what it logged."""

    what = "the key log"

    def __init__(self, desktop, cmd, title, log, windows=(), env=None, timeout=15):
        """Starts `cmd` (which writes `log`) and waits until it is ready and
        the desktop lists its windows: `title`, then `windows`."""
        super().__init__(log)
        self.title = title
        for old in [log] + [os.path.join(os.path.dirname(log), n) for n in os.listdir(os.path.dirname(log))
                            if n.startswith(os.path.basename(log) + ".keymap")]:
            if os.path.exists(old):
                os.remove(old)
        self.proc = desktop.popen(cmd, "keylog", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready() or self.proc.poll() is not None, f'{self.what} "{title}" to open', timeout)
        if self.proc.poll() is not None:
            raise Failure(f'{self.what} "{title}" ended at start (status {self.proc.returncode})')
        self.pid = self.proc.pid
        self.window = desktop.wait_window(title, pid=self.pid)
        for other in windows:
            if other:
                desktop.wait_window(other, pid=self.pid)

    def records(self):
        return [parse_fields(line) for line in self.lines()]

    def keys(self):
        """(kind, fields) of every press and release."""
        return [(k, f) for k, f in self.records() if k in ("press", "release")]

    def events(self, since=0):
        """Key events as tokens: +keysym down, -keysym up, with :SCAG... the
        modifiers in force for keys that are no modifiers themselves."""
        out = []
        for kind, f in self.keys()[since:]:
            token = ("+" if kind == "press" else "-") + f["keysym"]
            if f["keysym"] not in MODIFIER_KEYSYMS and f.get("mods"):
                token += ":" + f["mods"]
            out.append(token)
        return out

    def text(self, since=0):
        return "".join(f.get("text", "") for kind, f in self.keys()[since:] if kind == "press")

    def codes(self, since=0):
        """(evdev code, down) of every press and release, keysyms and text
        unread: what a guest that reads keys by their place reads."""
        return [(int(f["key"]), kind == "press") for kind, f in self.keys()[since:]]

    def pressed(self):
        return [t for t in self.events() if t.startswith("+")]

    def mark(self):
        return len(self.keys())

    def focus_ins(self):
        return [f for k, f in self.records() if k == "focus in"]

    def held(self):
        """What the client believes is held at the end of its log: keys down
        (evdev codes) and the modifiers the last state left depressed or
        latched. Leaving the focus lets go of everything, and a client that
        closed holds nothing."""
        down, mods = set(), 0
        for kind, f in self.records():
            if kind == "closed":
                return set(), 0
            if kind == "focus in":
                down = {int(k) for k in f.get("keys", "").split(",") if k}
            elif kind == "focus out" or kind == "seat":
                down, mods = set(), 0
            elif kind == "press":
                down.add(int(f["key"]))
            elif kind == "release":
                down.discard(int(f["key"]))
            elif kind == "modifiers":
                mods = int(f["depressed"], 16) | int(f["latched"], 16)
        return down, mods

    def keymaps(self):
        """The files of the keymaps it received, in order."""
        return [f["file"] for k, f in self.records() if k == "keymap" and "file" in f]

    def stop(self):
        stop_process(self.proc)


class WlKeylog(Keylog):
    """tests/wayland/clients' wl_keylog: a native xdg-shell window."""

    def __init__(self, desktop, title, log, options=(), dialog=None):
        cmd = [os.path.join(desktop.bin_dir, "wl_keylog"), "--title", title, "--log", log, *options]
        if dialog:
            cmd += ["--dialog", dialog]
        self.dialog = dialog
        super().__init__(desktop, cmd, title, log, windows=(dialog,))


class GtkKeylog(Keylog):
    """tests/kde/keylog's GTK 3 key log, natively on Wayland."""

    def __init__(self, desktop, binary, title, log, dialog=None, second=None, options=()):
        cmd = [binary, "--title", title, "--log", log, *options]
        if dialog:
            cmd += ["--dialog", dialog]
        if second:
            cmd += ["--second", second]
        self.dialog = dialog
        super().__init__(desktop, cmd, title, log, windows=(dialog, second),
                         env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"}, timeout=20)

    def keys(self):
        return [(kind, dict(f, keysym=GTK_NAMES[f["keysym"]]) if f.get("keysym") in GTK_NAMES else f)
                for kind, f in super().keys()]


class PyGtkKeylog(Keylog):
    """tests/gnome_e2e/gtk_keylog.py: GTK 3 through Python, natively on
    Wayland; it logs the hardware code of each key and no modifier state."""

    PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gnome_e2e", "gtk_keylog.py")

    def __init__(self, desktop, title, log, dialog=None, options=()):
        # The Python that runs the suite has GTK's bindings.
        cmd = [sys.executable, self.PROGRAM, "--title", title, "--log", log, *options]
        if dialog:
            cmd += ["--dialog", dialog]
        self.dialog = dialog
        super().__init__(desktop, cmd, title, log, windows=(dialog,),
                         env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"}, timeout=20)

    def codes(self, since=0):
        # GTK's hardware keycode is the evdev code + 8, as xkb numbers keys.
        return [(int(f["code"]) - 8, kind == "press") for kind, f in self.keys()[since:]]

    def events(self, since=0):
        """As Keylog's, but a release of a key never pressed here is left
        out: its press went to the window focused before."""
        out = []
        down = set()
        for n, (kind, f) in enumerate(self.keys()):
            if kind == "press":
                down.add(f["code"])
            elif f["code"] in down:
                down.discard(f["code"])
            else:
                continue
            if n < since:
                continue
            keysym = GTK_NAMES.get(f["keysym"], f["keysym"])
            token = ("+" if kind == "press" else "-") + keysym
            if keysym not in MODIFIER_KEYSYMS and f.get("mods"):
                token += ":" + f["mods"]
            out.append(token)
        return out

    def held(self):
        """Hardware keycodes the window believes down at the end of its log."""
        down = set()
        for kind, f in self.records():
            if kind in ("closed", "focus out"):
                down = set()
            elif kind == "press":
                down.add(f["code"])
            elif kind == "release":
                down.discard(f["code"])
        return down


# ------------------------------------------------------------------ X11

X_MODIFIER_KEYSYMS = ["Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
                      "Super_L", "Super_R", "ISO_Level3_Shift", "Mode_switch", "ISO_Level5_Shift"]
STATE_LETTERS = [(0x01, "S"), (0x02, "L"), (0x04, "C"), (0x08, "A"), (0x10, "N"), (0x20, "3"), (0x40, "4"),
                 (0x80, "G")]


class XKeylog(LineLog):
    """A tests/x11/keylog window on an X11 session, and what it logged."""

    def __init__(self, session, program, title, options, log):
        super().__init__(log)
        self.session = session
        self.title = title
        self.remove()
        self.proc = session.popen([program, "--title", title, "--log", log, *options], "keylog",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready(), f'the keylog window "{title}" to open', 15)
        self.id = int(self.ready(), 16)
        if "--start" not in options:
            wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{title}"', 15)
            wait_for(lambda: session.clients().get(self.id, (0, 0, False))[2], f'"{title}" to be shown', 15)

    def ready(self):
        """The window's id, once it is up."""
        for line in self.lines():
            if line.startswith("ready "):
                return line.split()[1]
        return None

    def key_lines(self):
        # Not the key that means nothing, which vrisk presses before it binds
        # characters to keys: programs make nothing of it.
        return [line for line in self.lines()
                if line.startswith(("press ", "release ")) and " keysym=0x0 " not in line]

    def events(self):
        """Key events as tokens: +keysym down, -keysym up, with :SCA... the modifiers
        in force for keys that are no modifiers themselves."""
        out = []
        for line in self.key_lines():
            fields = dict(f.split("=", 1) for f in line.split(" ")[2:5])
            sym, state = fields["keysym"], int(fields["state"], 16)
            token = ("+" if line.startswith("press") else "-") + sym
            if sym not in X_MODIFIER_KEYSYMS and state:
                token += ":" + "".join(letter for bit, letter in STATE_LETTERS if state & bit)
                if state & ~0xFF:
                    token += f"#{state:x}"
            out.append(token)
        return out

    def text(self):
        return "".join(line.split(" text=", 1)[1] for line in self.key_lines()
                       if line.startswith("press ") and " text=" in line)

    def pressed(self):
        return [t for t in self.events() if t.startswith("+")]

    def mark(self):
        """What it has received so far, to tell whether a run reached it."""
        return len(self.key_lines())

    def stop(self):
        stop_process(self.proc)
