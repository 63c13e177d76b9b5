"""A KDE desktop of our own: a virtual KWin (kwin_wayland --virtual) on a
session bus of its own, with a data directory whose vrisk.desktop names
the program under test (KWin gives fake input only to a program whose
.desktop file names its absolute path), and what KWin says about its
windows, asked through scripts of the tests' own.

Debian 12's kwin_wayland carries the file capability cap_sys_resource,
which a container may refuse ("Operation not permitted"): a copy without it
runs, as long as it is still named kwin_wayland. KWin 6 reads .desktop
files only through an applications menu, which a bare HOME lacks: the
session's HOME has a minimal one."""

import json
import os
import re
import shutil
import subprocess
import uuid

from desktop_session import unprivileged
from harness import Failure, run, wait_for
from wayland_session import WaylandSession

APPLICATIONS_MENU = "<Menu><Name>Applications</Name><DefaultAppDirs/><Include><All/></Include></Menu>\n"


# What the package's .desktop file asks KWin for: the fake input, and the
# window management that tells vrisk's focus guard of every change of the
# active window.
INTERFACES = ("org_kde_kwin_fake_input", "org_kde_plasma_window_management")


def desktop_file(program, interfaces=INTERFACES):
    """vrisk's .desktop file, as the package installs it, naming `program`
    (and asking for `interfaces`, which KWin reads separated by commas)."""
    return ("[Desktop Entry]\nType=Application\nName=vrisk\nExec=" + program + "\nTerminal=false\n"
            "Categories=Utility;\nX-KDE-Wayland-Interfaces=" + ",".join(interfaces) + "\n")


def has_file_capability(path):
    try:
        return bool(os.getxattr(path, "security.capability"))
    except OSError:
        return False


# KWin 5 and 6 name the window list and the active window differently.
KWIN_API = """var kwin6 = typeof workspace.windowList === "function";
function windowList() { return kwin6 ? workspace.windowList() : workspace.clientList(); }
function activeWindow() { return kwin6 ? workspace.activeWindow : workspace.activeClient; }
function activate(w) { if (kwin6) workspace.activeWindow = w; else workspace.activeClient = w; }
"""


class KWinSession(WaylandSession):
    """A virtual KWin and what its scripting says about its windows."""

    name = "kwin"
    title_key = "caption"
    focus_key = "active"
    where = "KWin"
    session_bus = True
    socket = "wayland-kde"
    start_timeout = 60
    stop_grace = 15

    def __init__(self, work, programs, layout="us", interfaces=None):
        """`programs`: the absolute paths that get a .desktop file each in
        the session's data directory, the first (vrisk's) vrisk.desktop;
        each asks for INTERFACES, or for what `interfaces` (a program's path:
        its interfaces) names for it."""
        super().__init__(work, layout)
        self.programs = programs
        self.interfaces = interfaces or {}
        self.installed = shutil.which("kwin_wayland") or "/usr/bin/kwin_wayland"
        self.serial = 0
        self.inert = []

    def prepare(self, env):
        config = env["XDG_CONFIG_HOME"]
        with open(os.path.join(config, "kxkbrc"), "w") as f:
            f.write(f"[Layout]\nLayoutList={self.layout}\nUse=true\n")
        os.makedirs(os.path.join(config, "menus"))
        with open(os.path.join(config, "menus", "applications.menu"), "w") as f:
            f.write(APPLICATIONS_MENU)
        # vrisk's as vrisk.desktop, any other's under its own name: KWin
        # reads only the first .desktop file of a name.
        data_dirs = []
        if self.programs:
            apps = os.path.join(self.root, "data", "applications")
            os.makedirs(apps)
            for n, program in enumerate(self.programs):
                name = "vrisk" if n == 0 else os.path.basename(program)
                with open(os.path.join(apps, name + ".desktop"), "w") as f:
                    f.write(desktop_file(program, self.interfaces.get(program, INTERFACES)))
            data_dirs.append(os.path.dirname(apps))
        self.data_dirs = data_dirs
        env["XDG_DATA_DIRS"] = ":".join(data_dirs + ["/usr/local/share", "/usr/share"])
        self.program = self.installed
        if has_file_capability(self.installed):
            # The capability-less copy, still named kwin_wayland.
            bindir = os.path.join(self.root, "bin")
            os.mkdir(bindir)
            self.program = os.path.join(bindir, "kwin_wayland")
            shutil.copy(self.installed, self.program)

    def launch(self, env, log):
        # KWin's Alt+F4 closes a window; its screen locker and activities
        # are not wanted here.
        return subprocess.Popen([*unprivileged(False), self.program, "--virtual", "--socket", self.socket,
                                 "--no-lockscreen", "--no-kactivities"], stdout=log, stderr=log, env=env, cwd="/")

    def wait_ready(self):
        super().wait_ready()
        self.wait_up(lambda: self.dbus_ok("/Scripting", "org.kde.kwin.Scripting.isScriptLoaded", "string:x"),
                     "KWin's scripting on its bus", 30)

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
        found = re.findall(r'<node name="(\d+)"/>', tree)
        # KWin 6: /Scripting/Script<id>.
        tree = self.dbus("/Scripting", "org.freedesktop.DBus.Introspectable.Introspect")
        return sorted(found + re.findall(r'<node name="(Script\d+)"/>', tree))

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
            f.write(f'function say(text) {{ print("{marker} " + text); }}\n{KWIN_API}{body}\nsay("end");\n')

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
            if not self.dbus_ok(f"/{script_id}", "org.kde.kwin.Script.run"):
                self.dbus(f"/Scripting/Script{script_id}", "org.kde.kwin.Script.run")  # KWin 6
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
var list = windowList();
var out = [];
for (var i = 0; i < list.length; ++i) {
    var w = list[i];
    out.push({caption: String(w.caption), pid: w.pid, active: w === activeWindow(),
              minimized: !!w.minimized, parent: w.transientFor ? String(w.transientFor.caption) : null});
}
say(JSON.stringify(out));
""")
        return json.loads(lines[0])

    def find(self, title=None, pid=None):
        """As WaylandSession's, but KWin numbers windows of one caption
        ("Title <2>"): each is found by its own title."""
        own = None if title is None else re.compile(re.escape(title) + r"( <\d+>\u200e?)?")
        return [w for w in self.windows()
                if (own is None or own.fullmatch(w["caption"])) and (pid is None or w["pid"] == pid)]

    active = WaylandSession.focused
    wait_active = WaylandSession.wait_focus

    def _with_window(self, caption, action):
        lines, _ = self.run_script(f"""
var list = windowList();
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
        self._with_window(caption, "activate(w);")
        return self.wait_active(caption)

    def minimize(self, caption):
        self._with_window(caption, "w.minimized = true;")
        wait_for(lambda: all(w["minimized"] for w in self.find(caption)), f'"{caption}" to be minimised', 10)

    def close(self, caption):
        self._with_window(caption, "w.closeWindow();")
