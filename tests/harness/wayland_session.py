"""Wayland desktops of our own: what every compositor session shares (its
socket in the private runtime directory, the environment that leads a
client to it), the wlroots compositors run headless (sway, and labwc beside
it), and a headless weston, which offers none of the protocols vrisk needs.

sway is asked about its windows through swaymsg; a headless seat has no
keyboard, so a stand-in keyboard (tests/wayland/clients) gives it the layout
under test, as a physical keyboard's would."""

import json
import os
import re
import signal
import subprocess

from desktop_session import DesktopSession, socket_in, unprivileged
from harness import Failure, read_line, run, stop_process, wait_for


class WaylandSession(DesktopSession):
    """A compositor that makes its socket in the session's runtime
    directory: named by `socket` when the compositor takes a name, else the
    first that matches `socket_pattern`."""

    socket = None
    socket_pattern = r"wayland-\d+"
    start_timeout = 30
    # What the desktop says about its windows: windows() gives a dict for
    # each, with its title, process id and focus under these keys.
    title_key = "title"
    focus_key = "focus"
    where = "the desktop's window list"

    def wait_ready(self):
        pattern = re.escape(self.socket) if self.socket else self.socket_pattern
        found = self.wait_up(lambda: socket_in(self.runtime, pattern),
                             f"{self.name} to make its Wayland socket", self.start_timeout)
        self.env["WAYLAND_DISPLAY"] = found


    def windows(self):
        raise NotImplementedError(f"{self.name} gives no window list here")

    def find(self, title=None, pid=None):
        return [w for w in self.windows()
                if (title is None or w[self.title_key] == title) and (pid is None or w["pid"] == pid)]

    def focused(self):
        return next((w for w in self.windows() if w[self.focus_key]), None)

    def wait_window(self, title, timeout=20, pid=None):
        return wait_for(lambda: (self.find(title, pid) or [None])[0],
                        f'a window titled "{title}"' + (f" of process {pid}" if pid else "") + f" in {self.where}",
                        timeout)

    def wait_gone(self, title, timeout=15):
        wait_for(lambda: not self.find(title), f'the window "{title}" to go from {self.where}', timeout)

    def wait_focus(self, title, timeout=10):
        def check():
            window = self.focused()
            return window if window and window[self.title_key] == title else None
        try:
            return wait_for(check, f'"{title}" to have the focus', timeout)
        except Failure as failure:
            window = self.focused()
            raise Failure(f"{failure} (focused: {window[self.title_key]!r} of process {window['pid']})" if window
                          else f"{failure} (nothing focused)")


class WlrootsSession(WaylandSession):
    """A wlroots compositor, headless and as nobody (sway refuses root)."""

    as_nobody = True

    def session_env(self):
        return {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}


SWAY_CONFIG = """\
output HEADLESS-1 resolution 1280x800
input * xkb_layout {layout}
default_border normal
xwayland disable
bindsym Mod1+F4 kill
"""


class SwaySession(WlrootsSession):
    """A headless sway and what swaymsg says about its windows. `bin_dir`
    holds tests/wayland/clients' programs (the stand-in keyboard, wl_keylog)."""

    name = "sway"
    program = "sway"
    keep_kinds = ("standin",)
    title_key = "name"
    focus_key = "focused"
    where = "sway's tree"

    def __init__(self, work, bin_dir, layout="us"):
        super().__init__(work, layout)
        self.bin_dir = bin_dir
        self.standin = None

    def prepare(self, env):
        # In its own folder, which it can read wherever the work is.
        self.config = os.path.join(self.home, ".config", "sway.config")
        with open(self.config, "w") as f:
            f.write(SWAY_CONFIG.format(layout=self.layout))

    def launch(self, env, log):
        return subprocess.Popen([*unprivileged(True), self.program, "-c", self.config], stdout=log, stderr=log,
                                env=env, cwd="/")

    def wait_ready(self):
        ipc = self.wait_up(lambda: socket_in(self.runtime, r"sway-ipc\..*\.sock"),
                           "sway to make its IPC socket", self.start_timeout)
        super().wait_ready()
        self.env["SWAYSOCK"] = os.path.join(self.runtime, ipc)
        wait_for(lambda: self.swaymsg_ok("-t", "get_version"), "sway to answer on its IPC socket", 15)

    def end_server(self):
        self.standin = None
        super().end_server()

    def native(self, window):
        return window.get("shell") == "xdg_shell"

    # ------------------------------------------------------------ the seat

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

    def windows(self):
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

    def focus(self, title, timeout=10):
        """Gives the window the focus as a user's click would."""
        self.swaymsg(f'[title="^{re.escape(title)}$"]', "focus", what=f'focusing "{title}"')
        return self.wait_focus(title, timeout)

    def close(self, title=None, pid=None):
        """Asks a window to close, as its close button would."""
        criteria = f'[title="^{re.escape(title)}$"]' if title else f"[pid={pid}]"
        self.swaymsg(criteria, "kill", what=f"closing {title or pid}")


class LabwcSession(WlrootsSession):
    """A headless labwc (not in Debian 12), with its own settings only. It
    lists its windows to no tool of its own: a suite on it asks the
    foreign-toplevel list, as vrisk does, through a windows() of its own."""

    name = "labwc"
    program = "labwc"

    def prepare(self, env):
        # An empty settings folder: labwc's defaults, Alt+F4 among them.
        self.config_dir = os.path.join(self.home, ".config", "labwc")
        os.makedirs(self.config_dir, exist_ok=True)

    def launch(self, env, log):
        return subprocess.Popen([*unprivileged(True), self.program, "--config-dir", self.config_dir], stdout=log,
                                stderr=log, env=env, cwd="/")


class StandinKeyboard:
    """tests/wayland/clients' wl_standin_keyboard: the seat's keyboard and its layout."""

    def __init__(self, session, layout):
        self.layout = layout
        base, _, variant = layout.partition("(")
        cmd = [os.path.join(session.bin_dir, "wl_standin_keyboard"), "--layout", base]
        if variant:
            cmd += ["--variant", variant.rstrip(")")]
        self.proc = session.popen(cmd, "standin", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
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


class WestonSession(WaylandSession):
    """A headless weston 10: a Wayland desktop with no virtual keyboard and
    no foreign-toplevel list (and no seat)."""

    name = "weston"
    program = "weston"
    as_nobody = True
    socket = "wayland-weston"

    def launch(self, env, log):
        return subprocess.Popen([*unprivileged(True), self.program, "--backend=headless-backend.so",
                                 f"--socket={self.socket}", "--idle-time=0", "--no-config"],
                                stdout=log, stderr=log, env=env, cwd="/")
