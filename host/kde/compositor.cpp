#include "host/kde/compositor.h"

#include <sys/socket.h>

#include <cstdlib>
#include <fstream>

#include <wayland-client.h>

namespace vrisk::host::kde {

std::string PeerProcessName(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return {};
    std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool IsKWinProcess(const std::string& name) {
    // comm keeps 15 characters: the wrapper is "kwin_wayland_wr".
    return name.rfind("kwin_wayland", 0) == 0;
}

bool KWinSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    wl_display* wl = wl_display_connect(nullptr);
    if (wl == nullptr) return false;
    const std::string name = PeerProcessName(wl_display_get_fd(wl));
    wl_display_disconnect(wl);
    if (!name.empty()) return IsKWinProcess(name);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr && std::string(desktop).find("KDE") != std::string::npos;
}

}  // namespace vrisk::host::kde
