"""The private KDE desktop of the KDE tests and the bench: a virtual KWin
(kwin_wayland --virtual) in a D-Bus session of its own, with its own home,
runtime and data directories, a vrisk.desktop there that names the program
under test (KWin gives fake input only to a program whose .desktop file
names its absolute path), and what KWin says about its windows, asked
through scripts of the tests' own.

Debian's kwin_wayland carries the file capability cap_sys_resource, which a
container may refuse ("Operation not permitted"): a copy without it runs, as
long as it is still named kwin_wayland.

Every wait has a deadline and names what it awaited; everything started is
stopped on every way out (KWin.stop, also from atexit)."""

import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wayland_e2e"))
from sway_session import Failure, Keylog, Processes, run, socket_in, stop_process, wait_for  # noqa: E402

SOCKET = "wayland-kde"
KWIN = "/usr/bin/kwin_wayland"


def desktop_file(program):
    """vrisk's .desktop file, as the package installs it, naming `program`."""
    return ("[Desktop Entry]\nType=Application\nName=vrisk\nExec=" + program + "\nTerminal=false\n"
            "Categories=Utility;\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")


class KWin:
    """A virtual KWin and what its scripting says about its windows."""

    def __init__(self, work, programs, layout="us"):
        """`programs`: the absolute paths that get a .desktop file each in
        the session's data directory, the first (vrisk's) vrisk.desktop."""
        self.work = work
        self.programs = programs
        self.layout = layout
        self.proc = None
        self.env = None
        self.procs = Processes()
        self.serial = 0
        self.inert = []
        os.makedirs(work, exist_ok=True)
        atexit.register(self.stop)

    # ------------------------------------------------------------ start and stop

    def start(self):
        root = tempfile.mkdtemp(prefix="vrisk-kwin.", dir=self.work)
        self.root = root
        self.runtime = os.path.join(root, "runtime")
        os.mkdir(self.runtime, 0o700)
        home = os.path.join(root, "home")
        config = os.path.join(home, ".config")
        os.makedirs(config)
        with open(os.path.join(config, "kxkbrc"), "w") as f:
            f.write(f"[Layout]\nLayoutList={self.layout}\nUse=true\n")
        # KWin's Alt+F4 closes a window; its screen locker and activities
        # are not wanted here.
        # vrisk's as vrisk.desktop, any other's under its own name: KWin
        # reads only the first .desktop file of a name.
        data_dirs = []
        if self.programs:
            apps = os.path.join(root, "data", "applications")
            os.makedirs(apps)
            for n, program in enumerate(self.programs):
                name = "vrisk" if n == 0 else os.path.basename(program)
                with open(os.path.join(apps, name + ".desktop"), "w") as f:
                    f.write(desktop_file(program))
            data_dirs.append(os.path.dirname(apps))
        self.data_dirs = data_dirs
        # The capability-less copy, still named kwin_wayland.
        bindir = os.path.join(root, "bin")
        os.mkdir(bindir)
        self.binary = os.path.join(bindir, "kwin_wayland")
        shutil.copy(KWIN, self.binary)
        address_file = os.path.join(root, "bus-address")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS",
                            "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION")}
        env.update(XDG_RUNTIME_DIR=self.runtime, HOME=home, XDG_CONFIG_HOME=config,
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"),
                   XDG_DATA_DIRS=":".join(data_dirs + ["/usr/local/share", "/usr/share"]),
                   LC_ALL="C.UTF-8")
        self.log = os.path.join(root, "kwin.log")
        self.pid_file = os.path.join(root, "kwin.pid")
        script = (f'printf "%s" "$DBUS_SESSION_BUS_ADDRESS" > {address_file}.part && '
                  f'mv {address_file}.part {address_file} && echo $$ > {self.pid_file} && '
                  f'exec {self.binary} --virtual --socket {SOCKET} --no-lockscreen --no-kactivities')
        with open(self.log, "ab") as log:
            # In the runner's process group, and ended by the kernel should
            # the runner (then the session) die without a word.
            self.proc = subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "dbus-run-session", "--",
                                          "setpriv", "--pdeathsig", "TERM", "sh", "-c", script],
                                         stdout=log, stderr=log, env=env, cwd="/")

        def up():
            if self.proc.poll() is not None:
                raise Failure(f"KWin ended at start (status {self.proc.returncode}): {self.log_tail()}")
            return os.path.exists(address_file) and socket_in(self.runtime, re.escape(SOCKET))
        try:
            wait_for(up, "KWin to make its Wayland socket and its bus", 60)
        except Failure as failure:
            raise Failure(f"{failure}: {self.log_tail()}")
        with open(address_file) as f:
            address = f.read().strip()
        self.env = dict(env, WAYLAND_DISPLAY=SOCKET, DBUS_SESSION_BUS_ADDRESS=address)
        try:
            wait_for(lambda: self.dbus_ok("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", "string:x"),
                     "KWin's scripting on its bus", 30)
        except Failure as failure:
            raise Failure(f"{failure}: {self.log_tail()}")

    def log_tail(self, lines=8):
        try:
            with open(self.log, errors="replace") as f:
                return " | ".join(line.strip() for line in f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def stop(self):
        self.procs.stop()
        if self.proc is not None:
            # KWin first: its session (and bus) end with it.
            try:
                with open(self.pid_file) as f:
                    os.kill(int(f.read().strip()), signal.SIGTERM)
                self.proc.wait(timeout=15)
            except (OSError, ValueError, subprocess.TimeoutExpired):
                pass
            stop_process(self.proc)
            self.proc = None
        if getattr(self, "root", None):
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    # ------------------------------------------------------------ programs on it

    def popen(self, cmd, kind, env=None, **kwargs):
        """Starts a program on this desktop, stopped with the case (or the session)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return self.procs.add(subprocess.Popen(cmd, env=full_env, **kwargs), kind)

    # ------------------------------------------------------------ D-Bus

    def dbus(self, path, method, *args, dest="org.kde.KWin", timeout=10):
        """dbus-send to KWin (or `dest`); its literal answer."""
        done = run(["dbus-send", "--session", "--print-reply=literal", f"--dest={dest}", path, method, *args],
                   f"dbus-send {method}", timeout=timeout, env=self.env, check=False)
        if done.returncode != 0:
            raise Failure(f"dbus-send {dest} {path} {method} failed: "
                          f"{done.stderr.decode(errors='replace').strip()[:300]}")
        return done.stdout.decode(errors="replace").strip()

    def dbus_ok(self, *args):
        try:
            self.dbus(*args)
            return True
        except Failure:
            return False

    def loaded_script_objects(self):
        """The D-Bus objects of the scripts KWin has loaded now (KWin 5: /<id>)."""
        tree = self.dbus("/", "org.freedesktop.DBus.Introspectable.Introspect")
        return sorted(re.findall(r'<node name="(\d+)"/>', tree))

    def script_loaded(self, name):
        return self.dbus("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", f"string:{name}").endswith("true")

    def run_script(self, body, keep=False):
        """Runs a script of the tests' own in KWin, unloaded after it ran
        unless `keep`; returns what it printed with say(...) (KWin's log)
        and the name it was loaded under.

        KWin numbers a script by the count of those loaded and offers it at
        /<number>: with another client's script loaded after one that went,
        that path can be taken, and run there starts the other one, which
        runs already. Such an attempt stays loaded, inert, until the case
        ends (unload_inert), so that the next one is numbered past it."""
        self.serial += 1
        marker = f"vrisk-test-{uuid.uuid4().hex}"
        path = os.path.join(self.root, f"vrisk-test-script-{self.serial}.js")
        with open(path, "w") as f:
            f.write(f'function say(text) {{ print("{marker} " + text); }}\n{body}\nsay("end");\n')

        def said():
            with open(self.log, errors="replace") as f:
                lines = [line.split(marker + " ", 1)[1].rstrip("\n") for line in f if marker + " " in line]
            return lines if lines and lines[-1] == "end" else None
        for attempt in range(1, 4):
            name = f"vrisk-test-script-{self.serial}-{attempt}"
            script_id = self.dbus("/Scripting", "org.kde.kwin.Scripting.loadScript", f"string:{path}",
                                  f"string:{name}").split()[-1]
            if script_id == "-1":
                raise Failure(f"KWin would not load the test's script {name}")
            self.dbus(f"/{script_id}", "org.kde.kwin.Script.run")
            try:
                lines = wait_for(said, f"the test's script {name} to run", 3)
            except Failure:
                self.inert.append(name)
                continue
            if not keep:
                self.dbus("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{name}")
            return lines[:-1], name
        with open(self.log, errors="replace") as f:
            scripting = [line.strip() for line in f if "kwin_scripting" in line]
        raise Failure(f"the test's script {path} did not run in 3 attempts (scripts at {self.loaded_script_objects()};"
                      f" KWin's scripting said: {' | '.join(scripting[-5:]) or 'nothing'})")

    def unload_inert(self):
        for name in self.inert:
            self.dbus("/Scripting", "org.kde.kwin.Scripting.unloadScript", f"string:{name}")
        self.inert = []

    def windows(self):
        """Every window KWin manages: dicts with caption, pid, active,
        minimized, parent (a caption or None)."""
        lines, _ = self.run_script("""
var list = workspace.clientList();
var out = [];
for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    out.push({caption: String(w.caption), pid: w.pid, active: w === workspace.activeClient,
              minimized: !!w.minimized, parent: w.transientFor ? String(w.transientFor.caption) : null});
}
say(JSON.stringify(out));
""")
        return json.loads(lines[0])

    def find(self, caption=None, pid=None):
        return [w for w in self.windows()
                if (caption is None or w["caption"] == caption) and (pid is None or w["pid"] == pid)]

    def active(self):
        return next((w for w in self.windows() if w["active"]), None)

    def wait_window(self, caption, timeout=20, pid=None):
        return wait_for(lambda: (self.find(caption, pid) or [None])[0],
                        f'a window captioned "{caption}"' + (f" of process {pid}" if pid else "") + " in KWin",
                        timeout)

    def wait_active(self, caption, timeout=10):
        def check():
            w = self.active()
            return w if w and w["caption"] == caption else None
        try:
            return wait_for(check, f'"{caption}" to be active', timeout)
        except Failure as failure:
            w = self.active()
            raise Failure(f"{failure} (active: {w['caption']!r} of process {w['pid']})" if w else
                          f"{failure} (none active)")

    def _with_window(self, caption, action):
        lines, _ = self.run_script(f"""
var list = workspace.clientList();
var found = 0;
for (var i = 0; i < list.length; ++i) {{
    var w = list[i];
    if (String(w.caption) !== {json.dumps(caption)}) continue;
    {action}
    found += 1;
}}
say(String(found));
""")
        if lines != ["1"]:
            raise Failure(f'KWin has {lines[0] if lines else "no answer about"} windows captioned "{caption}"; '
                          "expected one")

    def activate(self, caption):
        """Activates the window as a user's click would (KWin scripting)."""
        self._with_window(caption, "workspace.activeClient = w;")
        return self.wait_active(caption)

    def minimize(self, caption):
        self._with_window(caption, "w.minimized = true;")
        wait_for(lambda: all(w["minimized"] for w in self.find(caption)), f'"{caption}" to be minimised', 10)

    def close(self, caption):
        self._with_window(caption, "w.closeWindow();")


class GtkKeylog(Keylog):
    """The tests' own GTK 3 key log (tests/kde/keylog) on KWin."""

    # GTK names some keysyms otherwise than xkbcommon, whose names the
    # Wayland tests' tables use.
    GTK_NAMES = {"Page_Up": "Prior", "Page_Down": "Next"}

    def keys(self):
        out = []
        for kind, f in super().keys():
            if f.get("keysym") in self.GTK_NAMES:
                f = dict(f, keysym=self.GTK_NAMES[f["keysym"]])
            out.append((kind, f))
        return out

    def __init__(self, kwin, binary, title, log, dialog=None, second=None):
        self.sway = None
        self.title = title
        self.log = log
        self.dialog = dialog
        if os.path.exists(log):
            os.remove(log)
        cmd = [binary, "--title", title, "--log", log]
        if dialog:
            cmd += ["--dialog", dialog]
        if second:
            cmd += ["--second", second]
        self.proc = kwin.popen(cmd, "keylog", env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.ready() or self.proc.poll() is not None, f'the key log "{title}" to open', 20)
        if self.proc.poll() is not None:
            raise Failure(f'the key log "{title}" ended at start (status {self.proc.returncode})')
        self.pid = self.proc.pid
        self.window = kwin.wait_window(title, pid=self.pid)
        for other in (dialog, second):
            if other:
                kwin.wait_window(other, pid=self.pid)


class ZenityEntry:
    """zenity's entry, natively on Wayland: prints its text when Enter is pressed."""

    def __init__(self, kwin, title):
        self.title = title
        self.proc = kwin.popen(["zenity", "--entry", "--title", title, "--text", "Type here"], "zenity",
                               env={"GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1"},
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.window = kwin.wait_window(title, timeout=30, pid=self.proc.pid)

    def result(self, timeout=10):
        """(exit status, what it printed) once it ends."""
        try:
            out, _ = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f'zenity "{self.title}" did not end within {timeout} s of the Enter key')
        return self.proc.returncode, out.decode("utf-8", "replace")

    def stop(self):
        stop_process(self.proc)
