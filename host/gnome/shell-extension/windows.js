// vrisk's window service for GNOME Shell: GNOME gives other programs no list
// of windows, so this extension answers on the session bus, under the name
// invalid.vrisk.Windows, what vrisk needs to find, activate and guard a
// window. It only tells and activates; it never types. It answers vrisk
// alone: the installed program, and the programs the user lists in
// ~/.config/vrisk/allowed-programs; every other caller is refused.
//
// This file is the service itself, with no imports and no entry point: the
// build puts it into legacy.js (GNOME Shell 43 and 44, whose extensions are
// scripts) and into module.js (45 and later, whose extensions are ES modules),
// which bring Clutter, Gio, GLib, IBus, Meta, Main and KeyboardManager into
// scope.

/* global Clutter, Gio, GLib, IBus, Meta, Main, KeyboardManager */

const BUS_NAME = 'invalid.vrisk.Windows';
const OBJECT_PATH = '/invalid/vrisk/Windows';
// Raised when a method or its meaning changes; vrisk checks it.
// 3: every method answers vrisk only.
const VERSION = 3;

const INTERFACE = `<node>
  <interface name="invalid.vrisk.Windows">
    <!-- Every method answers vrisk only (see CallerCheck); anyone else gets
         org.freedesktop.DBus.Error.AccessDenied, saying which program it
         is and how to allow one. Version is anyone's to read. -->
    <!-- Every window, front to back, as a JSON array of objects:
         id, title, pid (0: not known), focus, minimized, maximized,
         transientFor (the id of the window it is a dialog of, or 0),
         program (the names of its program, each once). -->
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
    <!-- Answers once every key the shell handed to its input method (IBus)
         so far has been passed on to the window; false when that took
         longer than SETTLE_WITHIN_MS. -->
    <method name="Settle">
      <arg type="b" direction="out" name="settled"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

// The longest Settle waits for the input method.
const SETTLE_WITHIN_MS = 1000;
// The key that marks how far mutter has come with the keys sent before a
// Settle: an evdev code the kernel gives no key (between
// KEY_REFRESH_RATE_TOGGLE, 0x232, and KEY_BUTTONCONFIG, 0x240), which mutter
// takes as a key and no layout has a keysym for. It never reaches IBus or a
// window: the input method's filter drops it.
const MARKER_EVDEV = 0x23f;

// While a window takes text, GNOME Shell hands every key to IBus and sends it
// on to the window only once IBus has answered, but mutter (43 to 49.0) tells
// the window the modifier state of the keys that came since: a Shift let go
// before IBus answered for the key it was held for reaches the window first,
// and `!` arrives as `1`. This counts the keys IBus still holds, so that
// vrisk can wait for them before it changes a modifier.
class InputMethodQueue {
    constructor() {
        this._held = 0;
        this._waiting = [];
        this._idleId = 0;
        this._proto = null;
        this._original = null;
        this._wrapper = null;
        this._marker = null;
        this._markersSent = 0;
        this._markersSeen = 0;
    }

    enable() {
        // The shell's filter calls the context's (promisified) method with a
        // callback, and passes the key on from that callback.
        const queue = this;
        this._proto = IBus.InputContext.prototype;
        this._original = this._proto.process_key_event_async;
        const original = this._original;
        this._wrapper = function (...args) {
            const callback = args[5];
            if (typeof callback !== 'function' || queue._proto === null)
                return original.apply(this, args);
            if (args[1] === MARKER_EVDEV) {
                if ((args[2] & IBus.ModifierType.RELEASE_MASK) !== 0) {
                    queue._markersSeen++;
                    queue._check();
                }
                return undefined;
            }
            queue._held++;
            let done = false;
            const passed = () => {
                if (done)
                    return;
                done = true;
                queue._held--;
                queue._check();
            };
            args[5] = (context, result) => {
                try {
                    callback(context, result);
                } finally {
                    passed();
                }
            };
            try {
                return original.apply(this, args);
            } catch (e) {
                passed();
                throw e;
            }
        };
        this._proto.process_key_event_async = this._wrapper;
    }

    disable() {
        // Put back only if nobody wrapped it since; else ours passes through.
        if (this._proto && this._proto.process_key_event_async === this._wrapper)
            this._proto.process_key_event_async = this._original;
        this._proto = null;
        this._held = 0;
        this._answer(true);
        if (this._idleId) {
            GLib.source_remove(this._idleId);
            this._idleId = 0;
        }
        this._marker = null;
    }

    // Whether the shell's input method takes keys now (a text field has the
    // focus), as its filter decides.
    _filtering() {
        const im = Main.inputMethod;
        return !!(im && im._context && im._currentSource && im.currentFocus);
    }

    // Calls `done(true)` once mutter has handed every key sent so far to the
    // input method, IBus has answered for each and the keys passed on have
    // been handled (mutter's event queue is empty); `done(false)` after
    // SETTLE_WITHIN_MS. Keys go from mutter's main thread to its input
    // thread and back before the filter sees them: the marker, sent after
    // them on the same way, tells when they are through.
    whenSettled(done) {
        const waiter = { done, timeoutId: 0, marker: this._markersSeen };
        if (this._filtering()) {
            if (!this._marker) {
                const seat = Clutter.get_default_backend().get_default_seat();
                this._marker = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
            }
            // 0: the time the input thread takes it.
            this._marker.notify_key(0, MARKER_EVDEV, Clutter.KeyState.PRESSED);
            this._marker.notify_key(0, MARKER_EVDEV, Clutter.KeyState.RELEASED);
            waiter.marker = ++this._markersSent;
        }
        waiter.timeoutId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, SETTLE_WITHIN_MS, () => {
            waiter.timeoutId = 0;
            this._waiting = this._waiting.filter(w => w !== waiter);
            done(false);
            return GLib.SOURCE_REMOVE;
        });
        this._waiting.push(waiter);
        this._check();
    }

    _check() {
        if (this._waiting.length === 0 || this._held > 0 || this._idleId)
            return;
        // Just below mutter's event source: a key passed on is put in its
        // queue and handled before this runs.
        this._idleId = GLib.idle_add(GLib.PRIORITY_DEFAULT + 1, () => {
            this._idleId = 0;
            if (this._held > 0)
                return GLib.SOURCE_REMOVE;
            if (Clutter.events_pending()) {
                this._check();
                return GLib.SOURCE_REMOVE;
            }
            // A marker that met no filter (the text field lost the focus on
            // the way) went to the window, which has no key for it.
            if (!this._filtering())
                this._markersSeen = this._markersSent;
            const ready = this._waiting.filter(w => w.marker <= this._markersSeen);
            this._waiting = this._waiting.filter(w => w.marker > this._markersSeen);
            for (const w of ready) {
                if (w.timeoutId)
                    GLib.source_remove(w.timeoutId);
                w.done(true);
            }
            return GLib.SOURCE_REMOVE;
        });
    }

    _answer(settled) {
        const waiting = this._waiting;
        this._waiting = [];
        for (const w of waiting) {
            if (w.timeoutId)
                GLib.source_remove(w.timeoutId);
            w.done(settled);
        }
    }
}

// Where a user lists the programs, besides the installed vrisk, that the
// service answers (a build of their own): one absolute path a line, '#'
// starting a comment. Taken only while it and its folder are the user's and
// nobody else can write them.
const ALLOWED_FILE = ['vrisk', 'allowed-programs'];
// How long the bus may take to tell who a caller is.
const CALLER_CHECK_WITHIN_MS = 2000;
const ACCESS_DENIED = 'org.freedesktop.DBus.Error.AccessDenied';

// The file `path` is, by its device and inode, following links (so
// /proc/PID/exe gives the program itself, wherever its path leads); null
// when there is none.
function fileIdentity(path) {
    try {
        const info = Gio.File.new_for_path(path).query_info('unix::device,unix::inode',
            Gio.FileQueryInfoFlags.NONE, null);
        return `${info.get_attribute_uint32('unix::device')}:${info.get_attribute_uint64('unix::inode')}`;
    } catch (e) {
        return null;
    }
}

// Why `path` is not the user's own to trust (null when it is): it must be
// of that type, not a link, belong to `uid` and be writable by nobody else.
function whyNotPrivate(path, type, uid) {
    let info;
    try {
        info = Gio.File.new_for_path(path).query_info('standard::type,unix::uid,unix::mode',
            Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
    } catch (e) {
        return e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.NOT_FOUND) ? 'there is none' : e.message;
    }
    if (info.get_file_type() !== type)
        return `${path} is not a plain ${type === Gio.FileType.DIRECTORY ? 'folder' : 'file'}`;
    if (info.get_attribute_uint32('unix::uid') !== uid)
        return `${path} is not yours`;
    if ((info.get_attribute_uint32('unix::mode') & 0o022) !== 0)
        return `others than you can write ${path}`;
    return null;
}

// Who may call: vrisk, by its program. The bus tells the process behind a
// caller's connection, and that process's executable must be the installed
// vrisk or a program the user listed, as the same file (not merely the same
// path). A connection found to be vrisk's is trusted for its life: a unique
// name is never given twice. The check is as sound as the process id the
// bus keeps for a connection: a program of the user's own that passes its
// connection on to a process that then runs vrisk could pass, as it could
// list itself; what is kept out is every other program of the session.
class CallerCheck {
    constructor(installed) {
        this._installed = installed;
        this._uid = Gio.Credentials.new().get_unix_user();
        this._known = new Map(); // unique name -> true, or the answers awaiting its check
        this._connection = null;
        this._gone = 0;
    }

    enable(connection) {
        this._connection = connection;
        this._gone = connection.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus',
            'NameOwnerChanged', '/org/freedesktop/DBus', null, Gio.DBusSignalFlags.NONE,
            (_connection, _sender, _path, _interface, _signal, parameters) => {
                const [name, , owner] = parameters.deepUnpack();
                if (owner === '')
                    this._known.delete(name);
            });
    }

    disable() {
        if (this._gone)
            this._connection.signal_unsubscribe(this._gone);
        this._gone = 0;
        this._connection = null;
        this._known.clear();
    }

    // Calls `then(null)` once the invocation's caller is known to be vrisk,
    // `then(refusal)` with the reason otherwise; at once for a caller
    // already known.
    check(invocation, then) {
        const sender = invocation.get_sender();
        const known = this._known.get(sender);
        if (known === true) {
            then(null);
            return;
        }
        if (known) {
            known.push(then);
            return;
        }
        if (!this._connection) {
            then('the extension is not running');
            return;
        }
        const waiting = [then];
        this._known.set(sender, waiting);
        this._connection.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionCredentials', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(a{sv})'),
            Gio.DBusCallFlags.NONE, CALLER_CHECK_WITHIN_MS, null, (connection, result) => {
                let refusal;
                try {
                    const [credentials] = connection.call_finish(result).recursiveUnpack();
                    refusal = this._judge(credentials);
                } catch (e) {
                    refusal = `cannot tell which program D-Bus connection ${sender} is: ${e.message}`;
                }
                if (this._known.get(sender) === waiting) {
                    if (refusal === null)
                        this._known.set(sender, true);
                    else
                        this._known.delete(sender);
                }
                for (const answer of waiting)
                    answer(refusal);
            });
    }

    _judge(credentials) {
        const pid = credentials.ProcessID;
        if (!pid)
            return 'the bus does not tell which process is calling';
        if (credentials.UnixUserID !== this._uid)
            return `process ${pid} runs as another user`;
        const exe = `/proc/${pid}/exe`;
        let shown = exe;
        try {
            shown = GLib.file_read_link(exe);
        } catch (e) {
            // Gone, or not ours to read: refused below.
        }
        const program = fileIdentity(exe);
        const listed = this._listed();
        if (program !== null && [...this._installed, ...listed.paths].some(p => fileIdentity(p) === program))
            return null;
        return `${shown} (process ${pid}) is not vrisk: vrisk's GNOME Shell extension answers ` +
            `${this._installed.join(', ') || 'the installed vrisk'} and the programs listed in ${listed.file} ` +
            `(one absolute path a line; the file and its folder writable by you alone), ${listed.state}`;
    }

    // The programs the user listed, and in a few words what was found.
    _listed() {
        const file = GLib.build_filenamev([GLib.get_user_config_dir(), ...ALLOWED_FILE]);
        const folder = GLib.path_get_dirname(file);
        const why = whyNotPrivate(folder, Gio.FileType.DIRECTORY, this._uid) ??
            whyNotPrivate(file, Gio.FileType.REGULAR, this._uid);
        if (why === 'there is none')
            return { file, paths: [], state: 'which is not there' };
        if (why !== null)
            return { file, paths: [], state: `which is ignored: ${why}` };
        try {
            const [, bytes] = GLib.file_get_contents(file);
            const paths = new TextDecoder().decode(bytes).split('\n').map(line => line.trim())
                .filter(line => line.startsWith('/'));
            return { file, paths, state: `which lists ${paths.length === 1 ? 'one program' : `${paths.length} programs`}` };
        } catch (e) {
            return { file, paths: [], state: `which is ignored: ${e.message}` };
        }
    }
}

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

