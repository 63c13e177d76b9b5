#pragma once
// What the keeper of the keys does on X11 when vrisk has gone without
// letting go: key-ups for the keycodes it held, through XTest on a
// connection of the keeper's own, and the spare keycodes it had bound given
// back their empty mapping.

#include "host/key_keeper/kept_keys.h"

namespace vrisk::host::x11 {

// Throws host::Error when the display cannot be reached.
void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept);

}  // namespace vrisk::host::x11
