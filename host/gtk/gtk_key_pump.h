#pragma once
// Takes the program's next keyboard event off the queue, leaving every other
// event where it is.

#include <gdk/gdk.h>

namespace vrisk::host::gtk {

// When a key press or release for this program is pending, hands the first
// one to GTK and returns true; otherwise returns false. Other pending events
// keep their order and are left to the main loop, as PeekMessage with the
// keyboard range leaves them on Windows.
bool DispatchNextKeyEvent();

// Takes a pending close request for one of the program's windows (the window
// manager's delete event) off the queue for the caller to dispatch and free;
// null when there is none. Every other event stays where it is.
GdkEvent* TakeCloseRequest();

// GDK's queue has events the pump has not looked at, put there other than
// from the X server or by the main loop (which the pump notices itself).
void KeyQueueChanged();

}  // namespace vrisk::host::gtk
