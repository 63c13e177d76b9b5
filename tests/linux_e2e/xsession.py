"""The private desktop of the Linux end-to-end tests and the programs on it: an
Xvfb server with openbox or no window manager, a throw-away Wine prefix, the
targets (keylog windows, an xterm running cat, Wine's notepad) and the X state
the tests look at (keys down, keymaps, focus). Every wait has a deadline and
names what it awaited. Needs Debian's python3-xlib."""

import json
import os
import select
import shutil
import subprocess
import sys
import threading
import time

from Xlib import X, XK, Xatom, display, error
from Xlib.ext import xinput


# The window tests' X side, and the suites' shared harness.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from desktop import Desktop  # noqa: E402
from harness import Failure, Skip, stop_process, wait_for  # noqa: E402,F401  (the suite takes them from here)


def run(cmd, what, timeout=30, env=None, check=True, input=None):
    """Runs a tool to its end; fails naming it when it hangs or fails."""
    try:
        done = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env, input=input)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} did not finish within {timeout} s")
    if check and done.returncode != 0:
        raise Failure(f"{what} failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()[:300]}")
    return done


# Modifier keysyms: a key holding one of these down would change every key after it.
MODIFIER_KEYSYMS = ["Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
                    "Super_L", "Super_R", "ISO_Level3_Shift", "Mode_switch", "ISO_Level5_Shift"]
STATE_LETTERS = [(0x01, "S"), (0x02, "L"), (0x04, "C"), (0x08, "A"), (0x10, "N"), (0x20, "3"), (0x40, "4"),
                 (0x80, "G")]


