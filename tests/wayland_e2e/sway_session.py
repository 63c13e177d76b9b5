"""The private Wayland desktop of the Wayland tests and the bench: a headless
sway run as an unprivileged user (sway refuses root), a stand-in keyboard
that gives the seat a layout, the tests' own targets (wl_keylog, foot running
cat, zenity's entry) and sway's view of its windows through swaymsg; and a
headless weston, which offers none of the protocols vrisk needs.

Every wait has a deadline and names what it awaited; everything started is
stopped on every way out (Session.stop, also from a signal or atexit)."""

import atexit
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The suites' shared harness.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from harness import Failure, stop_process, wait_for  # noqa: E402,F401  (the suite takes them from here)

NOBODY = 65534


def run(cmd, what, timeout=30, env=None, check=True, input=None):
    """Runs a tool to its end; fails naming it when it hangs or fails."""
    try:
        done = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env, input=input)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} did not finish within {timeout} s")
    if check and done.returncode != 0:
        raise Failure(f"{what} failed ({done.returncode}): {done.stderr.decode(errors='replace').strip()[:300]}")
    return done


def read_line(proc, what, timeout):
    """The next line the process writes on its standard output (a pipe)."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        chunk = os.read(proc.stdout.fileno(), 1)
        if not chunk:
            raise Failure(f"{what}: the process ended (status {proc.wait()})")
        line += chunk
    return line.decode(errors="replace").strip()


def unprivileged():
    """How a compositor is started here: as nobody when we are root, ended
    by the kernel should the runner die without a word."""
    if os.getuid() != 0:
        return ["setpriv", "--pdeathsig", "TERM"]
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--pdeathsig", "TERM"]


def private_runtime_dir(prefix):
    """A 0700 XDG_RUNTIME_DIR owned by the user the compositor runs as."""
    path = tempfile.mkdtemp(prefix=prefix)
    if os.getuid() == 0:
        os.chown(path, NOBODY, NOBODY)
    os.chmod(path, 0o700)
    return path


def socket_in(directory, pattern):
    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        return None
    found = sorted(n for n in names if re.fullmatch(pattern, n))
    return found[0] if found else None


class Processes:
    """Everything a session started, stopped in reverse order."""

    def __init__(self):
        self.procs = []

    def add(self, proc, kind):
        proc.kind = kind
        self.procs.append(proc)
        return proc

    def running(self, kind):
        return [p for p in self.procs if p.kind == kind and p.poll() is None]

    def stop(self, keep=()):
        kept = []
        for proc in reversed(self.procs):
            if proc.kind in keep:
                kept.append(proc)
            else:
                stop_process(proc)
        self.procs = list(reversed(kept))


SWAY_CONFIG = """\
output HEADLESS-1 resolution 1280x800
input * xkb_layout {layout}
default_border normal
xwayland disable
bindsym Mod1+F4 kill
"""


class Sway:
    """A headless sway and what swaymsg says about its windows."""

    def __init__(self, work, bin_dir, layout="us"):
        self.work = work
        self.bin_dir = bin_dir
        self.layout = layout
        self.proc = None
        self.runtime = None
        self.env = None
        self.procs = Processes()
        self.standin = None
        os.makedirs(work, exist_ok=True)
        atexit.register(self.stop)

    # ------------------------------------------------------------ start and stop

    def start(self):
        self.runtime = private_runtime_dir("vrisk-sway.")
        # In its own directory, which it can read wherever the work is.
        config = os.path.join(self.runtime, "sway.config")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.format(layout=self.layout))
        os.chmod(config, 0o644)
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "WAYLAND_SOCKET"):
            env.pop(name, None)
        self.log = os.path.join(self.work, "sway.log")
        with open(self.log, "ab") as log:
            # In the runner's process group: a stop of the group ends it too.
            self.proc = subprocess.Popen([*unprivileged(), "sway", "-c", config], stdout=log, stderr=log, env=env,
                                         cwd="/")

        def sockets():
            if self.proc.poll() is not None:
                raise Failure(f"sway ended at start (status {self.proc.returncode}): {self.log_tail()}")
            wayland = socket_in(self.runtime, r"wayland-\d+")
            ipc = socket_in(self.runtime, r"sway-ipc\..*\.sock")
            return (wayland, ipc) if wayland and ipc else None
        try:
            wayland, ipc = wait_for(sockets, "sway to make its Wayland and IPC sockets", 30)
        except Failure as failure:
            raise Failure(f"{failure}: {self.log_tail()}")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "WAYLAND_SOCKET")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=wayland,
                        SWAYSOCK=os.path.join(self.runtime, ipc), LC_ALL="C.UTF-8")
        wait_for(lambda: self.swaymsg_ok("-t", "get_version"), "sway to answer on its IPC socket", 15)

    def log_tail(self, lines=8):
        try:
            with open(self.log, errors="replace") as f:
                return " | ".join(line.strip() for line in f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def stop(self):
        self.procs.stop()
        self.standin = None
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    # ------------------------------------------------------------ programs on it

    def popen(self, cmd, kind, env=None, **kwargs):
        """Starts a program on this desktop, stopped with the case (or the session)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return self.procs.add(subprocess.Popen(cmd, env=full_env, **kwargs), kind)

    def set_layout(self, layout):
        """The seat's layout: sway's setting and a stand-in keyboard with its keymap."""
        if self.standin is not None and self.standin.layout == layout and self.standin.proc.poll() is None:
            self.standin.reassert()
            return
        if self.standin is not None:
            self.standin.stop()
            self.standin = None
        self.swaymsg("input", "*", "xkb_layout", layout.split("(")[0])
        self.standin = StandinKeyboard(self, layout)
        self.layout = layout

    def no_keyboard(self):
        """No keyboard on the seat at all: the stand-in goes."""
        if self.standin is not None:
            self.standin.stop()
            self.standin = None

    # ------------------------------------------------------------ swaymsg

    def swaymsg(self, *args, what=None, timeout=10):
        done = run(["swaymsg", "-r", *args], what or f"swaymsg {' '.join(args)}", timeout=timeout, env=self.env,
                   check=False)
        out = done.stdout.decode(errors="replace")
        try:
            reply = json.loads(out) if out.strip() else None
        except ValueError:
            reply = None
        failed = done.returncode != 0 or (isinstance(reply, list) and any(
            isinstance(r, dict) and r.get("success") is False for r in reply))
        if failed:
            raise Failure(f"{what or 'swaymsg ' + ' '.join(args)} failed ({done.returncode}): "
                          f"{(out + done.stderr.decode(errors='replace')).strip()[:300]}")
        return reply

    def swaymsg_ok(self, *args):
        try:
            self.swaymsg(*args)
            return True
        except Failure:
            return False

    def tree(self):
        return self.swaymsg("-t", "get_tree")

    def views(self):
        """Every window sway shows: dicts with id, pid, app_id, name (title),
        focused, shell ("xdg_shell" for a native window) and parent_id."""
        found = []

        def walk(node, parent):
            if node.get("pid") is not None:
                found.append({"id": node["id"], "pid": node["pid"], "app_id": node.get("app_id"),
                              "name": node.get("name"), "focused": node.get("focused", False),
                              "shell": node.get("shell"), "parent": parent})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, node["id"])
        walk(self.tree(), None)
        return found

    def find(self, title=None, pid=None):
        return [v for v in self.views() if (title is None or v["name"] == title) and (pid is None or v["pid"] == pid)]

    def focused(self):
        return next((v for v in self.views() if v["focused"]), None)

    def wait_window(self, title, timeout=15, pid=None):
        return wait_for(lambda: (self.find(title, pid) or [None])[0],
                        f'a window titled "{title}"' + (f" of process {pid}" if pid else "") + " in sway's tree",
                        timeout)

    def wait_gone(self, title, timeout=15):
        wait_for(lambda: not self.find(title), f'the window "{title}" to go from sway\'s tree', timeout)

    def wait_focus(self, title, timeout=10):
        def check():
            view = self.focused()
            return view if view and view["name"] == title else None
        try:
            return wait_for(check, f'"{title}" to have the focus', timeout)
        except Failure as failure:
            view = self.focused()
            raise Failure(f"{failure} (focused: {view['name']!r} of process {view['pid']})" if view else
                          f"{failure} (nothing focused)")

    def focus(self, title, timeout=10):
        """Gives the window the focus as a user's click would."""
        self.swaymsg(f'[title="^{re.escape(title)}$"]', "focus", what=f'focusing "{title}"')
        return self.wait_focus(title, timeout)

    def close(self, title=None, pid=None):
        """Asks a window to close, as its close button would."""
        criteria = f'[title="^{re.escape(title)}$"]' if title else f"[pid={pid}]"
        self.swaymsg(criteria, "kill", what=f"closing {title or pid}")


