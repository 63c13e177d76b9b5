#pragma once
// The keymap a virtual keyboard uploads: the user's whole keymap, with the
// keysyms of characters it lacks put on keycodes it leaves free, so that
// every other key keeps its place and its meaning.

#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace vrisk::host::wayland_client {

struct ExtraKeysym {
    xkb_keycode_t keycode;  // one with no keysyms in the keymap
    xkb_keysym_t keysym;
};

// `text` is `keymap` as xkbcommon writes it (xkb_keymap_get_as_string); the
// result is that text with each extra keysym alone on its keycode, one level
// in every group. A keycode the keymap has no name for gets one. Throws
// host::Error when the text is not of the shape xkbcommon writes.
std::string WithExtraKeysyms(xkb_keymap* keymap, const std::string& text, const std::vector<ExtraKeysym>& extra);

}  // namespace vrisk::host::wayland_client
