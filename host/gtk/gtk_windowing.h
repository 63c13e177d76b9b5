#pragma once
// Which windowing system GDK put the program's window on, and the little the
// toolkit back end must do differently on each: X11 or Wayland, never
// assumed.

#include <gdk/gdk.h>

namespace vrisk::host::gtk {

enum class Windowing { X11, Wayland, Other };

Windowing WindowingOf(GdkDisplay* display);
// "X11", "Wayland", or GDK's name for the display's type.
const char* WindowingName(GdkDisplay* display);

// Whether nothing can have come from the display server since GDK last
// read from it: read what has come since (never waiting) and see whether
// any of it is for GDK. False where that cannot be told.
bool NothingNewFromServer(GdkDisplay* display);

}  // namespace vrisk::host::gtk
