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
own, transient for the first window.

  gtk_keylog.py --title TITLE --log FILE [--dialog TITLE]
"""

import argparse
import os

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def escape(text):
    return "".join(c if c.isprintable() and c != "\\" else "".join(f"\\x{b:02x}" for b in c.encode())
                   for c in text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--dialog")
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

    def ready():
        line(f"ready pid={os.getpid()}")
        return False
    GLib.idle_add(ready)
    Gtk.main()


if __name__ == "__main__":
    main()
