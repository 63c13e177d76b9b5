#pragma once
// host::System over user32 and winmm, each operation under the call it stands for.

#include "host/system.h"

namespace vrisk::host::win32 {

class Win32System final : public System {
public:
    void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override;
    std::uint16_t VkKeyScanA(char ch) override;
    std::int16_t GetKeyState(int vk) override;
    void GetKeyboardState(KeyboardState& state) override;
    void SetKeyboardState(const KeyboardState& state) override;
    bool PumpKeyboardMessage() override;
    WindowId FindWindowA(const char* className, const char* title) override;
    void EnumWindows(const std::function<bool(WindowId)>& visit) override;
    int GetWindowTextA(WindowId window, char* buffer, int maxCount) override;
    std::intptr_t SendMessageA(WindowId window, std::uint32_t msg, std::uintptr_t wParam,
                               std::intptr_t lParam) override;
    bool SetForegroundWindow(WindowId window) override;
    bool ShowWindow(WindowId window, int cmdShow) override;
    WindowId GetForegroundWindow() override;
    std::uint32_t GetWindowThreadProcessId(WindowId window) override;
    int MessageBoxA(WindowId owner, const char* text, const char* caption,
                    std::uint32_t type) override;
    std::uint32_t timeGetTime() override;
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;
    void WaitForMessageOrTimeout(std::uint32_t timeoutMs) override;
};

}  // namespace vrisk::host::win32
