#pragma once
// The input device XTest types through.

#include <X11/Xlib.h>

namespace vrisk::host::x11 {

// The id of the XTEST slave keyboard of our master keyboard ("Virtual core
// XTEST keyboard"). Its keymap, not the master's, decides what our fake key
// events mean: a user's keyboard can hold another layout, and the master
// shows whichever slave typed last. The master's id when none is found.
int XTestKeyboardId(Display* display);

}  // namespace vrisk::host::x11
