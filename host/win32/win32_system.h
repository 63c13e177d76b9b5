#pragma once
// host::System over user32 and winmm, each operation under the call it stands
// for; texts cross to Windows as UTF-16 with the wide-character calls.

#include "host/key_keeper/keeper.h"
#include "host/system.h"

namespace vrisk::host::win32 {

class Win32System final : public System {
public:
    bool keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags,
                     std::uintptr_t extraInfo) override;
    bool SendUnicodeEvent(char32_t character, bool keyUp) override;
    bool SendPhysicalKey(PhysicalKey key, bool keyUp) override;
    std::string PhysicalKeysUnavailable() override { return ""; }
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
    // What a window belongs to (win32_window_owner.cpp).
    bool CanTell(WindowFact fact) override;
    std::vector<std::string> ProgramNamesOf(WindowId window) override;
    std::string ExecutableOf(WindowId window) override;
    std::uint32_t ProcessIdOf(WindowId window) override;
    std::uint32_t timeGetTime() override;
    std::uint64_t PreciseTimeUs() override;
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;
    void WriteStandardError(const std::string& line) override;

private:
    // Knows every key down, for the keeper of the keys.
    key_keeper::Keeper keeper_{key_keeper::Desktop::Windows};
};

}  // namespace vrisk::host::win32
