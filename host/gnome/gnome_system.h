#pragma once
// host::System for GNOME on Wayland (GNOME Shell over mutter): keys through
// the desktop's remote-desktop service (mutter's own session, which asks
// nothing, else the portal, which asks once where it can remember the
// answer), through libei where the session offers EIS and libei is there,
// else by its per-key calls; other programs' windows and the focus through
// vrisk's GNOME Shell extension. Talks D-Bus on one connection (host/dbus).

#include <chrono>
#include <memory>
#include <string>

#include "host/gnome/window_list.h"
#include "host/posix/posix_system.h"

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::ei {
class Connection;
}  // namespace vrisk::host::ei

namespace vrisk::host::gnome {

class RemoteDesktop;
class ShellExtension;

class GnomeSystem final : public PosixSystem {
public:
    // Connects to the session bus, checks the extension, starts a
    // remote-desktop session and warms it up; throws host::Error naming
    // what is missing (and how to enable the extension).
    GnomeSystem();
    // Lets go of every key and stops the session, bounded.
    ~GnomeSystem() override;
    GnomeSystem(const GnomeSystem&) = delete;
    GnomeSystem& operator=(const GnomeSystem&) = delete;

    // Every key waits out the new session's warm-up first, and an event the
    // desktop refused is an error (host::Error).
    bool keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    bool SendUnicodeEvent(char32_t character, bool keyUp) override;
    WindowId FindWindowW(const std::string& title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    std::string GetWindowTextW(WindowId window) override;
    bool SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) override;
    bool CanTell(WindowFact fact) override;
    std::vector<std::string> ProgramNamesOf(WindowId window) override;
    std::string ExecutableOf(WindowId window) override;
    std::uint32_t ProcessIdOf(WindowId window) override;

    // What this back end runs on, in one line: the keys' path, the layout.
    std::string Description() const;

private:
    DesktopKeyboard& Keys() override;
    // Starts the session keys go through, and its EIS connection where
    // libei takes them; `noLibei` says why not where it does not.
    void StartKeys(std::string& noLibei);
    // Connects to the EIS of the session just started; false (with why in
    // `noLibei`) where the session has none.
    template <typename Session>
    bool ConnectEis(Session& session, std::string& noLibei, bool portal);
    bool Refresh();
    // Waits out the rest of the new session's warm-up, once.
    void FinishWarmUp();
    // Throws host::Error for an event the desktop refused.
    void CheckEvents();

    std::unique_ptr<dbus::Bus> bus_;
    std::unique_ptr<ShellExtension> shell_;
    std::unique_ptr<RemoteDesktop> desktop_;
    std::unique_ptr<ei::Connection> ei_;
    std::unique_ptr<DesktopKeyboard> keyboard_;
    std::string keysDescription_;
    WindowList windows_;
    std::chrono::steady_clock::time_point warmUntil_{};
    bool warming_ = false;
};

}  // namespace vrisk::host::gnome
