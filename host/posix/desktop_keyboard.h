#pragma once
// A Linux desktop's keyboard as its System hands keys to it: virtual keys
// and characters, and what the layout says of them. Each back end's
// keyboard implements it over its own way in (XTest, a virtual keyboard,
// KWin's fake input, a remote-desktop session).

#include <cstdint>
#include <string>
#include <vector>

#include "host/types.h"

namespace vrisk::host {

class DesktopKeyboard {
public:
    virtual ~DesktopKeyboard() = default;

    // A virtual key down or up (`extended`: with the extended flag).
    virtual void SendVirtualKey(std::uint8_t vk, bool up, bool extended) = 0;
    // A character the layout has on no key's first two levels, down or up.
    virtual void SendCharacter(char32_t character, bool up) = 0;
    // For such a character: whether SendCharacter types it (false: it is a
    // key the layout lacks).
    virtual bool TypesCharacter(char32_t character) = 0;

    // The key and modifiers of a character on the layout, kNoKey for none.
    virtual KeyCode KeyScan(char32_t character) = 0;
    // The scan code of a virtual key on the layout, 0 for none.
    virtual std::uint8_t ScanCode(std::uint8_t vk) = 0;
    // After how long the desktop repeats a key held down; 0 when it does not.
    virtual std::uint32_t RepeatDelayMs() = 0;

    // Around every key string (System::BeginKeyString, EndKeyString); a
    // keyboard that prepares nothing does nothing.
    virtual void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) = 0;
    virtual void EndKeyString() noexcept = 0;

    // Console mode (System::SendPhysicalKey): the key at this place, its
    // evdev code, down or up, whatever the layout makes of it. Called only
    // where PhysicalKeysUnavailable is empty.
    virtual void SendPhysicalKey(PhysicalKey key, bool up) = 0;
    // Why it cannot, in words that follow the back end's name; empty when it can.
    virtual std::string PhysicalKeysUnavailable() = 0;
};

}  // namespace vrisk::host
