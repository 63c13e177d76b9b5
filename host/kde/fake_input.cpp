#include "host/kde/fake_input.h"

#include <algorithm>

#include <wayland-client.h>

#include "host/errors.h"
#include "host/kde/protocols/fake-input-client-protocol.h"
#include "host/posix/stoppable_sleep.h"
#include "host/wayland_client/connection.h"

namespace vrisk::host::kde {
namespace {

// keyboard_key came with version 4.
constexpr std::uint32_t kKeyboardSince = 4;
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;
// How long KWin may take to handle a key.
constexpr std::uint32_t kAnswerWithinMs = 2000;
// The last round trip, which makes the releases count, is not cut short by
// a stop.
constexpr std::uint32_t kFarewellWithinMs = 500;
// From the device's making to the first key, when the seat had no keyboard
// before it: the focused client must take the new keyboard first. KWin 5.27
// announces a keyboard with none attached, so there this never waits (and a
// key sent at once was never lost, in 10 runs).
constexpr std::chrono::milliseconds kSettle{50};

}  // namespace

bool FakeInput::Offered(const wayland_client::Connection& wl) { return wl.Offers(org_kde_kwin_fake_input_interface); }

FakeInput::FakeInput(wayland_client::Connection& wl, bool seatHadKeyboard) : wl_(wl) {
    std::uint32_t version = 0;
    input_ = static_cast<org_kde_kwin_fake_input*>(wl.Bind(org_kde_kwin_fake_input_interface, kKeyboardSince, &version));
    if (input_ == nullptr) throw host::Error("KWin offers no fake input to this program");
    if (version < kKeyboardSince) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
        throw host::Error("KWin's fake input has no keyboard (version " + std::to_string(version) + ", keys came with " +
                          std::to_string(kKeyboardSince) + ")");
    }
    // KWin takes no event of a device that has not said who it is.
    org_kde_kwin_fake_input_authenticate(input_, "vrisk", "types the keys a user asked vrisk to send");
    try {
        wl.RoundTrip(kAnswerWithinMs);
    } catch (...) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
        throw;
    }
    settled_ = seatHadKeyboard;
    settledAt_ = std::chrono::steady_clock::now() + kSettle;
}

FakeInput::~FakeInput() {
    const std::vector<std::uint32_t> held = down_;
    ReleaseAll();
    try {
        // Seen: the keeper has nothing left to let go of.
        if (wl_.RoundTrip(kFarewellWithinMs, false))
            for (const std::uint32_t kc : held) keeper_.Release(kc);
    } catch (...) {
        // KWin has gone or does not answer: nothing more to tell it, and the
        // keeper still knows what was down.
    }
    // The protocol has no request to end the device: it ends with the connection.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input_));
}

void FakeInput::Settle() {
    if (settled_) return;
    settled_ = true;
    SleepUntilUnlessStopped(settledAt_);
}

void FakeInput::Key(std::uint32_t keycode, bool down) {
    if (down) Settle();
    const auto held = std::find(down_.begin(), down_.end(), keycode);
    if (down && held == down_.end()) {
        keeper_.Hold(keycode);
        down_.push_back(keycode);
    }
    if (!down) {
        if (held == down_.end()) return;  // not ours to let go
        down_.erase(held);
    }
    org_kde_kwin_fake_input_keyboard_key(input_, keycode - 8, down ? kPressed : kReleased);
    wl_.RoundTrip(kAnswerWithinMs);
    if (!down) keeper_.Release(keycode);
}

void FakeInput::Release(std::uint32_t keycode) {
    if (IsDown(keycode)) {
        Key(keycode, false);
        return;
    }
    org_kde_kwin_fake_input_keyboard_key(input_, keycode - 8, kReleased);
    wl_.RoundTrip(kAnswerWithinMs);
}

bool FakeInput::IsDown(std::uint32_t keycode) const {
    return std::find(down_.begin(), down_.end(), keycode) != down_.end();
}

void FakeInput::ReleaseAll() noexcept {
    while (!down_.empty()) {
        const std::uint32_t kc = down_.back();
        down_.pop_back();
        org_kde_kwin_fake_input_keyboard_key(input_, kc - 8, kReleased);
    }
    try {
        wl_.Drain();
    } catch (...) {
        // The connection failed: KWin drops our device with it.
    }
}

}  // namespace vrisk::host::kde
