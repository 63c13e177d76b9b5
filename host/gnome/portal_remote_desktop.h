#pragma once
// The remote-desktop portal (org.freedesktop.portal.RemoteDesktop of
// xdg-desktop-portal): the user's consent asked for a keyboard, then keys
// through the portal's session. From version 2 on the portal can remember
// the consent: its restore token is kept (host/gnome/restore_token.h) and
// given back, so that later runs do not ask again. Version 1 remembers
// nothing: every run asks.

#include <cstdint>
#include <optional>
#include <string>

#include "host/gnome/remote_desktop.h"

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::gnome {


// What the portal offers, asked without a dialog.
struct PortalOffer {
    std::uint32_t version = 0;
    bool keyboard = false;  // AvailableDeviceTypes has the keyboard
};

class PortalRemoteDesktop final : public RemoteDesktop {
public:
    // The portal's remote desktop on `bus`, or nullopt when no portal (or
    // none with a remote-desktop back end) is there.
    static std::optional<PortalOffer> Offered(dbus::Bus& bus);

    // Makes a session, asks for the keyboard (with the kept token, where
    // the portal takes one) and starts it: the portal's dialog, unless the
    // token spares it. Waits for the user's answer at most `consentWithinMs`,
    // and says on standard error at once that a dialog waits (with a kept
    // token, only once the answer is late).
    // Keeps the new token at `tokenPath` when the portal gives one. Throws
    // host::Error saying which step failed or was refused.
    PortalRemoteDesktop(dbus::Bus& bus, const PortalOffer& offer, const std::string& tokenPath,
                        std::uint32_t consentWithinMs);
    // Closes the session, bounded; never throws.
    ~PortalRemoteDesktop() override;
    PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
    PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

    void Keycode(std::uint32_t evdev, bool down) override;
    void Keysym(std::uint32_t keysym, bool down) override;
    std::string Description() const override;

    // An EIS connection to the session's input (version 2 on), after which
    // the Notify calls are no longer taken: the fd, the caller's to close.
    // Throws host::Error (dbus::Error with the portal's answer).
    int ConnectToEis();

    // Whether the session was started with a kept token, and whether the
    // portal gave a token to keep (for the user who asks, and the tests).
    bool UsedToken() const { return usedToken_; }
    bool KeptToken() const { return keptToken_; }

private:
    void Close() noexcept;
    void Notify(const char* member, std::uint32_t code, bool down);

    dbus::Bus& bus_;
    PortalOffer offer_;
    std::string session_;
    bool usedToken_ = false;
    bool keptToken_ = false;
};

// A handle token for a portal call (`what`: request, session): one nobody
// can guess, so that nobody can make the request object first or answer
// on it in advance. Letters, digits and '_' only, as an object path's
// element must be.
std::string PortalToken(const char* what);

// The request object a portal call will answer on, for a sender's unique
// name and the handle token it passes: /org/freedesktop/portal/desktop/
// request/SENDER/TOKEN, SENDER the name without its ':' and with '_' for '.'.
std::string PortalRequestPath(const std::string& uniqueName, const std::string& token);

}  // namespace vrisk::host::gnome
