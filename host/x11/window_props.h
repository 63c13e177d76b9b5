#pragma once
// Reading other clients' window properties. Every reader answers "nothing"
// for a window that has gone (the BadWindow is recorded, not fatal).

#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace vrisk::host::x11 {

class Connection;

// A property of format 32 (CARDINAL, WINDOW, ATOM, ...), as numbers; nullopt
// when the window has no such property or has gone.
std::optional<std::vector<unsigned long>> ReadLongs(Connection& x, Window window, Atom property, Atom type);
std::optional<unsigned long> ReadLong(Connection& x, Window window, Atom property, Atom type);

// A text property as UTF-8 (UTF8_STRING as it is, STRING and COMPOUND_TEXT
// converted); nullopt when absent.
std::optional<std::string> ReadText(Connection& x, Window window, Atom property);

// Whether the window has the property at all, of any type.
bool HasProperty(Connection& x, Window window, Atom property);

// The window's title: _NET_WM_NAME, else WM_NAME; invalid UTF-8 repaired.
std::string Title(Connection& x, Window window);

// WM_CLASS: the instance and the class, each once; empty when it has none.
std::vector<std::string> ProgramNames(Connection& x, Window window);

// Whether the window still exists.
bool WindowExists(Connection& x, Window window);

}  // namespace vrisk::host::x11
