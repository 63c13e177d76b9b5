#pragma once
// host::System for wlroots compositors (sway, Hyprland, river, Wayfire,
// labwc): keys through the virtual-keyboard protocol with the user's layout,
// other programs' windows through the foreign-toplevel protocol, process ids
// from sway's IPC where it runs.

#include <map>
#include <memory>
#include <string>

#include "host/system.h"

namespace vrisk::host::wayland_client {
class Connection;
class Seat;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::wayland {

class ForeignToplevels;
class Keyboard;

class WaylandSystem final : public System {
public:
    // Connects to the compositor WAYLAND_DISPLAY names and makes the virtual
    // keyboard; throws host::Error naming what is missing when the
    // compositor offers neither protocol, or a seat.
    WaylandSystem();
    // Lets go of every key and puts the keymap back before disconnecting.
    ~WaylandSystem() override;
    WaylandSystem(const WaylandSystem&) = delete;
    WaylandSystem& operator=(const WaylandSystem&) = delete;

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

    // What this back end runs on, in one line: the display, where the layout
    // came from, where process ids come from.
    std::string Description() const;

private:
    // The events that have come (without waiting), or a round trip's worth.
    void Refresh(bool roundTrip);
    std::uint32_t ProcessOfRoot(WindowId root);

    std::unique_ptr<wayland_client::Connection> wl_;
    std::unique_ptr<wayland_client::Seat> seat_;
    std::unique_ptr<ForeignToplevels> toplevels_;
    std::unique_ptr<Keyboard> keyboard_;
    std::string swaySocket_;
    // A toplevel's process, once told: the answer for a window never changes.
    std::map<WindowId, std::uint32_t> processes_;
};

}  // namespace vrisk::host::wayland
