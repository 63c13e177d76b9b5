"""The X side of the Linux window tests: the program's windows found by process
id (shown or hidden), their owner and state, closing one as a window manager
does, screenshots, and waits with deadlines. Needs Debian's python3-xlib."""

import os
import subprocess
import sys

from Xlib import X, Xatom, display, error
from Xlib.protocol import event

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from harness import Failure, wait_for  # noqa: E402,F401  (the suites take them from here too)


class Desktop:
    def __init__(self, d=None):
        self.d = d or display.Display()
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom

    def _prop(self, window, name, kind=X.AnyPropertyType):
        try:
            reply = window.get_full_property(self.atom(name), kind)
        except error.XError:
            return None
        return reply.value if reply else None

    def pid(self, window):
        """The window's _NET_WM_PID, or None."""
        pids = self._prop(window, "_NET_WM_PID", Xatom.CARDINAL)
        return pids[0] if pids else None

    def title(self, window):
        value = self._prop(window, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if value is None:
            value = self._prop(window, "WM_NAME")
        if value is None:
            return None
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def windows_of(self, pid):
        """The top-level windows of process `pid` that have a title, mapped or
        not: {title: window}. Under a reparenting window manager they are one
        level below the root."""
        found = {}

        def visit(window, depth):
            try:
                children = window.query_tree().children
            except error.XError:
                return
            for child in children:
                protocols = self._prop(child, "WM_PROTOCOLS", Xatom.ATOM)
                # GTK's client leader, never shown, carries the program's name too.
                leader = self._prop(child, "WM_CLIENT_LEADER", Xatom.WINDOW)
                if self.pid(child) == pid and protocols is not None and not (leader and leader[0] == child.id):
                    title = self.title(child)
                    if title is not None:
                        found[title] = child
                elif depth < 1:
                    visit(child, depth + 1)

        visit(self.root, 0)
        return found

    def window(self, pid, title, timeout=15):
        return wait_for(lambda: self.windows_of(pid).get(title),
                        f'a window "{title}" of process {pid}', timeout)

    def transient_for(self, window):
        value = self._prop(window, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return value[0] if value else None

    def states(self, window):
        value = self._prop(window, "_NET_WM_STATE", Xatom.ATOM) or []
        return {self.d.get_atom_name(a) for a in value}

    def viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def close(self, window):
        """Asks the window to close, as a window manager's close button does
        (WM_DELETE_WINDOW); it need not be shown."""
        message = event.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=0)
        self.d.flush()

    def activate(self, window):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id)],
                       check=True, timeout=15, capture_output=True)


def key(*keys):
    """Keys typed into whichever window has the focus (xdotool's names)."""
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True, timeout=15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)


def screenshot(extents, path, margin=4):
    """The rectangle (x, y, width, height) of the X screen, saved as a picture."""
    x, y, width, height = extents
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True, timeout=30)
    geometry = f"{width + 2 * margin}x{height + 2 * margin}+{max(x - margin, 0)}+{max(y - margin, 0)}"
    subprocess.run(["/usr/bin/convert", "xwd:-", "-crop", geometry, "+repage", path],
                   input=xwd.stdout, check=True, timeout=30)


def processes_of(executable):
    """Ids of the running processes of `executable`."""
    target = os.path.realpath(executable)
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == target:
                    pids.append(int(entry))
            except OSError:
                pass
    return pids
