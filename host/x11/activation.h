#pragma once
// Bringing another program's window to the front and restoring it, through
// the window manager (EWMH) or, without one, by hand; and telling a hung
// program from one that answers.

#include <cstdint>

#include <X11/Xlib.h>

namespace vrisk::host::x11 {

class Connection;

enum class PingResult { Answered, NoAnswer, NotTakingPart, Gone };

// A _NET_WM_PING, as window managers send, answered within `timeoutMs`?
// Clients handle their events in order: an answer also means that every
// event sent to the program before the ping has been handled.
PingResult Ping(Connection& x, Window window, std::uint32_t timeoutMs);

// Whether the window's program answers within `timeoutMs`; windows that do
// not take part in the ping are taken as answering. False when it has gone.
bool Answers(Connection& x, Window window, std::uint32_t timeoutMs);

// Asks for the window to be raised and focused, on its own desktop. False
// when the window has gone or the request failed.
bool Activate(Connection& x, Window window);

// Un-minimises and un-maximises the window. False when it has gone.
bool Restore(Connection& x, Window window);

}  // namespace vrisk::host::x11