class Session:
    """Xvfb, the window manager and Wine, started once and stopped on every way out."""

    def __init__(self, work):
        self.work = work
        self.xvfb = None
        self.wm = None
        self.wm_name = "none"
        self.wine_env = None
        self.d = None
        os.makedirs(work, exist_ok=True)

    # ------------------------------------------------------------ X server

    def start(self):
        # Xvfb picks a free display itself and says which: no race with other
        # servers started at the same moment.
        read_end, write_end = os.pipe()
        with open(os.path.join(self.work, "xvfb.log"), "wb") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                stdout=log, stderr=log, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise Failure("timed out after 30 s waiting for Xvfb to name its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended before naming its display")
            number += chunk
        os.close(read_end)
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        # Typed text is read, and Wine reads its command line, through a UTF-8 locale.
        os.environ["LC_ALL"] = "C.UTF-8"
        self.d = quiet_display()
        self.desktop = Desktop(self.d)

    def set_wm(self, name):
        """openbox, with its default settings, or none: a bare X server (the
        manager's properties cleared)."""
        if self.wm is not None:
            stop_process(self.wm)
            self.wm = None
            root = self.d.screen().root
            for prop in ["_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CLIENT_LIST",
                         "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW"]:
                root.delete_property(self.d.intern_atom(prop))
            self.d.sync()
        if name == "openbox":
            with open(os.path.join(self.work, "openbox.log"), "ab") as log:
                self.wm = subprocess.Popen(["openbox"], stdout=log, stderr=log)
            # The first start on a new machine can spend a while building font caches.
            wait_for(self.wm_running, "openbox to manage the display", 120)
        self.wm_name = name

    def wm_running(self):
        root = self.d.screen().root
        check = root.get_full_property(self.d.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
        return bool(check and check.value[0])

    # ------------------------------------------------------------ Wine

    def start_wine(self):
        prefix = os.path.join(self.work, "prefix")
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                   # No Mono or Gecko: a new prefix would try to fetch them.
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        with open(os.path.join(self.work, "wineboot.log"), "wb") as log:
            subprocess.run(["wineboot", "--init"], stdout=log, stderr=log, env=env, timeout=300, check=True)
        # wineboot returns before the prefix is ready; -w waits for its processes.
        subprocess.run(["wineserver", "-w"], env=env, timeout=180, check=True)
        # A server that outlives each program: the tests start several.
        subprocess.run(["wineserver", "-p"], env=env, timeout=30, check=True)
        self.wine_env = env

    # ------------------------------------------------------------ end

    def stop(self):
        if self.wine_env is not None:
            subprocess.run(["wineserver", "-k"], env=self.wine_env, timeout=30, capture_output=True)
            self.wine_env = None
        if self.wm is not None:
            stop_process(self.wm)
            self.wm = None
        if self.d is not None:
            try:
                self.d.close()
            except Exception:
                pass
            self.d = None
        if self.xvfb is not None:
            stop_process(self.xvfb)
            self.xvfb = None
        shutil.rmtree(os.path.join(self.work, "prefix"), ignore_errors=True)

    # ------------------------------------------------------------ X state

    def keycodes_of(self, names):
        found = set()
        for name in names:
            sym = XK.string_to_keysym(name)
            for code, _ in self.d.keysym_to_keycodes(sym):
                found.add(code)
        return found

    def keys_down(self):
        """Keycodes the server has down now."""
        bits = self.d.query_keymap()
        return [i * 8 + b for i, byte in enumerate(bits) for b in range(8) if byte >> b & 1]

    def modifiers_down(self):
        """Names of the modifier keys down now (Shift, Control, Alt, AltGr...)."""
        modifier_codes = {}
        for name in MODIFIER_KEYSYMS:
            for code in self.keycodes_of([name]):
                modifier_codes.setdefault(code, name)
        # Keycodes that the modifier map ties to a modifier, whatever their keysym.
        for codes in self.d.get_modifier_mapping():
            for code in codes:
                if code:
                    modifier_codes.setdefault(code, f"keycode {code}")
        down = set(self.keys_down())
        return sorted({name for code, name in modifier_codes.items() if code in down})

    def xtest_keyboard(self):
        devices = self.d.xinput_query_device(xinput.AllDevices).devices
        for device in devices:
            if device.use == xinput.SlaveKeyboard and device.name.endswith(" XTEST keyboard"):
                return device.deviceid
        raise Failure("no XTEST keyboard device on the server")

    def keymaps(self):
        """The core keymap as xmodmap shows it, and the XTEST keyboard's full map."""
        core = run(["xmodmap", "-pke"], "xmodmap -pke").stdout.decode()
        device = run(["xkbcomp", "-xkb", "-i", str(self.xtest_keyboard()), os.environ["DISPLAY"], "-"],
                     "xkbcomp of the XTEST keyboard").stdout.decode()
        return core, device

    def set_layout(self, layout):
        run(["setxkbmap", layout], f"setxkbmap {layout}")
        wait_for(lambda: f"layout:     {layout}" in run(["setxkbmap", "-query"], "setxkbmap -query")
                 .stdout.decode(), f"the layout {layout} to be in force", 10)

    def focus(self):
        return self.d.get_input_focus().focus

    def window(self, wid):
        return self.d.create_resource_object("window", wid)

    def title(self, window):
        return self.desktop.title(window)

    def pid_of(self, window):
        return self.desktop.pid(window)

    def clients(self):
        """Every window with a title below the root or one frame down: {window id: (title, pid, viewable)}."""
        found = {}

        def visit(window, depth):
            try:
                children = window.query_tree().children
            except error.XError:
                return
            for child in children:
                title = self.title(child)
                if title is not None and self.pid_of(child) is not None:
                    try:
                        viewable = child.get_attributes().map_state == X.IsViewable
                    except error.XError:
                        continue
                    found[child.id] = (title, self.pid_of(child), viewable)
                elif depth < 1:
                    visit(child, depth + 1)

        visit(self.d.screen().root, 0)
        return found

    def find(self, title):
        return [wid for wid, (t, _, _) in self.clients().items() if t == title]

    def listed_by_wm(self, wid):
        if self.wm_name == "none":
            return True
        value = self.d.screen().root.get_full_property(self.d.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        return bool(value) and wid in value.value

    def activate(self, wid):
        """Gives a window the focus as a user's click would (xdotool, a test tool)."""
        if self.wm_name == "openbox":
            run(["xdotool", "windowactivate", "--sync", str(wid)], "xdotool windowactivate", timeout=15)
        else:
            window = self.window(wid)
            window.raise_window()
            window.set_input_focus(X.RevertToParent, X.CurrentTime)
            self.d.sync()
        wait_for(lambda: self.focus_is(wid), f"the focus to be on window {wid:#x}", 10)

    def focus_is(self, wid):
        focus = self.focus()
        return not isinstance(focus, int) and focus.id == wid

    def move_pointer_to(self, wid):
        """The pointer into the window: without a manager, keys that go to the
        root go to the window under the pointer."""
        run(["xdotool", "mousemove", "--window", str(wid), "20", "20"], "xdotool mousemove")

    def close(self, wid):
        """Asks a window to close, as a window manager's close button does."""
        self.desktop.close(self.window(wid))


def quiet_display():
    """A connection that ignores errors of requests nobody waits for: windows
    vanish between a look and a request about them."""
    d = display.Display()
    d.set_error_handler(lambda *args: None)
    return d


class FocusWatch:
    """Records, from its own connection, which top-level windows take the focus
    while it runs: (time, window id, pid of its owner)."""

    def __init__(self):
        self.d = quiet_display()
        self.root = self.d.screen().root
        self.pid_atom = self.d.intern_atom("_NET_WM_PID")
        self.events = []
        self.stopping = False
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._watch_tree(self.root, 0)
        self.d.sync()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _watch_tree(self, window, depth):
        # Clients are the root's children, or its grandchildren inside frames.
        try:
            children = window.query_tree().children
        except error.XError:
            return
        for child in children:
            self._watch(child)
            if depth < 1:
                self._watch_tree(child, depth + 1)

    def _watch(self, window):
        try:
            window.change_attributes(event_mask=X.FocusChangeMask | X.SubstructureNotifyMask)
        except error.XError:
            pass

    def _pid(self, window):
        try:
            value = window.get_full_property(self.pid_atom, Xatom.CARDINAL)
            return value.value[0] if value else None
        except error.XError:
            return None

    def _run(self):
        while not self.stopping:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.CreateNotify:
                    self._watch(e.window)
                elif e.type == X.FocusIn and e.mode == X.NotifyNormal and e.detail in (
                        X.NotifyNonlinear, X.NotifyAncestor, X.NotifyInferior):
                    pid = self._pid(e.window)
                    if pid is not None:
                        self.events.append((time.monotonic(), e.window.id, pid))
            select.select([self.d.fileno()], [], [], 0.05)

    def stop(self):
        self.stopping = True
        self.thread.join(timeout=5)
        try:
            self.d.close()
        except Exception:
            pass
        return self.events


class Keylog:
    """A tests/x11/keylog window and what it logged."""

    def __init__(self, session, program, title, options, log):
        self.session = session
        self.title = title
        self.log = log
        if os.path.exists(log):
            os.remove(log)
        self.proc = subprocess.Popen([program, "--title", title, "--log", log, *options],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready(), f'the keylog window "{title}" to open', 15)
        self.id = int(self.ready(), 16)
        if "--start" not in options:
            wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{title}"', 15)
            wait_for(lambda: session.clients().get(self.id, (0, 0, False))[2], f'"{title}" to be shown', 15)

    def lines(self):
        try:
            with open(self.log, "rb") as f:
                return [line.rstrip(b"\n").decode("utf-8", "replace") for line in f if line.endswith(b"\n")]
        except FileNotFoundError:
            return []

    def ready(self):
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
            if sym not in MODIFIER_KEYSYMS and state:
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

    def closed(self):
        return any(line.startswith("closed ") for line in self.lines())

    def stop(self):
        stop_process(self.proc)


class XtermCat:
    """An xterm whose shell copies every byte typed into it to a file: the tty
    in raw mode (no line editing, no echo, no signals, no flow control)."""

    # Fixed answers for the keys whose bytes are a matter of settings: Backspace
    # sends DEL, Alt sends ESC before the key.
    RESOURCES = ["XTerm.vt100.backarrowKeyIsErase: false", "XTerm.vt100.backarrowKey: false",
                 "XTerm.vt100.metaSendsEscape: true", "XTerm.vt100.allowSendEvents: false"]

    def __init__(self, session, title, work):
        self.session = session
        self.title = title
        self.out = os.path.join(work, "xterm-cat.bytes")
        ready = os.path.join(work, "xterm-cat.ready")
        for path in (self.out, ready):
            if os.path.exists(path):
                os.remove(path)
        resources = [arg for res in self.RESOURCES for arg in ("-xrm", res)]
        script = f"stty raw -echo && : > '{ready}' && exec cat > '{self.out}'"
        self.proc = subprocess.Popen(["xterm", "-u8", "-T", title, *resources, "-e", "sh", "-c", script],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.proc.own_group = True
        wait_for(lambda: os.path.exists(ready), f'the xterm "{title}" to run cat in raw mode', 20)
        self.id = wait_for(lambda: (session.find(title) or [None])[0], f'the xterm window "{title}"', 15)
        wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{title}"', 15)

    def bytes(self):
        try:
            with open(self.out, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def mark(self):
        return len(self.bytes())

    def stop(self):
        stop_process(self.proc)


NOTEPAD = "Untitled - Notepad"


class Notepad:
    """Wine's notepad, read back with the tests' own Windows tool."""

    def __init__(self, session, wintool):
        self.session = session
        self.wintool = wintool
        self.title = NOTEPAD
        if session.find(NOTEPAD):
            raise Failure(f'a window "{NOTEPAD}" is open already')
        self.proc = subprocess.Popen(["wine", "notepad"], env=session.wine_env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.id = wait_for(lambda: (session.find(NOTEPAD) or [None])[0], f'the window "{NOTEPAD}"', 60)
        wait_for(lambda: session.listed_by_wm(self.id), f'the window manager to list "{NOTEPAD}"', 15)
        wait_for(lambda: self.tool("find", NOTEPAD).strip() not in ("", "0"),
                 f'Wine to find "{NOTEPAD}"', 20)

    def tool(self, *args):
        return run(["wine", self.wintool, *args], f"wintool {' '.join(args)}", env=self.session.wine_env).stdout.decode()

    def text(self):
        """The edit control's text (UTF-16 units decoded)."""
        form = json.loads(self.tool("inspect", NOTEPAD))
        edits = [c for c in form["controls"] if c["class"] == "Edit"]
        if not edits:
            raise Failure(f'"{NOTEPAD}" has no Edit control: {form}')
        return edits[0]["text"].encode("utf-16-le", "surrogatepass").decode("utf-16-le")

    def mark(self):
        return self.text()

    def clear(self):
        form = json.loads(self.tool("inspect", NOTEPAD))
        index = next(i for i, c in enumerate(form["controls"]) if c["class"] == "Edit")
        self.tool("settext", NOTEPAD, str(index), "")
        wait_for(lambda: self.text() == "", "notepad's text to be empty", 10)

    def stop(self):
        stop_process(self.proc)
