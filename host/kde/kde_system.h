#pragma once
// host::System for KDE Plasma (KWin on Wayland): keys as the keys of KWin's
// own layout, through KWin's EIS where KWin offers it and libei is there
// (KWin 6), else through KWin's fake input; other programs' windows through
// KWin scripting over D-Bus, with a script of vrisk's own that reports them
// to vrisk.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/posix/posix_system.h"

namespace vrisk::host::wayland_client {
class Connection;
class Seat;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::dbus {
class Bus;
}  // namespace vrisk::host::dbus

namespace vrisk::host::ei {
class Connection;
}  // namespace vrisk::host::ei

namespace vrisk::host::kde {

class FakeInput;
class KWinEis;
class KWinScripting;
class WindowManagement;

class KdeSystem final : public PosixSystem {
public:
    // Connects to KWin on WAYLAND_DISPLAY and on the session bus; throws
    // host::Error naming what is missing (the compositor is not KWin, KWin
    // offers neither EIS nor fake input to this program and why, no session
    // bus, no scripting).
    KdeSystem();
    // Lets go of every key, unloads every script and removes its files.
    ~KdeSystem() override;
    KdeSystem(const KdeSystem&) = delete;
    KdeSystem& operator=(const KdeSystem&) = delete;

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

    // What this back end runs on, in one line.
    std::string Description() const;

private:
    DesktopKeyboard& Keys() override;
    // Keys through KWin's EIS; false (with why in `noLibei`) where KWin
    // offers none or libei is not there.
    bool StartEis(std::string& noLibei);

    std::unique_ptr<wayland_client::Connection> wl_;
    std::unique_ptr<wayland_client::Seat> seat_;
    std::unique_ptr<dbus::Bus> bus_;
    std::unique_ptr<FakeInput> input_;
    std::unique_ptr<KWinEis> eisSession_;
    std::unique_ptr<ei::Connection> ei_;
    std::unique_ptr<DesktopKeyboard> keyboard_;
    std::string keysDescription_;
    std::unique_ptr<KWinScripting> scripting_;
    // Null when KWin offers vrisk no window management: then the guard asks
    // KWin's script before every key.
    std::unique_ptr<WindowManagement> management_;
    // management_'s count of changes when the guard last asked KWin's
    // script, once that answer came; nullopt before.
    std::optional<std::uint64_t> askedAt_;
};

}  // namespace vrisk::host::kde
