#pragma once
// Characters a layout lacks, typed on spare keycodes bound to their keysyms
// for a key string: which keysyms the next binding puts on which keycodes.
// The X11 and wlroots back ends both bind so, one changes the server's
// keymap, the other uploads its own.

#include <cstddef>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace vrisk::host::xkb {

using KeysymBinding = std::pair<xkb_keysym_t, xkb_keycode_t>;

// The bindings for the batch that starts at `order[start]`: the keysyms in
// order of first use from there on (round to the beginning), as many as
// there are spare keycodes. A keysym bound now (`bound`) keeps its keycode,
// so that fewer keys change; the others take the spare keycodes left, in
// their order.
std::vector<KeysymBinding> NextBatch(const std::vector<xkb_keysym_t>& order, std::size_t start,
                                     const std::vector<xkb_keycode_t>& spare,
                                     const std::vector<KeysymBinding>& bound);

}  // namespace vrisk::host::xkb
