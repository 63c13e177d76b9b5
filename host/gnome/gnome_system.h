#pragma once
// host::System for GNOME on Wayland (GNOME Shell over mutter): keys through
// the desktop's remote-desktop service (the portal where it can remember
// the user's consent, else mutter's own session, else the portal asking
// every time), other programs' windows and the focus through vrisk's GNOME
// Shell extension. Talks D-Bus through sd-bus, on one connection.

#include <chrono>
#include <memory>
#include <string>

#include "host/gnome/window_list.h"
#include "host/system.h"

namespace vrisk::host::gnome {

class Bus;
class GnomeKeyboard;
class RemoteDesktop;
class ShellExtension;

class GnomeSystem final : public System {
public:
    // Connects to the session bus, checks the extension, starts a
    // remote-desktop session and warms it up; throws host::Error naming
    // what is missing (and how to enable the extension).
    GnomeSystem();
    // Lets go of every key and stops the session, bounded.
    ~GnomeSystem() override;
    GnomeSystem(const GnomeSystem&) = delete;
    GnomeSystem& operator=(const GnomeSystem&) = delete;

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

    // What this back end runs on, in one line: the keys' service, the layout.
    std::string Description() const;

private:
    bool Refresh();
    // Waits out the rest of the new session's warm-up, once.
    void FinishWarmUp();
    // Throws host::Error for an event the desktop refused.
    void CheckEvents();

    std::unique_ptr<Bus> bus_;
    std::unique_ptr<ShellExtension> shell_;
    std::unique_ptr<RemoteDesktop> desktop_;
    std::unique_ptr<GnomeKeyboard> keyboard_;
    WindowList windows_;
    std::uint32_t repeatDelayMs_ = 0;
    std::chrono::steady_clock::time_point warmUntil_{};
    bool warming_ = false;
};

}  // namespace vrisk::host::gnome
