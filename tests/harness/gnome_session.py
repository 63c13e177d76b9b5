"""A GNOME desktop of our own: a headless GNOME Shell (or plain mutter) on
a session bus of its own, with a private system bus (GNOME Shell wants one)
and a HOME whose dconf enables vrisk's extension. The shell is asked
through the extension's own D-Bus interface (Gio here: the tests may use
GLib, the program may not). The extension answers only the programs listed
in the HOME's ~/.config/vrisk/allowed-programs: the vrisk under test and
this Python, which asks it for windows and the focus."""

import json
import os
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from desktop_session import unprivileged  # noqa: E402
from harness import Failure, run, wait_for  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402

NAME = "invalid.vrisk.Windows"
PATH = "/invalid/vrisk/Windows"


def shell_major():
    """The installed GNOME Shell's major version (0 when there is none)."""
    try:
        out = subprocess.run(["gnome-shell", "--version"], capture_output=True, text=True, timeout=30).stdout
        return int(out.split()[-1].split(".")[0])
    except (OSError, ValueError, IndexError, subprocess.TimeoutExpired):
        return 0


# The extension's form this shell takes (45 made extensions ES modules), as
# scripts/build-linux leaves it beside the program.
UUID = "windows@vrisk.invalid" if 0 < shell_major() <= 44 else "windows45@vrisk.invalid"
EXTENSIONS = os.environ.get("VRISK_GNOME_EXTENSIONS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "dist", "linux", "gnome-shell-extensions")
EXTENSION = os.path.join(EXTENSIONS, UUID)
# The program scripts/build-linux leaves beside the extension's forms.
BUILT_VRISK = os.path.abspath(os.path.join(EXTENSIONS, "..", "vrisk"))
ALLOWED = os.path.join("vrisk", "allowed-programs")


class GnomeSession(WaylandSession):
    """A headless GNOME Shell with vrisk's extension (`extension`), or
    plain mutter (program="mutter", no extension). `programs`: those the
    extension answers besides this Python (the vrisk built beside it unless
    told)."""

    name = "gnome"
    session_bus = True
    system_bus = True
    socket = "wayland-vrisk"
    start_timeout = 60

    def __init__(self, work, program="gnome-shell", extension=True, layout="us", programs=None):
        super().__init__(work, layout)
        self.program = program
        self.name = program
        self.log = os.path.join(self.work, f"{program}.log")
        self.extension = extension
        self.programs = [BUILT_VRISK] if programs is None else list(programs)
        self.bus = None

    def session_env(self):
        # The bus's services (the portal, dconf) read these too.
        # XDG_SESSION_TYPE as a GNOME login sets it: the portal's GNOME back
        # end (48) offers nothing but its settings without it.
        return {"XDG_CURRENT_DESKTOP": "GNOME", "WAYLAND_DISPLAY": self.socket, "GSETTINGS_BACKEND": "dconf",
                "XDG_SESSION_TYPE": "wayland"}

    def prepare(self, env):
        if self.extension:
            shutil.copytree(EXTENSION, os.path.join(env["XDG_DATA_HOME"], "gnome-shell", "extensions", UUID))
        self.allowed = os.path.join(env["XDG_CONFIG_HOME"], ALLOWED)
        self.allow(self.programs)

    def allow(self, programs):
        """Lists `programs` and this Python as the ones the extension
        answers, in a file and folder only we can write, as it requires."""
        os.makedirs(os.path.dirname(self.allowed), mode=0o700, exist_ok=True)
        os.chmod(os.path.dirname(self.allowed), 0o700)
        with open(self.allowed + ".new", "w", encoding="utf-8") as f:
            f.write("# what vrisk's extension answers in this session\n")
            f.writelines(os.path.abspath(p) + "\n" for p in [*programs, sys.executable])
        os.chmod(self.allowed + ".new", 0o600)
        os.replace(self.allowed + ".new", self.allowed)

    def launch(self, env, log):
        if self.extension:
            run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", f"['{UUID}']"],
                "enabling vrisk's extension with gsettings", env=env, timeout=30)
        # A process group of its own: the helpers it starts (ibus) end with it.
        proc = subprocess.Popen([*unprivileged(False), self.program, "--headless", "--wayland", "--no-x11",
                                 "--virtual-monitor", "1024x768", f"--wayland-display={self.socket}"],
                                stdout=log, stderr=log, env=env, cwd="/", start_new_session=True)
        proc.own_group = True
        return proc

    def wait_ready(self):
        super().wait_ready()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.wait_up(lambda: self.has_name("org.gnome.Mutter.RemoteDesktop"),
                     f"{self.program}'s remote desktop on the session bus", 60)
        if self.extension:
            self.wait_up(lambda: self.has_name(NAME), "vrisk's extension to answer on D-Bus", 60)

    def end_server(self):
        self.bus = None
        super().end_server()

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

    def owner(self, name):
        """The unique name that holds `name`, or None."""
        if not self.has_name(name):
            return None
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         GLib.Variant("(s)", (name,)), "s")[0]

    def windows(self):
        return json.loads(self.call(NAME, PATH, NAME, "List", reply="s")[0])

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

    activate = focus

    def settings(self, schema, key, value):
        done = subprocess.run(["gsettings", "set", schema, key, value], env=self.env, capture_output=True, timeout=15)
        if done.returncode != 0:
            raise Failure(f"gsettings set {schema} {key} {value}: {done.stderr.decode(errors='replace').strip()}")

    def keyboard(self):
        return self.call(NAME, PATH, NAME, "Keyboard", reply="sssu")

    def set_layout(self, layout):
        self.settings("org.gnome.desktop.input-sources", "sources", f"[('xkb', '{layout}')]")
        wait_for(lambda: self.keyboard()[0] == layout, f"GNOME Shell to type with the {layout} layout", 15)

    def extension_state(self):
        """The extension's state as GNOME Shell tells it (1: enabled)."""
        info = self.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
                         GLib.Variant("(s)", (UUID,)), "a{sv}")[0]
        return info.get("state")

    def shell_holds_name(self):
        """Whether GNOME Shell's own connection holds the extension's name."""
        return self.owner(NAME) is not None and self.owner(NAME) == self.owner("org.gnome.Shell")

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
