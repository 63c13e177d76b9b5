'use strict';
// vrisk's GNOME Shell extension as GNOME Shell 43 and 44 load it: a script
// with imports through `imports` and an init() that gives the extension.

const { Clutter, Gio, GLib, IBus, Meta } = imports.gi;
const Main = imports.ui.main;
const KeyboardManager = imports.misc.keyboardManager;

// @windows.js@

// eslint-disable-next-line no-unused-vars
function init(extension) {
    return new WindowService(extension.metadata);
}
