#pragma once
// What every Linux back end's host::System does alike: the monotonic clock,
// standard error, no rights of one program over another, and the keyboard
// calls handed to the desktop's keyboard. A back end derives from it and
// holds only its desktop: its keyboard, and the other programs' windows.

#include <cstdint>
#include <string>
#include <vector>

#include "host/posix/desktop_keyboard.h"
#include "host/system.h"

namespace vrisk::host {

class PosixSystem : public System {
public:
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
    bool SendPhysicalKey(PhysicalKey key, bool keyUp) override;
    std::string PhysicalKeysUnavailable() override;

    std::uint32_t timeGetTime() override;
    std::uint64_t PreciseTimeUs() override;
    void timeBeginPeriod(std::uint32_t ms) override;
    void timeEndPeriod(std::uint32_t ms) override;

    void WriteStandardError(const std::string& line) override;

protected:
    // The desktop's keyboard; called only once the back end is made.
    virtual DesktopKeyboard& Keys() = 0;

    // A window's title as GetWindowTextW gives it: cut where a Windows
    // title ends (259 UTF-16 units), in characters.
    static std::string TitleAsGiven(const std::string& title);
    // The process id that stands for a window's program where the desktop
    // knows none: the window's own id with the top bit set, which no real
    // pid has (pid_max is at most 2^22).
    static std::uint32_t StandInProcessId(WindowId window);
};

}  // namespace vrisk::host
