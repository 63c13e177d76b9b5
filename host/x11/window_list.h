#pragma once
// The desktop's top-level windows as a user sees them: the window manager's
// client list when there is an EWMH manager, the root's children without one;
// which of them has the focus; and which program a window belongs to.

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace vrisk::host::x11 {

class Connection;

// Whether an EWMH window manager runs: _NET_SUPPORTING_WM_CHECK on the root
// names a window that names itself (a manager that died leaves the root's
// property behind, but its window goes with it).
bool WindowManagerRunning(Connection& x);

// Top-level client windows, top of the stack first, hidden and minimised ones
// included.
std::vector<Window> TopLevelWindows(Connection& x);

// The top-level client that `window` (the focus, say) is part of; None when
// it belongs to none (the root, a window manager's own window).
Window ClientOf(Connection& x, Window window);

// The client that has the keyboard focus; None for none.
Window FocusedClient(Connection& x);

// Which program a window belongs to, as far as X knows: the leader of its
// transient-for chain, and the process that owns it (the window's own
// _NET_WM_PID; without one, a value no pid has that stands for the X client
// that made the window).
struct WindowOwner {
    Window leader = None;
    std::uint32_t process = 0;
};
// {None, 0} when the window has gone.
WindowOwner OwnerOf(Connection& x, Window window);

// The process id of the window's program (its own _NET_WM_PID, never its
// leader's) when that program runs on this machine; 0 when unknown.
std::uint32_t LocalProcessOf(Connection& x, Window window);

}  // namespace vrisk::host::x11
