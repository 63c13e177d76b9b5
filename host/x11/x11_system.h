#pragma once
// host::System over Xlib, XTest and xkbcommon-x11.

#include <memory>

#include "host/desktop_backend.h"
#include "host/key_keeper/kept_keys.h"
#include "host/posix/posix_system.h"

namespace vrisk::host::x11 {

class Connection;
class Keyboard;

class X11System final : public PosixSystem {
public:
    // Opens its own connection to the display named by DISPLAY; throws
    // host::Error when there is none.
    X11System();
    // Gives back the keycodes bound for Unicode characters, if any still are.
    ~X11System() override;
    X11System(const X11System&) = delete;
    X11System& operator=(const X11System&) = delete;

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

    // The stand-in for the program's window, on this back end's connection;
    // it must go before the System does.
    std::unique_ptr<StandInWindow> MakeStandInWindow();

    // The XTEST keyboard's device id, which the tests compare maps on.
    int XTestDeviceId() const;
    // What the keeper of the keys would find now, which the tests compare
    // with the keys down on the server.
    const key_keeper::KeptKeys& Kept() const;

private:
    DesktopKeyboard& Keys() override;

    std::unique_ptr<Connection> x_;
    std::unique_ptr<Keyboard> keyboard_;
};

}  // namespace vrisk::host::x11
