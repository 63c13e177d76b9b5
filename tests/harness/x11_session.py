#!/usr/bin/python3
"""An X11 desktop of our own: Xvfb on a display it picks itself, with openbox
or no window manager, optionally a throw-away Wine prefix, and the X state
the tests look at (keys down, keymaps, focus, windows and their owners).
Starting and ending it needs only X's tools (xprop); the state needs
python3-xlib.

Run as a program, it starts a session, runs a command in it and ends
everything again on every way out; its exit status is the command's:

  x11_session.py [--wm openbox|none] [--bus] [--accessibility] [--wine] [--work DIR] [--quiet] -- COMMAND...
"""

import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession, tail, unprivileged  # noqa: E402
from harness import Failure, run, stop_process, wait_for  # noqa: E402

# openbox's properties on the root window: left behind, they would make a
# bare server look managed.
WM_PROPERTIES = ["_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                 "_NET_ACTIVE_WINDOW"]


class X11Session(DesktopSession):
    """Xvfb, the window manager and Wine, started once and ended on every way out."""

    name = "x11"
    program = "Xvfb"

    def __init__(self, work, wm="openbox", bus=False, accessibility=False):
        super().__init__(work)
        self.wm_name = wm
        self.session_bus = bus or accessibility
        self.accessibility = accessibility
        self.wm = None
        self.wine_env = None
        self._d = None
        self._windows = None

    # ------------------------------------------------------------ X server

    def launch(self, env, log):
        # Xvfb picks a free display itself and says which: no race with other
        # servers started at the same moment.
        self._display_pipe, write_end = os.pipe()
        try:
            return subprocess.Popen([*unprivileged(False), "Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"], stdout=log, stderr=log, env=env,
                                    pass_fds=(write_end,))
        finally:
            os.close(write_end)

    def wait_ready(self):
        read_end, number = self._display_pipe, b""
        try:
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("timed out after 30 s waiting for Xvfb to name its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb ended before naming its display")
                number += chunk
        finally:
            os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        wanted, self.wm_name = self.wm_name, "none"
        self.set_wm(wanted)

    def read_version(self):
        # Xvfb tells its version only to its clients.
        said = run(["xdpyinfo"], "xdpyinfo", env=self.env, check=False).stdout.decode(errors="replace")
        release = next((line.split(":", 1)[1].strip() for line in said.splitlines()
                        if line.startswith("X.Org version:")), None)
        server = f"Xvfb {release}" if release else "Xvfb"
        if self.wm_name == "openbox":
            wm = run(["openbox", "--version"], "openbox --version", check=False).stdout.decode(errors="replace")
            return f"{server}, {(wm.splitlines() or ['openbox'])[0].strip()}"
        return f"{server}, no window manager"

    def set_wm(self, name):
        """openbox, with its default settings, or none: a bare X server (the
        manager's properties cleared)."""
        if self.wm is not None:
            stop_process(self.wm)
            self.wm = None
            for prop in WM_PROPERTIES:
                run(["xprop", "-root", "-remove", prop], f"xprop -remove {prop}", env=self.env, check=False)
        if name == "openbox":
            with open(os.path.join(self.work, "openbox.log"), "ab") as log:
                self.wm = subprocess.Popen(["openbox"], stdout=log, stderr=log, env=self.env)
            # The first start on a new machine can spend a while building font caches.
            try:
                wait_for(self.wm_running, "openbox to manage the display", 120)
            except Failure as failure:
                raise Failure(f"{failure}: {tail(os.path.join(self.work, 'openbox.log'))}")
        self.wm_name = name

    def pids(self):
        return super().pids() + ([self.wm.pid] if self.wm is not None else [])

    def wm_running(self):
        done = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], "xprop", env=self.env, check=False)
        return b"window id" in done.stdout

    def end_server(self):
        if self.wine_env is not None:
            subprocess.run(["wineserver", "-k"], env=self.wine_env, timeout=30, capture_output=True)
            shutil.rmtree(self.wine_env["WINEPREFIX"], ignore_errors=True)
            self.wine_env = None
        if self.wm is not None:
            stop_process(self.wm)
            self.wm = None
        if self._d is not None:
            try:
                self._d.close()
            except Exception:
                pass
            self._d = None
        super().end_server()

    # ------------------------------------------------------------ Wine

    def start_wine(self):
        prefix = os.path.join(self.root, "wine-prefix")
        env = dict(self.env, WINEPREFIX=prefix, WINEDEBUG="-all",
                   # No Mono or Gecko: a new prefix would try to fetch them.
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        self.wine_env = env
        with open(os.path.join(self.work, "wineboot.log"), "wb") as log:
            subprocess.run(["wineboot", "--init"], stdout=log, stderr=log, env=env, timeout=300, check=True)
        # wineboot returns before the prefix is ready; -w waits for its processes.
        subprocess.run(["wineserver", "-w"], env=env, timeout=180, check=True)
        # A server that outlives each program: the tests start several.
        subprocess.run(["wineserver", "-p"], env=env, timeout=30, check=True)

    # ------------------------------------------------------------ X state

    @property
    def d(self):
        """The session's own connection (python3-xlib)."""
        if self._d is None:
            self._d = quiet_display(self.env["DISPLAY"])
        return self._d

    @property
    def windows(self):
        if self._windows is None:
            self._windows = XWindows(self.d)
        return self._windows

    def keycodes_of(self, names):
        from Xlib import XK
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
        from key_logs import X_MODIFIER_KEYSYMS
        modifier_codes = {}
        for name in X_MODIFIER_KEYSYMS:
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
        from Xlib.ext import xinput
        devices = self.d.xinput_query_device(xinput.AllDevices).devices
        for device in devices:
            if device.use == xinput.SlaveKeyboard and device.name.endswith(" XTEST keyboard"):
                return device.deviceid
        raise Failure("no XTEST keyboard device on the server")

    def keymaps(self):
        """The core keymap as xmodmap shows it, and the XTEST keyboard's full map."""
        core = run(["xmodmap", "-pke"], "xmodmap -pke", env=self.env).stdout.decode()
        device = run(["xkbcomp", "-xkb", "-i", str(self.xtest_keyboard()), self.env["DISPLAY"], "-"],
                     "xkbcomp of the XTEST keyboard", env=self.env).stdout.decode()
        return core, device

    def set_layout(self, layout):
        run(["setxkbmap", layout], f"setxkbmap {layout}", env=self.env)
        wait_for(lambda: f"layout:     {layout}" in run(["setxkbmap", "-query"], "setxkbmap -query", env=self.env)
                 .stdout.decode(), f"the layout {layout} to be in force", 10)

    def focus(self):
        return self.d.get_input_focus().focus

    def window(self, wid):
        return self.d.create_resource_object("window", wid)

    def title(self, window):
        return self.windows.title(window)

    def pid_of(self, window):
        return self.windows.pid(window)

    def clients(self):
        """Every window with a title below the root or one frame down: {window id: (title, pid, viewable)}."""
        from Xlib import X, error
        found = {}
        for child in self.windows.top_levels(lambda w: self.title(w) is not None and self.pid_of(w) is not None):
            try:
                viewable = child.get_attributes().map_state == X.IsViewable
            except error.XError:
                continue
            found[child.id] = (self.title(child), self.pid_of(child), viewable)
        return found

    def find(self, title):
        return [wid for wid, (t, _, _) in self.clients().items() if t == title]

    def listed_by_wm(self, wid):
        from Xlib import Xatom
        if self.wm_name == "none":
            return True
        value = self.d.screen().root.get_full_property(self.d.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        return bool(value) and wid in value.value

    def activate(self, wid):
        """Gives a window the focus as a user's click would (xdotool, a test tool)."""
        from Xlib import X
        if self.wm_name == "openbox":
            run(["xdotool", "windowactivate", "--sync", str(wid)], "xdotool windowactivate", timeout=15,
                env=self.env)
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
        run(["xdotool", "mousemove", "--window", str(wid), "20", "20"], "xdotool mousemove", env=self.env)

    def close(self, wid):
        """Asks a window to close, as a window manager's close button does."""
        self.windows.close(self.window(wid))


def quiet_display(name=None):
    """A connection that ignores errors of requests nobody waits for: windows
    vanish between a look and a request about them."""
    from Xlib import display
    d = display.Display(name)
    d.set_error_handler(lambda *args: None)
    return d


class XWindows:
    """X windows' properties: their titles and owners, found by process id
    (shown or hidden), their state, closing one as a window manager does."""

    def __init__(self, d=None):
        from Xlib import display
        self.d = d or display.Display()
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom

    def _prop(self, window, name, kind=None):
        from Xlib import X, error
        try:
            reply = window.get_full_property(self.atom(name), X.AnyPropertyType if kind is None else kind)
        except error.XError:
            return None
        return reply.value if reply else None

    def pid(self, window):
        """The window's _NET_WM_PID, or None."""
        from Xlib import Xatom
        pids = self._prop(window, "_NET_WM_PID", Xatom.CARDINAL)
        return pids[0] if pids else None

    def title(self, window):
        value = self._prop(window, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            value = self._prop(window, "WM_NAME")
        if value is None:
            return None
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def top_levels(self, is_client):
        """The windows `is_client` takes among the root's children, or one
        level down, inside the frames of a reparenting window manager."""
        from Xlib import error

        def visit(window, depth):
            try:
                children = window.query_tree().children
            except error.XError:
                return
            for child in children:
                if is_client(child):
                    yield child
                elif depth < 1:
                    yield from visit(child, depth + 1)
        return list(visit(self.root, 0))

    def windows_of(self, pid):
        """The top-level windows of process `pid` that have a title, mapped or
        not: {title: window}."""
        from Xlib import Xatom

        def is_client(window):
            protocols = self._prop(window, "WM_PROTOCOLS", Xatom.ATOM)
            # GTK's client leader, never shown, carries the program's name too.
            leader = self._prop(window, "WM_CLIENT_LEADER", Xatom.WINDOW)
            return self.pid(window) == pid and protocols is not None and not (leader and leader[0] == window.id)
        return {title: window for window in self.top_levels(is_client)
                if (title := self.title(window)) is not None}

    def window(self, pid, title, timeout=15):
        return wait_for(lambda: self.windows_of(pid).get(title),
                        f'a window "{title}" of process {pid}', timeout)

    def transient_for(self, window):
        from Xlib import Xatom
        value = self._prop(window, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return value[0] if value else None

    def states(self, window):
        from Xlib import Xatom
        value = self._prop(window, "_NET_WM_STATE", Xatom.ATOM) or []
        return {self.d.get_atom_name(a) for a in value}

    def viewable(self, window):
        from Xlib import X, error
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def close(self, window):
        """Asks the window to close, as a window manager's close button does
        (WM_DELETE_WINDOW); it need not be shown."""
        from Xlib import X
        from Xlib.protocol import event
        message = event.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=0)
        self.d.flush()

    def activate(self, window):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id)],
                       check=True, timeout=15, capture_output=True)