class StandinKeyboard:
    """tests/wayland/clients' wl_standin_keyboard: the seat's keyboard and its layout."""

    def __init__(self, sway, layout):
        self.sway = sway
        self.layout = layout
        base, _, variant = layout.partition("(")
        cmd = [os.path.join(sway.bin_dir, "wl_standin_keyboard"), "--layout", base]
        if variant:
            cmd += ["--variant", variant.rstrip(")")]
        self.proc = sway.popen(cmd, "standin", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        said = read_line(self.proc, f"the stand-in keyboard ({layout}) to be ready", 15)
        if said != "ready":
            raise Failure(f"the stand-in keyboard ({layout}) said {said!r}")

    def reassert(self):
        """Makes it the seat's keyboard again, as a user's touch would: after
        another virtual keyboard went, the seat offers none until then."""
        self.proc.send_signal(signal.SIGUSR1)
        said = read_line(self.proc, "the stand-in keyboard to be the seat's again", 10)
        if said != "reasserted":
            raise Failure(f"the stand-in keyboard said {said!r}")

    def stop(self):
        stop_process(self.proc)


# ------------------------------------------------------------------ targets

MODIFIER_KEYSYMS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
                    "Super_L", "Super_R", "ISO_Level3_Shift", "Mode_switch", "ISO_Level5_Shift", "Caps_Lock",
                    "Num_Lock"}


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
    if kind == "focus":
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


