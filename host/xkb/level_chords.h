#pragma once
// Characters on the higher levels of a layout (AltGr's): typed with their key
// while the layout's own modifier keys that select the level are held, as a
// user types them.

#include <optional>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace vrisk::host::xkb {

struct Chord {
    std::vector<xkb_keycode_t> modifiers;  // pressed in this order, released in reverse
    xkb_keycode_t key;
};

// The chord that types `character` on `key` in the keymap's group `group`
// (the first unless said): the fewest of its level-shifting keys (Shift,
// ISO_Level3_Shift, ...) whose holding makes the key type it. None when no
// such keys do.
std::optional<Chord> ChordFor(xkb_keymap* keymap, xkb_keycode_t key, char32_t character,
                              xkb_layout_index_t group = 0);

}  // namespace vrisk::host::xkb
