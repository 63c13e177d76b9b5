#pragma once
// The keeper's way of letting go on KDE, of the keys a vrisk that has gone
// held on KWin's fake input.

#include "host/key_keeper/kept_keys.h"

namespace vrisk::host::kde {

// On a connection and a fake input device of its own: key-ups for the keys
// recorded. KWin keeps one keyboard state for every device, so they let go
// of the keys whichever device pressed them. The keeper is the program
// itself: the grant of its .desktop file covers it. Throws host::Error.
void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept);

}  // namespace vrisk::host::kde
