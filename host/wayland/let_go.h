#pragma once
// The keeper's way of letting go on wlroots, of the keys a vrisk that has
// gone held on its virtual keyboard.

#include "host/key_keeper/kept_keys.h"

namespace vrisk::host::wayland {

// On a connection and a virtual keyboard of its own: key-ups for the keys
// recorded, and no modifier for the focused client. Throws host::Error.
void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept);

}  // namespace vrisk::host::wayland
