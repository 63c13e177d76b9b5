#pragma once
// KWin's fake input device (org_kde_kwin_fake_input): evdev key codes that
// KWin reads through its own keymap and keyboard state, as it reads a
// keyboard's. KWin offers it only to programs whose installed .desktop file
// asks for it.

#include <chrono>
#include <cstdint>
#include <vector>

#include "host/key_keeper/keeper.h"

struct org_kde_kwin_fake_input;

namespace vrisk::host::wayland_client {
class Connection;
}

namespace vrisk::host::kde {

class FakeInput {
public:
    // Binds the device and tells KWin who asks; throws host::Error when the
    // compositor offers none to this program (or one without keys).
    // `seatHadKeyboard`: whether the seat had a keyboard before this device
    // joined it; if not, the focused client learns of the keyboard only now.
    FakeInput(wayland_client::Connection& wl, bool seatHadKeyboard);
    // Lets go of every key and waits (bounded) until KWin has seen it.
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // Whether this compositor offers the device to this program at all.
    static bool Offered(const wayland_client::Connection& wl);

    // A key down or up by xkb keycode (evdev's + 8), then a round trip, so
    // that the pause after it separates keys at the target. A key not down
    // is not let go. The keeper of the keys knows of a key before it goes
    // down, and forgets it only once KWin has seen it come up.
    void Key(std::uint32_t keycode, bool down);
    // A key up whoever pressed it: KWin keeps one keyboard state for every
    // device, so this lets go of a key another program left down.
    void Release(std::uint32_t keycode);
    bool IsDown(std::uint32_t keycode) const;
    // Every key up, the last pressed first. Never throws.
    void ReleaseAll() noexcept;

private:
    // Before the first key: a client takes a keyboard new to the seat only
    // after it has heard of it.
    void Settle();

    wayland_client::Connection& wl_;
    org_kde_kwin_fake_input* input_ = nullptr;
    std::vector<std::uint32_t> down_;  // in the order pressed
    key_keeper::Keeper keeper_{key_keeper::Desktop::Kde};
    std::chrono::steady_clock::time_point settledAt_{};
    bool settled_ = false;
};

}  // namespace vrisk::host::kde
