"""The private GNOME desktop of the GNOME tests and the bench: a headless
GNOME Shell 43 (or plain mutter) in dbus-run-session, with a private system
bus (gnome-shell wants one), a private HOME whose dconf enables vrisk's
extension, and the tests' own GTK key logger and zenity as targets. The
shell is asked through the extension's own D-Bus interface (Gio here: the
tests may use GLib, the program may not).

Every wait has a deadline and names what it awaited; everything started is
stopped on every way out (stop(), also at exit)."""

import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from harness import Failure, stop_process, wait_for  # noqa: E402,F401  (the suite takes them from here)

UUID = "windows@vrisk.invalid"
NAME = "invalid.vrisk.Windows"
PATH = "/invalid/vrisk/Windows"
HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION = os.path.join(HERE, "..", "..", "host", "gnome", "shell-extension")
DISPLAY_NAME = "wayland-vrisk"


def stop_group(proc, grace=5):
    """Ends a process we started in a session of its own, and everything in its group."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)


class Gnome:
    """A headless GNOME Shell (program="gnome-shell") or plain mutter."""

    def __init__(self, work, program="gnome-shell", extension=True):
        self.work = work
        self.program = program
        self.extension = extension
        self.proc = None
        self.sysbus = None
        self.bus = None
        self.env = None
        self.procs = []
        atexit.register(self.stop)

    def start(self):
        root = tempfile.mkdtemp(prefix="vrisk-gnome.", dir=self.work)
        self.root = root
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        if self.extension:
            shutil.copytree(EXTENSION, os.path.join(home, ".local/share/gnome-shell/extensions", UUID))
        self.sysbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        system_address = self.sysbus.stdout.readline().decode().strip()
        if not system_address:
            raise Failure("the private system bus gave no address")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK", "XAUTHORITY")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_STATE_HOME=os.path.join(home, ".local/state"),
                   XDG_CURRENT_DESKTOP="GNOME", WAYLAND_DISPLAY=DISPLAY_NAME, DBUS_SYSTEM_BUS_ADDRESS=system_address,
                   LC_ALL="C.UTF-8", GSETTINGS_BACKEND="dconf")
        address_file = os.path.join(root, "session-bus")
        enable = f"gsettings set org.gnome.shell enabled-extensions \"['{UUID}']\"; " if self.extension else ""
        script = (f"printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > '{address_file}'; {enable}"
                  f"exec {self.program} --headless --wayland --no-x11 --virtual-monitor 1024x768 "
                  f"--wayland-display={DISPLAY_NAME}")
        self.log = os.path.join(self.work, f"{self.program}.log")
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", script], stdout=log, stderr=log,
                                         env=env, cwd="/", start_new_session=True)

        def address():
            if self.proc.poll() is not None:
                raise Failure(f"{self.program} ended at start (status {self.proc.returncode}): {self.log_tail()}")
            try:
                with open(address_file) as f:
                    text = f.read().strip()
                return text or None
            except FileNotFoundError:
                return None
        env["DBUS_SESSION_BUS_ADDRESS"] = wait_for(address, "the session bus's address", 30)
        self.env = env
        self.bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_for(lambda: os.path.exists(os.path.join(runtime, DISPLAY_NAME)) or self.dead(),
                 f"{self.program} to make its Wayland socket", 60)
        wait_for(lambda: self.has_name("org.gnome.Mutter.RemoteDesktop") or self.dead(),
                 f"{self.program}'s remote desktop on the session bus", 60)
        if self.extension:
            wait_for(lambda: self.has_name(NAME) or self.dead(), "vrisk's extension to answer on D-Bus", 60)
        if self.dead():
            raise Failure(f"{self.program} ended: {self.log_tail()}")

    def dead(self):
        if self.proc.poll() is not None:
            raise Failure(f"{self.program} ended (status {self.proc.returncode}): {self.log_tail()}")
        return False

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def log_tail(self, lines=8):
        try:
            with open(self.log, errors="replace") as f:
                return " | ".join(line.strip() for line in f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def stop(self):
        for proc in reversed(self.procs):
            stop_process(proc)
        self.procs = []
        if self.proc is not None:
            stop_group(self.proc)
            self.proc = None
        if self.sysbus is not None:
            stop_group(self.sysbus)
            self.sysbus = None
        self.bus = None
        if getattr(self, "root", None):
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    # ------------------------------------------------------------ D-Bus

    def call(self, dest, path, interface, method, args=None, reply="", timeout=10):
        try:
            result = self.bus.call_sync(dest, path, interface, method, args,
                                        GLib.VariantType.new(f"({reply})") if reply else None,
                                        Gio.DBusCallFlags.NONE, int(timeout * 1000), None)
        except GLib.Error as error:
            raise Failure(f"{interface}.{method}: {error.message}")
        return result.unpack() if result is not None else ()

    def has_name(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "b")[0]

    def windows(self):
        return json.loads(self.call(NAME, PATH, NAME, "List", reply="s")[0])

    def find(self, title=None, pid=None):
        return [w for w in self.windows() if (title is None or w["title"] == title) and (pid is None or w["pid"] == pid)]

    def focused(self):
        return next((w for w in self.windows() if w["focus"]), None)

    def wait_window(self, title, timeout=20, pid=None):
        return wait_for(lambda: (self.find(title, pid) or [None])[0], f'a window titled "{title}"', timeout)

    def wait_gone(self, title, timeout=15):
        wait_for(lambda: not self.find(title), f'the window "{title}" to go', timeout)

    def focus(self, title, timeout=10):
        """Gives the window the focus through the extension, as vrisk asks
        for it; again while it has not (the start-up overview takes it back)."""
        def check():
            window = self.wait_window(title)
            focused = self.focused()
            if focused and focused["title"] == title:
                return focused
            self.call(NAME, PATH, NAME, "Activate", GLib.Variant("(u)", (window["id"],)), "b")
            time.sleep(0.1)
            return None
        try:
            return wait_for(check, f'"{title}" to have the focus', timeout)
        except Failure as failure:
            focused = self.focused()
            raise Failure(f"{failure} (focused: {focused['title'] if focused else 'nothing'})")

    def settings(self, schema, key, value):
        done = subprocess.run(["gsettings", "set", schema, key, value], env=self.env, capture_output=True, timeout=15)
        if done.returncode != 0:
            raise Failure(f"gsettings set {schema} {key} {value}: {done.stderr.decode(errors='replace').strip()}")

    def keyboard(self):
        return self.call(NAME, PATH, NAME, "Keyboard", reply="sssu")

    def set_layout(self, layout):
        self.settings("org.gnome.desktop.input-sources", "sources", f"[('xkb', '{layout}')]")
        wait_for(lambda: self.keyboard()[0] == layout, f"GNOME Shell to type with the {layout} layout", 15)

    def set_extension(self, enabled):
        self.settings("org.gnome.shell", "enabled-extensions", f"['{UUID}']" if enabled else "[]")
        wait_for(lambda: self.has_name(NAME) == enabled,
                 f"the extension to {'answer' if enabled else 'be gone'} on D-Bus", 15)

    def remote_sessions(self):
        """The object paths of mutter's remote-desktop sessions alive now."""
        xml = self.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session",
                        "org.freedesktop.DBus.Introspectable", "Introspect", reply="s")[0]
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        return [n.path for n in node.nodes]

    # ------------------------------------------------------------ programs on it

    def popen(self, cmd, env=None, **kwargs):
        full_env = dict(self.env)
        full_env.update(env or {})
        proc = subprocess.Popen(cmd, env=full_env, **kwargs)
        self.procs.append(proc)
        return proc


