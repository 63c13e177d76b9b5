#pragma once
// Which program the Wayland compositor is: the process at the other end of
// the display's socket.

#include <string>

namespace vrisk::host::kde {

// The name of the process that listens on the socket `fd` is connected to
// (its /proc comm); empty when it cannot be told (another pid namespace).
std::string PeerProcessName(int fd);

// Whether a compositor process of that name is KWin (kwin_wayland, or the
// wrapper that starts it and holds its socket).
bool IsKWinProcess(const std::string& name);

// Whether WAYLAND_DISPLAY names a compositor that is KWin; where the process
// cannot be told, whether XDG_CURRENT_DESKTOP names KDE.
bool KWinSession();

}  // namespace vrisk::host::kde
