#pragma once
// The operating-system services the core calls, declared once. Back ends:
// host/sim (the simulated desktop the tests drive), host/win32 (user32 and
// winmm). Names follow the calls they stand for so the core reads like the
// program it is; only what the core relies on is promised here.

#include <cstdint>
#include <functional>

#include "host/types.h"

namespace vrisk::host {

// Event flags of keybd_event.
inline constexpr std::uint32_t kKeyEventDown = 0;
inline constexpr std::uint32_t kKeyEventExtended = 1;
inline constexpr std::uint32_t kKeyEventUp = 2;

// Messages and commands the core sends.
inline constexpr std::uint32_t kWmSysCommand = 0x0112;
inline constexpr std::uintptr_t kScHotKey = 0xF150;
inline constexpr std::uintptr_t kScRestore = 0xF120;
inline constexpr std::uint32_t kEmScrollCaret = 0x00B7;
inline constexpr int kSwRestore = 9;
inline constexpr std::uint32_t kMbOk = 0;

class System {
public:
    virtual ~System() = default;

    // Posts one synthetic key event (flags 0..3); it reaches whichever window has
    // the keyboard focus. Nothing is reported back.
    virtual void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                             std::uintptr_t extraInfo) = 0;

    // mapType 0: virtual key to scan code. Callers use the low byte only.
    virtual std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) = 0;

    // Key code of a character in the current layout; 0xFFFF when it has no key.
    virtual std::uint16_t VkKeyScanA(char ch) = 0;

    // Bit 0 of the result is the key's toggle state.
    virtual std::int16_t GetKeyState(int vk) = 0;

    // This thread's 256-byte keyboard state.
    virtual void GetKeyboardState(KeyboardState& state) = 0;
    virtual void SetKeyboardState(const KeyboardState& state) = 0;

    // Takes the next pending message in the keyboard range 0x0100..0x0108 for any
    // window of this thread (PeekMessageA with PM_REMOVE), translates and
    // dispatches it. Returns false when none was pending.
    virtual bool PumpKeyboardMessage() = 0;

    // A top-level window whose title is exactly `title` (class not considered), or 0.
    virtual WindowId FindWindowA(const char* className, const char* title) = 0;

    // Calls `visit` once per top-level window, in the host's order, hidden ones
    // included, until it returns false. An exception thrown by `visit` ends the
    // walk and leaves EnumWindows.
    virtual void EnumWindows(const std::function<bool(WindowId)>& visit) = 0;

    // Copies at most maxCount-1 characters of the window's title to `buffer`,
    // NUL-terminated; returns the number copied.
    virtual int GetWindowTextA(WindowId window, char* buffer, int maxCount) = 0;

    // Returns after the window has handled the message.
    virtual std::intptr_t SendMessageA(WindowId window, std::uint32_t msg, std::uintptr_t wParam,
                                       std::intptr_t lParam) = 0;

    virtual bool SetForegroundWindow(WindowId window) = 0;
    virtual bool ShowWindow(WindowId window, int cmdShow) = 0;

    // The window that has the keyboard focus now, and the thread a window belongs to
    // (0 for no window): used to check that keys will reach the target.
    virtual WindowId GetForegroundWindow() = 0;
    virtual std::uint32_t GetWindowThreadProcessId(WindowId window) = 0;

    // Modal; with owner 0 this program's windows stay usable while it shows, so
    // messages are dispatched inside it. Returns when the user presses OK.
    virtual int MessageBoxA(WindowId owner, const char* text, const char* caption,
                            std::uint32_t type) = 0;

    // Milliseconds since system start; wraps at 2^32.
    virtual std::uint32_t timeGetTime() = 0;

    // Raise and restore the clock's resolution to `ms` around a wait.
    virtual void timeBeginPeriod(std::uint32_t ms) = 0;
    virtual void timeEndPeriod(std::uint32_t ms) = 0;

    // Blocks until a message arrives for this thread or `timeoutMs` pass, whichever
    // is first. May return early; callers re-check their own deadline.
    virtual void WaitForMessageOrTimeout(std::uint32_t timeoutMs) = 0;
};

// The back end the process runs on. Set once at start (or by a test fixture).
System& system();
void SetSystem(System* system);

}  // namespace vrisk::host
