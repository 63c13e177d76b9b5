#!/usr/bin/python3
"""Stand-ins for the GNOME back end's peers on a private bus
(DBUS_SESSION_BUS_ADDRESS), for tests/gnome's bus tests. Each prints
"ready NAME" once its names are held (NAME: its unique name), then runs
until stopped; commands come on standard input, one a line.

  stand_in.py shell [--with-name] [--refuse]
      GNOME Shell: org.gnome.Shell (ShellVersion 43.9, the extension's
      state), and vrisk's extension's object, answering Focus with window
      7 of process 4242. --with-name: holds invalid.vrisk.Windows too (as
      the extension does, without letting it go to another); --refuse:
      refuses every call to the extension, as it refuses a program that is
      not vrisk. Command "release": lets the extension's name go, the
      object staying.
  stand_in.py squatter [--allow-replacement]
      another program holding invalid.vrisk.Windows first, with the same
      object, answering Focus with window 99 of process 31337.
  stand_in.py portal [--refuse]
      the remote-desktop portal (version 2, a keyboard). A second
      connection, the impostor, sends every Response first, to the caller
      alone, with forged results (a session /forged, consent given with
      the token "forged"); then the portal sends the real one (its own
      session, the token "real"; --refuse: the user said no). Prints
      "token TOKEN" for every handle token it is given.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

EXTENSION = "invalid.vrisk.Windows"
EXTENSION_PATH = "/invalid/vrisk/Windows"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"

SHELL_XML = """<node>
  <interface name="org.gnome.Shell"><property name="ShellVersion" type="s" access="read"/></interface>
  <interface name="org.gnome.Shell.Extensions">
    <method name="GetExtensionInfo"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
</node>"""
EXTENSION_XML = """<node><interface name="invalid.vrisk.Windows">
  <method name="Focus"><arg type="u" direction="out"/><arg type="u" direction="out"/><arg type="u" direction="out"/></method>
  <method name="Keyboard"><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="u" direction="out"/></method>
  <property name="Version" type="u" access="read"/>
</interface></node>"""
PORTAL_XML = """<node><interface name="org.freedesktop.portal.RemoteDesktop">
  <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
  <property name="version" type="u" access="read"/>
  <property name="AvailableDeviceTypes" type="u" access="read"/>
</interface></node>"""
SESSION_XML = """<node><interface name="org.freedesktop.portal.Session"><method name="Close"/></interface></node>"""
DENIED = "org.freedesktop.DBus.Error.AccessDenied"


def connect():
    """A connection of its own (not the process's shared one)."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def interface(xml, name=None):
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    return [i for i in node.interfaces if name is None or i.name == name][0]


def say(line):
    print(line, flush=True)


class StandIn:
    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.bus = connect()
        self.owned = {}
        self.waiting = 0

    def own(self, name, flags=Gio.BusNameOwnerFlags.NONE):
        self.waiting += 1

        def acquired(*_):
            self.waiting -= 1
            if self.waiting == 0:
                say(f"ready {self.bus.get_unique_name()}")

        self.owned[name] = Gio.bus_own_name_on_connection(self.bus, name, flags, acquired, None)

    def extension_object(self, focus, refuse=False):
        def call(_conn, _sender, _path, _iface, method, _params, invocation):
            if refuse:
                invocation.return_dbus_error(DENIED, "/usr/bin/stranger (process 1) is not vrisk")
            elif method == "Focus":
                invocation.return_value(GLib.Variant("(uuu)", focus))
            else:
                invocation.return_value(GLib.Variant("(sssu)", ("us", "", "", 500)))

        def prop(*_):
            return GLib.Variant("u", 3)

        self.bus.register_object(EXTENSION_PATH, interface(EXTENSION_XML), call, prop, None)

    def command(self, line):
        if line == "release" and EXTENSION in self.owned:
            Gio.bus_unown_name(self.owned.pop(EXTENSION))
            say("released")

    def run(self):
        def on_input(channel, _condition):
            line = channel.readline()
            if not line:
                self.loop.quit()
                return False
            self.command(line.strip())
            return True

        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                          GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
        self.loop.run()


def shell(stand_in, args):
    def call(_conn, _sender, _path, _iface, _method, _params, invocation):
        invocation.return_value(GLib.Variant("(a{sv})", ({"state": GLib.Variant("d", 1.0)},)))

    def prop(*_):
        return GLib.Variant("s", "43.9")

    xml = Gio.DBusNodeInfo.new_for_xml(SHELL_XML)
    stand_in.bus.register_object("/org/gnome/Shell", xml.interfaces[0], None, prop, None)
    stand_in.bus.register_object("/org/gnome/Shell", xml.interfaces[1], call, None, None)
    stand_in.extension_object((7, 4242, 0), refuse="--refuse" in args)
    stand_in.own("org.gnome.Shell")
    if "--with-name" in args:
        stand_in.own(EXTENSION, Gio.BusNameOwnerFlags.REPLACE)


def squatter(stand_in, args):
    stand_in.extension_object((99, 31337, 0))
    flags = Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT if "--allow-replacement" in args else Gio.BusNameOwnerFlags.NONE
    stand_in.own(EXTENSION, flags)


def portal(stand_in, args):
    impostor = connect()
    refuse = "--refuse" in args

    def respond(sender, token, forged, real):
        path = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        for conn, (code, results) in ((impostor, forged), (stand_in.bus, real)):
            conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (code, results)))
            conn.flush_sync(None)

    def call(_conn, sender, _path, _iface, method, params, invocation):
        if method == "NotifyKeyboardKeycode":
            invocation.return_value(None)
            return
        options = params.unpack()[-1]
        token = options.get("handle_token", "")
        say(f"token {token}")
        session = options.get("session_handle_token")
        if session is not None:
            say(f"token {session}")
        s = GLib.Variant
        if method == "CreateSession":
            real_session = f"{PORTAL_PATH}/session/{sender[1:].replace('.', '_')}/{session}"
            stand_in.bus.register_object(real_session, interface(SESSION_XML),
                                         lambda *a: a[-1].return_value(None), None, None)
            forged = (0, {"session_handle": s("s", "/forged")})
            real = (0, {"session_handle": s("s", real_session)})
        elif method == "SelectDevices":
            forged, real = (0, {}), (0, {})
        else:
            forged = (0, {"devices": s("u", 1), "restore_token": s("s", "forged")})
            real = (1, {}) if refuse else (0, {"devices": s("u", 1), "restore_token": s("s", "real")})
        # The answer goes first, as the portal's does; the Response after it.
        path = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        invocation.return_value(GLib.Variant("(o)", (path,)))
        GLib.idle_add(lambda: respond(sender, token, forged, real) or False)

    def prop(_conn, _sender, _path, _iface, name):
        return GLib.Variant("u", 2 if name == "version" else 1)

    stand_in.bus.register_object(PORTAL_PATH, interface(PORTAL_XML), call, prop, None)
    stand_in.own(PORTAL)


def main():
    role, args = sys.argv[1], sys.argv[2:]
    stand_in = StandIn(args)
    {"shell": shell, "squatter": squatter, "portal": portal}[role](stand_in, args)
    stand_in.run()


if __name__ == "__main__":
    main()
