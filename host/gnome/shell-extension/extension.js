'use strict';
// vrisk's window service for GNOME Shell: GNOME gives other programs no list
// of windows, so this extension answers on the session bus, under the name
// invalid.vrisk.Windows, what vrisk needs to find, activate and guard a
// window. It only tells and activates; it never types.

const { Gio, Meta } = imports.gi;
const Main = imports.ui.main;
const KeyboardManager = imports.misc.keyboardManager;

const BUS_NAME = 'invalid.vrisk.Windows';
const OBJECT_PATH = '/invalid/vrisk/Windows';
// Raised when a method or its meaning changes; vrisk checks it.
const VERSION = 1;

const INTERFACE = `<node>
  <interface name="invalid.vrisk.Windows">
    <!-- Every window, front to back, as a JSON array of objects:
         id, title, pid (0: not known), focus, minimized, maximized,
         transientFor (the id of the window it is a dialog of, or 0). -->
    <method name="List">
      <arg type="s" direction="out" name="windows"/>
    </method>
    <!-- The window with the keyboard focus (id 0: none, or the shell holds
         the keyboard itself), its pid and the window it is a dialog of. -->
    <method name="Focus">
      <arg type="u" direction="out" name="id"/>
      <arg type="u" direction="out" name="pid"/>
      <arg type="u" direction="out" name="transientFor"/>
    </method>
    <!-- Brings the window to the front with the focus, as a click on it
         would (leaving the overview); false when there is no such window. -->
    <method name="Activate">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <!-- Un-minimises and un-maximises the window. -->
    <method name="Restore">
      <arg type="u" direction="in" name="id"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <!-- The keyboard layout typed with now (XKB layout, variant and
         options), and the delay before a key held down repeats, in ms
         (0: keys do not repeat). -->
    <method name="Keyboard">
      <arg type="s" direction="out" name="layout"/>
      <arg type="s" direction="out" name="variant"/>
      <arg type="s" direction="out" name="options"/>
      <arg type="u" direction="out" name="repeatDelay"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

// The kinds of window a user can type into; menus, tooltips and the like
// are the shell's or a program's passing furniture.
const LISTED_TYPES = [
    Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG,
    Meta.WindowType.UTILITY, Meta.WindowType.TOOLBAR, Meta.WindowType.SPLASHSCREEN,
];

function idOf(window) {
    return window ? window.get_stable_sequence() : 0;
}

function pidOf(window) {
    const pid = window.get_pid();
    return pid > 0 ? pid : 0;
}

class WindowService {
    constructor() {
        this._exported = null;
        this._nameId = 0;
        this._overviewHidden = 0;
        this._pending = 0;
        this._keyboardSettings = null;
    }

    get Version() {
        return VERSION;
    }

    _windows() {
        const all = global.display.list_all_windows().filter(w =>
            !w.is_override_redirect() && LISTED_TYPES.includes(w.get_window_type()));
        // Bottom to top, and so reversed: the front first.
        return global.display.sort_windows_by_stacking(all).reverse();
    }

    _find(id) {
        return this._windows().find(w => idOf(w) === id) ?? null;
    }

    List() {
        const focus = global.display.focus_window;
        return JSON.stringify(this._windows().map(w => ({
            id: idOf(w),
            title: w.get_title() ?? '',
            pid: pidOf(w),
            focus: w === focus,
            minimized: w.minimized,
            maximized: w.get_maximized() !== 0,
            transientFor: idOf(w.get_transient_for()),
        })));
    }

    Focus() {
        // While the shell holds the keyboard itself (the overview, its own
        // dialogs, the lock screen) keys reach no window.
        const w = Main.modalCount > 0 ? null : global.display.focus_window;
        if (!w)
            return [0, 0, 0];
        return [idOf(w), pidOf(w), idOf(w.get_transient_for())];
    }

    Activate(id) {
        const w = this._find(id);
        if (!w)
            return false;
        // The overview (the shell's start-up one, or the user's) gives the
        // focus to the window on top once hidden: the window is activated
        // only then, so that the focus vrisk sees is the one keys reach.
        if (Main.overview.visible) {
            this._pending = id;
            if (!this._overviewHidden) {
                this._overviewHidden = Main.overview.connect('hidden', () => {
                    Main.overview.disconnect(this._overviewHidden);
                    this._overviewHidden = 0;
                    const pending = this._find(this._pending);
                    this._pending = 0;
                    if (pending)
                        Main.activateWindow(pending, global.get_current_time());
                });
            }
            Main.overview.hide();
            return true;
        }
        Main.activateWindow(w, global.get_current_time());
        return true;
    }

    Restore(id) {
        const w = this._find(id);
        if (!w)
            return false;
        if (w.minimized)
            w.unminimize();
        if (w.get_maximized() !== 0)
            w.unmaximize(Meta.MaximizeFlags.BOTH);
        return true;
    }

    Keyboard() {
        const manager = KeyboardManager.getKeyboardManager();
        const current = manager.currentLayout;
        const options = (manager._xkbOptions ?? []).join(',');
        const repeat = this._keyboardSettings.get_boolean('repeat');
        const delay = repeat ? this._keyboardSettings.get_uint('delay') : 0;
        if (!current)
            return ['us', '', options, delay];
        return [current.layout || 'us', current.variant ?? '', options, delay];
    }

    enable() {
        this._keyboardSettings = new Gio.Settings({ schema_id: 'org.gnome.desktop.peripherals.keyboard' });
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        if (this._nameId) {
            Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }
        if (this._exported) {
            this._exported.unexport();
            this._exported = null;
        }
        if (this._overviewHidden) {
            Main.overview.disconnect(this._overviewHidden);
            this._overviewHidden = 0;
        }
        this._keyboardSettings = null;
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new WindowService();
}
