#include "host/gtk/gtk_windowing.h"

#include <poll.h>

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

namespace vrisk::host::gtk {
namespace {

// X11: GDK's own answer, which reads what is on the wire without blocking
// and tells whether its X connection holds any event.
bool NothingNewOnX11(GdkDisplay* display) { return !gdk_display_has_pending(display); }

// GDK's X11 display, told by its type's name: the X11 header would bring
// Xlib in with it.
bool IsX11Display(GdkDisplay* display) {
    const GType x11 = g_type_from_name("GdkX11Display");
    return x11 != 0 && G_TYPE_CHECK_INSTANCE_TYPE(display, x11);
}

// Wayland: GDK's own answer is always "nothing" (gdk_display_has_pending
// knows only X11's queue). GDK reads its socket only from its main-loop
// source, and takes into its queue only what libwayland has read. Read what has come and
// dispatch it, as GDK itself does when asked for an event: whatever it
// dispatches lands in GDK's queue. GDK's source holds no read open outside
// its own prepare and check, so this read never waits for it.
bool NothingNewOnWayland(GdkDisplay* display) {
    wl_display* wl = gdk_wayland_display_get_wl_display(display);
    if (wl_display_prepare_read(wl) == 0) {
        pollfd fd{wl_display_get_fd(wl), POLLIN, 0};
        if (poll(&fd, 1, 0) > 0) wl_display_read_events(wl);
        else wl_display_cancel_read(wl);
    }
    return wl_display_dispatch_pending(wl) == 0;
}

}  // namespace

Windowing WindowingOf(GdkDisplay* display) {
    if (display == nullptr) return Windowing::Other;
    if (IsX11Display(display)) return Windowing::X11;
    if (GDK_IS_WAYLAND_DISPLAY(display)) return Windowing::Wayland;
    return Windowing::Other;
}

const char* WindowingName(GdkDisplay* display) {
    switch (WindowingOf(display)) {
        case Windowing::X11: return "X11";
        case Windowing::Wayland: return "Wayland";
        case Windowing::Other: break;
    }
    return display != nullptr ? G_OBJECT_TYPE_NAME(display) : "no display";
}

bool NothingNewFromServer(GdkDisplay* display) {
    switch (WindowingOf(display)) {
        case Windowing::X11: return NothingNewOnX11(display);
        case Windowing::Wayland: return NothingNewOnWayland(display);
        case Windowing::Other: break;
    }
    return false;
}

}  // namespace vrisk::host::gtk
