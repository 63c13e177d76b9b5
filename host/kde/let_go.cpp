#include "host/kde/let_go.h"

#include "host/kde/fake_input.h"
#include "host/wayland_client/connection.h"

namespace vrisk::host::kde {

void LetGoOfKeptKeys(const key_keeper::KeptKeys& kept) {
    wayland_client::Connection wl;
    // Key-ups only: no key of the keeper's waits for a client to take the keyboard.
    FakeInput input(wl, true);
    for (const key_keeper::KeyRecord kc : kept.Held()) input.Release(kc);
    // Its end waits until KWin has seen them.
}

}  // namespace vrisk::host::kde