MODIFIER_KEYSYMS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L", "Meta_R",
                    "Super_L", "Super_R", "ISO_Level3_Shift", "Mode_switch", "Caps_Lock", "Num_Lock"}


# GDK's names where xkbcommon's (which the tables use) differ.
GDK_NAMES = {"Page_Up": "Prior", "Page_Down": "Next"}


def unescape(text):
    import re
    raw = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode())
    return raw.decode("utf-8", "replace")


class Keylog:
    """tests/gnome_e2e/gtk_keylog.py on the desktop, and what it logged."""

    def __init__(self, gnome, title, log, dialog=None):
        self.gnome = gnome
        self.title = title
        self.log = log
        if os.path.exists(log):
            os.remove(log)
        cmd = ["/usr/bin/python3", os.path.join(HERE, "gtk_keylog.py"), "--title", title, "--log", log]
        if dialog:
            cmd += ["--dialog", dialog]
        self.proc = gnome.popen(cmd, env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready() or self.proc.poll() is not None, f'the key log "{title}" to open', 20)
        if self.proc.poll() is not None:
            raise Failure(f'the key log "{title}" ended at start (status {self.proc.returncode})')
        self.pid = self.proc.pid
        self.window = gnome.wait_window(title, pid=self.pid)
        if dialog:
            gnome.wait_window(dialog, pid=self.pid)

    def lines(self):
        try:
            with open(self.log, "rb") as f:
                return [line.rstrip(b"\n").decode("utf-8", "replace") for line in f if line.endswith(b"\n")]
        except FileNotFoundError:
            return []

    def ready(self):
        return any(line.startswith("ready ") for line in self.lines())

    def records(self):
        out = []
        for line in self.lines():
            head, _, text = line.partition(" text=")
            words = head.split(" ")
            fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            if " text=" in line:
                fields["text"] = unescape(text)
            kind = " ".join(words[:2]) if words[0] == "focus" else words[0]
            out.append((kind, fields))
        return out

    def keys(self):
        return [(k, f) for k, f in self.records() if k in ("press", "release")]

    def events(self, since=0):
        """+keysym down, -keysym up, :SCAG the modifiers of a key that is no
        modifier. A release of a key never pressed here is left out: the
        remote-desktop session's warm-up (a Shift press and release) goes to
        the window focused when vrisk starts, and its release may come after
        the focus moved."""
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
            keysym = GDK_NAMES.get(f["keysym"], f["keysym"])
            token = ("+" if kind == "press" else "-") + keysym
            if keysym not in MODIFIER_KEYSYMS and f.get("mods"):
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
        return any(line == "closed" for line in self.lines())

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

    def stop(self):
        stop_process(self.proc)


class ZenityEntry:
    """zenity's entry, natively on Wayland: prints its text when Enter is pressed."""

    def __init__(self, gnome, title):
        self.title = title
        self.proc = gnome.popen(["zenity", "--entry", "--title", title, "--text", "Type here"],
                                env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.window = gnome.wait_window(title, timeout=30, pid=self.proc.pid)

    def result(self, timeout=10):
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f'zenity "{self.title}" did not end within {timeout} s of the Enter key')
        return self.proc.returncode, out.decode("utf-8", "replace")
