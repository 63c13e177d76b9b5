#pragma once
// Keystroke sending: key events, the key string language, and finding and
// activating target windows by title.

#include <cstdint>
#include <string>

#include "host/types.h"

namespace vrisk {

inline constexpr VirtualKey kVkShift = 0x10;
inline constexpr VirtualKey kVkControl = 0x11;
inline constexpr VirtualKey kVkAlt = 0x12;
inline constexpr VirtualKey kVkEnter = 0x0D;
inline constexpr VirtualKey kVkNumLock = 0x90;

// Modifier bits in the high byte of a KeyCode.
inline constexpr std::uint8_t kCodeShift = 1;
inline constexpr std::uint8_t kCodeControl = 2;
inline constexpr std::uint8_t kCodeAlt = 4;

// While Control or Alt is held by a prefix, drop Shift from a character's key
// code, so "$S" is Control+S. On at start; "os+" / "os-".
extern bool FixCase;

// Per-call state of one SendKeys.
struct KeySendState {
    bool shiftHeld = false;
    bool controlHeld = false;
    bool altHeld = false;
    bool inGroup = false;
    bool pumpInput = true;
};

// Whether a virtual key is sent with the extended-key flag.
bool ExtendedKeySet(VirtualKey vk);

// --- key events ---
void PostKeyEvent(KeySendState& state, VirtualKey vk, std::uint8_t scan, std::uint32_t flags);
void PressKey(KeySendState& state, VirtualKey vk, std::uint16_t count, bool withRelease);
void ReleaseModifier(KeySendState& state, VirtualKey vk);
void SendKeyCode(KeySendState& state, KeyCode code, std::uint16_t count, bool withRelease);
void ReleaseHeldModifiers(KeySendState& state);

// --- key string language ---
struct KeyName {
    const char* name;
    VirtualKey vk;
};
// The named keys of "{NAME}", sorted by byte value of the name.
extern const KeyName KeyNameTable[41];

// Sends a key string. True when the whole string was walked; false for an empty
// string or an unclosed brace. A repeat count that is not an integer throws
// host::ConvertError. Either way no modifier pressed by this call stays down.
bool SendKeys(const std::string& keys, bool pumpInput);

// The named key's virtual key, or 0xFFFF after showing "Invalid Key Name" box.
std::uint16_t StringToVKey(const std::string& name);

// A box captioned "SendKeys", owner 0; returns when OK is pressed.
void ShowSendKeysMessage(const std::string& text);

// --- window activation by title ---
// How long an activation message may wait for its target: one that does not
// answer in time (hung, say) counts as a failed activation.
inline constexpr std::uint32_t kActivationTimeoutMs = 2000;

// The window found by the last search; 0 when nothing was found.
extern WindowId FoundWindow;

void FindTargetWindow(const std::string& name);
bool AppActivateContains(const std::string& name);
bool appRestoreContains(const std::string& name);

}  // namespace vrisk
