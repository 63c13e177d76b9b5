#include "host/kde/kwin_eis.h"

#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "host/dbus/bus.h"
#include "host/errors.h"

namespace vrisk::host::kde {
namespace {

constexpr dbus::Object kRemoteDesktop{"org.kde.KWin", "/org/kde/KWin/EIS/RemoteDesktop",
                                      "org.kde.KWin.EIS.RemoteDesktop"};
// connectToEIS's capabilities, as the remote-desktop portal numbers them.
constexpr std::int32_t kKeyboard = 1;
constexpr std::uint32_t kConnectWithinMs = 5000;
constexpr std::uint32_t kDisconnectWithinMs = 1000;

}  // namespace

KWinEis::KWinEis(dbus::Bus& bus) : bus_(bus) {
    dbus::Message call =
        bus_.NewCall(kRemoteDesktop.service, kRemoteDesktop.path, kRemoteDesktop.interface, "connectToEIS");
    if (sd_bus_message_append(call.get(), "i", kKeyboard) < 0)
        throw host::Error("cannot make the D-Bus call connectToEIS");
    const auto reply = bus_.Call(call, kConnectWithinMs, "connecting to KWin's EIS");
    if (!reply) throw host::Error("stopped while connecting to KWin's EIS");
    int fd = -1;
    if (sd_bus_message_read(reply->get(), "hi", &fd, &cookie_) < 0 || fd < 0)
        throw host::Error("KWin's connectToEIS gave no connection");
    // The message owns its fd: ours is a copy.
    fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
        fd_ = -1;
        throw host::Error("cannot keep the EIS connection KWin gave");
    }
}

KWinEis::~KWinEis() {
    if (fd_ >= 0) close(fd_);
    try {
        dbus::Message call =
            bus_.NewCall(kRemoteDesktop.service, kRemoteDesktop.path, kRemoteDesktop.interface, "disconnect");
        if (sd_bus_message_append(call.get(), "i", cookie_) < 0) return;
        bus_.CallLater(call, kDisconnectWithinMs, "ending KWin's EIS connection");
        bus_.AwaitLater(kDisconnectWithinMs, false);
    } catch (...) {
        // KWin has gone, or the bus: the connection ended with them.
    }
}

int KWinEis::TakeFd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace vrisk::host::kde
