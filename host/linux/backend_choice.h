#pragma once
// The one place where the Linux program picks its desktop back end.

#include "host/desktop_backend.h"

namespace vrisk::host::linux_desktop {

// VRISK_BACKEND names the back end when set: kde, gnome, wlroots (also
// called wayland) or x11; a named one that cannot start is an error. Unset,
// in a Wayland session of GNOME's (XDG_CURRENT_DESKTOP lists GNOME) the GNOME
// back end, whose refusal is then the error; else the KDE back end when
// WAYLAND_DISPLAY names KWin and KWin gives it what it needs; else the wlroots
// back end when the compositor offers both of its protocols; else X11
// (XWayland's, in a Wayland session without them).
// Throws host::Error saying why none can start.
DesktopBackend ChooseDesktopBackend();

}  // namespace vrisk::host::linux_desktop
