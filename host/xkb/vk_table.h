#pragma once
// The fixed half of the key tables: which keysym each Windows virtual key
// stands for, the virtual keys left over for the other keys of a layout, and
// the scan codes of the keys whose evdev keycode does not give one.

#include <cstdint>
#include <optional>
#include <span>

#include <xkbcommon/xkbcommon.h>

namespace vrisk::host::xkb {

struct VkKeysym {
    std::uint8_t vk;
    xkb_keysym_t keysym;
};

// Every virtual key with a fixed meaning, once each; letters are their
// lower-case keysyms, wherever the layout puts them.
std::span<const VkKeysym> FixedVirtualKeys();

// The fixed virtual key whose keysym this is, if any.
std::optional<std::uint8_t> FixedVirtualKeyOf(xkb_keysym_t keysym);

// The keysym a virtual key stands for, sent with or without the extended
// flag: Enter with it is the numpad's Enter, KP_Enter.
std::optional<xkb_keysym_t> KeysymOfVirtualKey(std::uint8_t vk, bool extended);
// Whether the extended flag makes the virtual key another key (Enter).
bool IsExtendedTwin(std::uint8_t vk, bool extended);

// Virtual keys for keys of the layout that no fixed virtual key names (on
// German: ü ö ä ß, the dead keys, # + <). They come from codes Windows leaves
// to OEMs or unassigned, so that none can stand for a key of its own there;
// handed out in this order to keys in keycode order.
std::span<const std::uint8_t> SpareVirtualKeys();

// Set-1 scan code of an evdev keycode; 0 when the key has none.
std::uint8_t ScanCodeOfKeycode(xkb_keycode_t keycode);

}  // namespace vrisk::host::xkb
