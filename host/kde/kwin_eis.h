#pragma once
// KWin's own EIS (org.kde.KWin.EIS.RemoteDesktop, KWin 6 with kwin-common):
// an emulated-input connection with a keyboard for the caller, no dialog.
// KWin ends it when asked, or when the caller's bus connection goes.

#include <cstdint>

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::kde {

class KWinEis {
public:
    // Asks KWin for a connection with a keyboard; throws dbus::Error with
    // KWin's answer where it offers none (UnknownObject, UnknownMethod),
    // host::Error for the rest.
    explicit KWinEis(dbus::Bus& bus);
    // Asks KWin to end it, bounded; never throws.
    ~KWinEis();
    KWinEis(const KWinEis&) = delete;
    KWinEis& operator=(const KWinEis&) = delete;

    // The connection's fd, once: the taker's to close.
    int TakeFd();

private:
    dbus::Bus& bus_;
    int fd_ = -1;
    std::int32_t cookie_ = 0;
};

}  // namespace vrisk::host::kde