// The names of the window's program, each once: its class and instance (on
// Wayland the app id), its GTK application id and its sandbox's app id.
function programOf(window) {
    const names = [];
    const all = [window.get_wm_class(), window.get_wm_class_instance(), window.get_gtk_application_id(),
        typeof window.get_sandboxed_app_id === 'function' ? window.get_sandboxed_app_id() : null];
    for (const name of all) {
        if (name && !names.includes(name))
            names.push(name);
    }
    return names;
}

class WindowService {
    // `metadata`: the extension's metadata.json, which names the installed
    // vrisk (vrisk-program, written when the package is built).
    constructor(metadata) {
        const installed = metadata?.['vrisk-program'];
        this._callers = new CallerCheck(typeof installed === 'string' && installed.startsWith('/') ? [installed] : []);
        this._exported = null;
        this._nameId = 0;
        this._overviewHidden = 0;
        this._pending = 0;
        this._keyboardSettings = null;
        this._inputMethod = new InputMethodQueue();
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

    // Answers the call with what `answer` gives (values of the type
    // `signature`) once its caller is known to be vrisk; refuses it
    // otherwise.
    _serve(invocation, signature, answer) {
        this._callers.check(invocation, refusal => {
            if (refusal !== null) {
                invocation.return_dbus_error(ACCESS_DENIED, refusal);
                return;
            }
            let values;
            try {
                values = answer();
            } catch (e) {
                logError(e, `vrisk's extension: ${invocation.get_method_name()}`);
                invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', `${e}`);
                return;
            }
            invocation.return_value(new GLib.Variant(signature, values));
        });
    }

    ListAsync(_parameters, invocation) {
        this._serve(invocation, '(s)', () => [this._list()]);
    }

    FocusAsync(_parameters, invocation) {
        this._serve(invocation, '(uuu)', () => this._focus());
    }

    ActivateAsync([id], invocation) {
        this._serve(invocation, '(b)', () => [this._activate(id)]);
    }

    RestoreAsync([id], invocation) {
        this._serve(invocation, '(b)', () => [this._restore(id)]);
    }

    KeyboardAsync(_parameters, invocation) {
        this._serve(invocation, '(sssu)', () => this._keyboard());
    }

    SettleAsync(_parameters, invocation) {
        this._callers.check(invocation, refusal => {
            if (refusal !== null)
                invocation.return_dbus_error(ACCESS_DENIED, refusal);
            else
                this._inputMethod.whenSettled(settled => invocation.return_value(new GLib.Variant('(b)', [settled])));
        });
    }

    _list() {
        const focus = global.display.focus_window;
        return JSON.stringify(this._windows().map(w => ({
            id: idOf(w),
            title: w.get_title() ?? '',
            pid: pidOf(w),
            focus: w === focus,
            minimized: w.minimized,
            maximized: w.get_maximized() !== 0,
            transientFor: idOf(w.get_transient_for()),
            program: programOf(w),
        })));
    }

    _focus() {
        // While the shell holds the keyboard itself (the overview, its own
        // dialogs, the lock screen) keys reach no window.
        const w = Main.modalCount > 0 ? null : global.display.focus_window;
        if (!w)
            return [0, 0, 0];
        return [idOf(w), pidOf(w), idOf(w.get_transient_for())];
    }

    _activate(id) {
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

    _restore(id) {
        const w = this._find(id);
        if (!w)
            return false;
        if (w.minimized)
            w.unminimize();
        if (w.get_maximized() !== 0)
            w.unmaximize(Meta.MaximizeFlags.BOTH);
        return true;
    }

    _keyboard() {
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
        this._inputMethod.enable();
        this._keyboardSettings = new Gio.Settings({ schema_id: 'org.gnome.desktop.peripherals.keyboard' });
        this._callers.enable(Gio.DBus.session);
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        // REPLACE takes the name from a program that holds it and lets it
        // go; behind one that does not, the shell waits in the queue and
        // has the name once it has gone (vrisk refuses to work meanwhile,
        // for it takes answers only from the shell). The shell never lets
        // the name go to another program: no ALLOW_REPLACEMENT.
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.REPLACE, null, connection => {
                if (connection)
                    console.warn(`vrisk: ${BUS_NAME} is held by another program; vrisk's extension waits for it to go`);
            });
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
        this._inputMethod.disable();
        this._callers.disable();
    }
}
