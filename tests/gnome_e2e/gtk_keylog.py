#!/usr/bin/python3
"""A GTK 3 target of the GNOME tests' own: a titled window that logs every
key it gets, one line each, flushed per line:

  ready pid=<pid>
  focus in | focus out
  press keysym=<name> code=<hardware keycode> mods=<SCAG> text=<\\xHH-escaped>
  release keysym=<name> code=<hardware keycode> mods=<SCAG>
  closed                            the desktop asked it to close; it ends

mods holds S, C, A, G for Shift, Control, Alt (Mod1) and AltGr (Mod5) in
force when the key came. With --dialog TITLE it also opens a dialog of its
own, transient for the first window. With --export the first window is
exported (xdg-foreign) and "exported handle=<handle in hex>" logged before
ready (mutter's handles hold any printable character, spaces and
backslashes too, which the log's fields cannot);
with --parent-handle H the first window is made a dialog of another
program's window, exported as H.

  gtk_keylog.py --title TITLE --log FILE [--dialog TITLE] [--export] [--parent-handle H]
"""

import argparse
import ctypes
import os

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def escape(text):
    return "".join(c if c.isprintable() and c != "\\" else "".join(f"\\x{b:02x}" for b in c.encode())
                   for c in text)


# GDK's Wayland calls have no introspection data: called through ctypes on
# the window's C object.
EXPORTED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)


def gdk_wayland():
    gdk = ctypes.CDLL("libgdk-3.so.0")
    gdk.gdk_wayland_window_export_handle.argtypes = [ctypes.c_void_p, EXPORTED, ctypes.c_void_p, ctypes.c_void_p]
    gdk.gdk_wayland_window_export_handle.restype = ctypes.c_int
    gdk.gdk_wayland_window_set_transient_for_exported.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    gdk.gdk_wayland_window_set_transient_for_exported.restype = ctypes.c_int
    return gdk


def c_object(gobject):
    pointer = ctypes.pythonapi.PyCapsule_GetPointer
    pointer.restype = ctypes.c_void_p
    pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return pointer(gobject.__gpointer__, None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--dialog")
    parser.add_argument("--export", action="store_true")
    parser.add_argument("--parent-handle")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1, encoding="utf-8")

    def line(text):
        log.write(text + "\n")

    def mods(state):
        return "".join(letter for mask, letter in [(Gdk.ModifierType.SHIFT_MASK, "S"),
                                                   (Gdk.ModifierType.CONTROL_MASK, "C"),
                                                   (Gdk.ModifierType.MOD1_MASK, "A"),
                                                   (Gdk.ModifierType.MOD5_MASK, "G")] if state & mask)

    def on_key(_widget, event, kind):
        name = Gdk.keyval_name(event.keyval) or f"0x{event.keyval:x}"
        fields = f"{kind} keysym={name} code={event.hardware_keycode} mods={mods(event.state)}"
        if kind == "press":
            code = Gdk.keyval_to_unicode(event.keyval)
            text = event.string or (chr(code) if code else "")
            fields += " text=" + escape(text)
        line(fields)
        return True

    windows = []
    for title in [args.title] + ([args.dialog] if args.dialog else []):
        win = Gtk.Window(title=title)
        win.set_default_size(300, 150)
        win.connect("key-press-event", on_key, "press")
        win.connect("key-release-event", on_key, "release")
        win.connect("focus-in-event", lambda *_: line("focus in") or False)
        win.connect("focus-out-event", lambda *_: line("focus out") or False)
        win.connect("delete-event", lambda *_: (line("closed"), Gtk.main_quit()) and False)
        if windows:
            win.set_transient_for(windows[0])
        windows.append(win)
        win.show_all()

    exported = []

    def ready():
        if args.export and not exported:
            return True  # again once the handle came
        if exported:
            line(f"exported handle={exported[0].encode().hex()}")
        line(f"ready pid={os.getpid()}")
        return False

    if args.export or args.parent_handle:
        gdk = gdk_wayland()
        keep = EXPORTED(lambda _window, handle, _data: exported.append(handle.decode()))
        if args.export and not gdk.gdk_wayland_window_export_handle(c_object(windows[0].get_window()), keep, None,
                                                                    None):
            raise SystemExit("gtk_keylog.py: the window cannot be exported (xdg-foreign, GDK_BACKEND=wayland)")

        # The parent once the window is a mapped toplevel: mutter takes it
        # only for a window it manages.
        def parent(*_):
            if not gdk.gdk_wayland_window_set_transient_for_exported(c_object(windows[0].get_window()),
                                                                     args.parent_handle.encode()):
                raise SystemExit("gtk_keylog.py: no parent can be imported (xdg-foreign, GDK_BACKEND=wayland)")
            windows[0].disconnect(mapped)
            return False
        if args.parent_handle:
            mapped = windows[0].connect("map-event", parent)
    GLib.timeout_add(10, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
