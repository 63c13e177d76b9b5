#pragma once
// The tables the keyboard answers from, built from one keymap and its current
// group: virtual key to keycode, keycode to virtual key, character to key
// code, and the keycodes that are free for binding.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/types.h"

namespace vrisk::host::x11 {

class KeyTables {
public:
    KeyTables() = default;

    // `bound` lists keycodes that hold our own bindings for now: they count as
    // free and stand for no key of the layout.
    static KeyTables Build(xkb_keymap* keymap, xkb_layout_index_t group,
                           const std::vector<xkb_keycode_t>& bound);

    // The keycode a virtual key presses, if the layout has one; Enter with the
    // extended flag presses the numpad's Enter.
    std::optional<xkb_keycode_t> KeycodeOf(std::uint8_t vk, bool extended = false) const;
    // The virtual key that presses a keycode, if any.
    std::optional<std::uint8_t> VirtualKeyOf(xkb_keycode_t keycode) const;
    // The key (and Shift) that types a character on the first two levels of
    // the current group; kNoKey when none does.
    KeyCode KeyScan(char32_t character) const;
    // Keycodes with no keysyms (or with our bindings), ascending; keycode 8,
    // which evdev reserves, comes last.
    const std::vector<xkb_keycode_t>& FreeKeycodes() const { return free_; }

private:
    std::array<xkb_keycode_t, 256> keycodeOfVk_{};  // 0: none
    std::unordered_map<xkb_keycode_t, std::uint8_t> vkOfKeycode_;
    std::unordered_map<xkb_keysym_t, xkb_keycode_t> keycodeOfKeysym_;  // level 1, first key
    std::unordered_map<char32_t, KeyCode> keyOfCharacter_;
    std::vector<xkb_keycode_t> free_;
};

}  // namespace vrisk::host::x11