class Keylog:
    """A tests/wayland/clients wl_keylog window and what it logged."""

    def __init__(self, sway, title, log, options=(), dialog=None):
        self.sway = sway
        self.title = title
        self.log = log
        self.dialog = dialog
        for old in [log] + [os.path.join(os.path.dirname(log), n) for n in os.listdir(os.path.dirname(log))
                            if n.startswith(os.path.basename(log) + ".keymap")]:
            if os.path.exists(old):
                os.remove(old)
        cmd = [os.path.join(sway.bin_dir, "wl_keylog"), "--title", title, "--log", log, *options]
        if dialog:
            cmd += ["--dialog", dialog]
        self.proc = sway.popen(cmd, "keylog", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready() or self.proc.poll() is not None, f'the key log "{title}" to open', 15)
        if self.proc.poll() is not None:
            raise Failure(f'the key log "{title}" ended at start (status {self.proc.returncode})')
        self.pid = self.proc.pid
        self.view = sway.wait_window(title, pid=self.pid)
        if dialog:
            sway.wait_window(dialog, pid=self.pid)

    def lines(self):
        try:
            with open(self.log, "rb") as f:
                return [line.rstrip(b"\n").decode("utf-8", "replace") for line in f if line.endswith(b"\n")]
        except FileNotFoundError:
            return []

    def ready(self):
        return any(line.startswith("ready ") for line in self.lines())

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

    def pressed(self):
        return [t for t in self.events() if t.startswith("+")]

    def mark(self):
        return len(self.keys())

    def closed(self):
        return any(line.startswith("closed ") for line in self.lines())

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


class FootCat:
    """foot running cat in a raw tty: every byte typed into it lands in a file."""

    def __init__(self, sway, title, work):
        self.sway = sway
        self.title = title
        self.out = os.path.join(work, f"foot-{abs(hash(title))}.bytes")
        ready = self.out + ".ready"
        for path in (self.out, ready):
            if os.path.exists(path):
                os.remove(path)
        script = f"stty raw -echo && : > '{ready}' && exec cat > '{self.out}'"
        # Its own settings only: no user's foot.ini.
        self.proc = sway.popen(["foot", "--config=/dev/null", "--log-level=error", "--title", title,
                                "--app-id", "vrisk-test-foot", "sh", "-c", script], "foot",
                               env={"XDG_CONFIG_HOME": os.path.join(work, "no-config")},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None,
                 f'foot "{title}" to run cat in raw mode', 30)
        if self.proc.poll() is not None:
            raise Failure(f'foot "{title}" ended at start (status {self.proc.returncode})')
        self.view = sway.wait_window(title)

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


class ZenityEntry:
    """zenity's entry, natively on Wayland: prints its text when Enter is pressed."""

    def __init__(self, sway, title):
        self.sway = sway
        self.title = title
        self.proc = sway.popen(["zenity", "--entry", "--title", title, "--text", "Type here"], "zenity",
                               env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.view = sway.wait_window(title, timeout=30, pid=self.proc.pid)
        if self.view["shell"] != "xdg_shell":
            raise Failure(f'zenity "{title}" is no native Wayland window (shell {self.view["shell"]})')

    def result(self, timeout=10):
        """(exit status, what it printed) once it ends."""
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f'zenity "{self.title}" did not end within {timeout} s of the Enter key')
        return self.proc.returncode, out.decode("utf-8", "replace")

    def stop(self):
        stop_process(self.proc)


# ------------------------------------------------------------------ weston

class Weston:
    """A headless weston 10: a Wayland desktop with no virtual keyboard and
    no foreign-toplevel list (and no seat)."""

    def __init__(self, work):
        self.work = work
        self.proc = None
        self.runtime = None
        atexit.register(self.stop)

    def start(self):
        self.runtime = private_runtime_dir("vrisk-weston.")
        log = os.path.join(self.work, "weston.log")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        with open(log, "ab") as out:
            self.proc = subprocess.Popen([*unprivileged(), "weston", "--backend=headless-backend.so",
                                          "--socket=wayland-weston", "--idle-time=0", "--no-config"],
                                         stdout=out, stderr=out, env=env, cwd="/")

        def up():
            if self.proc.poll() is not None:
                raise Failure(f"weston ended at start (status {self.proc.returncode}); see {log}")
            return socket_in(self.runtime, r"wayland-weston")
        wait_for(up, "weston to make its Wayland socket", 30)
        self.env = dict(env, WAYLAND_DISPLAY="wayland-weston", LC_ALL="C.UTF-8")

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
            self.runtime = None
