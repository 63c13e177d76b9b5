#pragma once
// host::System over Xlib, XTest and xkbcommon-x11.

#include <memory>

#include "host/desktop_backend.h"
#include "host/system.h"

namespace vrisk::host::x11 {

class Connection;
class Keyboard;

class X11System final : public System {
public:
    // Opens its own connection to the display named by DISPLAY; throws
    // host::Error when there is none.
    X11System();
    // Gives back the keycodes bound for Unicode characters, if any still are.
    ~X11System() override;
    X11System(const X11System&) = delete;
    X11System& operator=(const X11System&) = delete;

    bool keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    bool SendUnicodeEvent(char32_t character, bool keyUp) override;
    bool RunsWithHigherRights(WindowId window) override;
    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override;
    std::uint16_t VkKeyScanW(char32_t character) override;
    bool TypesAsUnicodeEvent(char32_t character) override;
    void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) override;
    void EndKeyString() override;
    std::uint32_t KeyRepeatDelayMs() override;
    WindowId FindWindowW(const std::string& title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    std::string GetWindowTextW(WindowId window) override;
    bool SendSysCommand(WindowId window, SysCommand command, std::uint32_t timeoutMs) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window, std::uint32_t* processId) override;
    std::uint32_t timeGetTime() override;
    std::uint64_t PreciseTimeUs() override;
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;
    void WriteStandardError(const std::string& line) override;

    // The stand-in for the program's window, on this back end's connection;
    // it must go before the System does.
    std::unique_ptr<StandInWindow> MakeStandInWindow();

    // The XTEST keyboard's device id, which the tests compare maps on.
    int XTestDeviceId() const;

private:
    std::unique_ptr<Connection> x_;
    std::unique_ptr<Keyboard> keyboard_;
};

}  // namespace vrisk::host::x11
