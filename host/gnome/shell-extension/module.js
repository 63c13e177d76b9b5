// vrisk's GNOME Shell extension as GNOME Shell 45 and later load it: an ES
// module whose default export is the extension.

import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import IBus from 'gi://IBus';
import Meta from 'gi://Meta';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as KeyboardManager from 'resource:///org/gnome/shell/misc/keyboardManager.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

// @windows.js@

export default class WindowsExtension extends Extension {
    constructor(metadata) {
        super(metadata);
        this._service = new WindowService(this.metadata);
    }

    enable() {
        this._service.enable();
    }

    disable() {
        this._service.disable();
    }
}