class FocusWatch:
    """Records, from its own connection, which top-level windows take the focus
    while it runs: (time, window id, pid of its owner)."""

    def __init__(self, display_name=None):
        from Xlib import X
        self.d = quiet_display(display_name)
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
        from Xlib import error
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
        from Xlib import X, error
        try:
            window.change_attributes(event_mask=X.FocusChangeMask | X.SubstructureNotifyMask)
        except error.XError:
            pass

    def _pid(self, window):
        from Xlib import Xatom, error
        try:
            value = window.get_full_property(self.pid_atom, Xatom.CARDINAL)
            return value.value[0] if value else None
        except error.XError:
            return None

    def _run(self):
        from Xlib import X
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--wm", choices=["openbox", "none"], default="openbox")
    parser.add_argument("--bus", action="store_true", help="a session bus of its own")
    parser.add_argument("--accessibility", action="store_true", help="AT-SPI's bus (with a session bus)")
    parser.add_argument("--wine", action="store_true", help="a throw-away Wine prefix (WINEPREFIX and friends)")
    parser.add_argument("--work", help="where its logs go (default: a folder of its own, removed at the end)")
    parser.add_argument("--quiet", action="store_true", help="not a word of its own but on failure")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command to run")
    work = args.work or tempfile.mkdtemp(prefix="vrisk-x11-session.")
    session = X11Session(work, wm=args.wm, bus=args.bus, accessibility=args.accessibility)
    proc = None
    try:
        session.start()
        env = dict(session.env)
        if args.wine:
            session.start_wine()
            env = dict(session.wine_env)
        if not args.quiet:
            print(f"x11 session: display {env['DISPLAY']}, window manager: {args.wm}"
                  + (f", prefix {env['WINEPREFIX']}" if args.wine else ""), flush=True)
        proc = subprocess.Popen(command, env=env)
        return proc.wait()
    except Failure as failure:
        print(f"x11 session: {failure}", file=sys.stderr)
        return 1
    finally:
        stop_process(proc)
        session.stop()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
