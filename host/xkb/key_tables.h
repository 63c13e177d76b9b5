#pragma once
// The tables the keyboard answers from, built from one keymap and its current
// group: virtual key to keycode, keycode to virtual key, character to key
// code, characters on the higher levels (AltGr's), and the keycodes that are
// free for binding.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/types.h"

namespace vrisk::host::xkb {

// A character on a level above the first two of its key: the key, and the
// modifiers (a mask of the keymap's) that select the level.
struct LevelKey {
    xkb_keycode_t keycode;
    xkb_mod_mask_t modifiers;
};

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
    // The key that types a character on a higher level of the current group
    // (AltGr, AltGr+Shift) when it is on none of the first two; the first
    // such key in keycode order.
    std::optional<LevelKey> LevelKeyOf(char32_t character) const;
    // Keycodes with no keysyms (or with our bindings), ascending; keycode 8,
    // which evdev reserves, comes last.
    const std::vector<xkb_keycode_t>& FreeKeycodes() const { return free_; }

private:
    std::array<xkb_keycode_t, 256> keycodeOfVk_{};  // 0: none
    std::unordered_map<xkb_keycode_t, std::uint8_t> vkOfKeycode_;
    std::unordered_map<xkb_keysym_t, xkb_keycode_t> keycodeOfKeysym_;  // level 1, first key
    std::unordered_map<char32_t, KeyCode> keyOfCharacter_;
    std::unordered_map<char32_t, LevelKey> levelKeyOfCharacter_;
    std::vector<xkb_keycode_t> free_;
};

}  // namespace vrisk::host::xkb
