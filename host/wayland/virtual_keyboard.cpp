#include "host/wayland/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include <wayland-client.h>

#include "host/errors.h"
#include "host/posix/write_all.h"
#include "host/system.h"
#include "host/wayland/protocols/virtual-keyboard-unstable-v1-client-protocol.h"
#include "host/wayland_client/connection.h"
#include "host/wayland_client/seat.h"

namespace vrisk::host::wayland {
namespace {

// Sending at once lost a target's first key in most runs, when vrisk's
// keyboard was the seat's first; 10 ms was enough in every run measured.
// The settle runs from the keyboard's making, so a run that searches and
// activates first seldom waits at all.
constexpr std::chrono::milliseconds kSettle{20};
// How long the compositor may take to handle a key event.
constexpr std::uint32_t kAnswerWithinMs = 2000;
// The last round trip, before the keyboard goes, is not cut short by a stop:
// it is what makes the releases count.
constexpr std::uint32_t kFarewellWithinMs = 500;

std::uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

// The keymap's text in memory a file descriptor names, sealed, as the
// compositor maps it; with its closing NUL, which the size counts.
int KeymapFile(const std::string& text) {
    const int fd = memfd_create("vrisk-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw host::Error(std::string("cannot make the keymap's file: ") + std::strerror(errno));
    if (const int error = WriteAll(fd, text.c_str(), text.size() + 1); error != 0) {
        close(fd);
        throw host::Error(std::string("cannot write the keymap's file: ") + std::strerror(error));
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

}  // namespace

VirtualKeyboard::VirtualKeyboard(wayland_client::Connection& wl, wayland_client::Seat& seat, xkb_keymap* keymap, const std::string& text)
    : wl_(wl), state_(nullptr, xkb_state_unref) {
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl.Bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    if (manager == nullptr) throw host::Error("the Wayland desktop offers no virtual keyboard");
    const bool seatHadKeyboard = seat.HasKeyboard();
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat.seat());
    // The manager makes nothing else; it has no request to destroy it by.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    // Whatever keymap the seat sends from now on is ours.
    seat.Freeze();
    try {
        Upload(keymap, text);
        wl.RoundTrip(kAnswerWithinMs);
    } catch (...) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        wl.Drain();
        throw;
    }
    // A seat that had a keyboard changes nothing its clients see until our
    // first key, which they read with our keymap, sent just before it.
    settled_ = seatHadKeyboard;
    settledAt_ = std::chrono::steady_clock::now() + kSettle;
}

VirtualKeyboard::~VirtualKeyboard() {
    const std::vector<xkb_keycode_t> held = down_;
    ReleaseAll();
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    try {
        // Seen: the keeper has nothing left to let go of.
        if (wl_.RoundTrip(kFarewellWithinMs, false))
            for (const xkb_keycode_t kc : held) keeper_.Release(kc);
    } catch (...) {
        // The compositor has gone or does not answer: nothing more to tell
        // it, and the keeper still knows what was down.
    }
}

void VirtualKeyboard::Upload(xkb_keymap* keymap, const std::string& text) {
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> state(xkb_state_new(keymap), xkb_state_unref);
    if (!state) throw host::Error("cannot follow the state of the virtual keyboard's keymap");
    const int fd = KeymapFile(text);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(text.size() + 1));
    close(fd);  // libwayland has sent its own copy
    // The compositor reads the keys still held with the new keymap too.
    for (const xkb_keycode_t kc : down_) xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
    state_ = std::move(state);
    AnnounceModifiers();
}

void VirtualKeyboard::SettleKeymap() {
    try {
        wl_.RoundTrip(kFarewellWithinMs, false);
    } catch (...) {
        // The compositor does not answer: nothing more to tell it.
    }
}

void VirtualKeyboard::AnnounceModifiers() {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_.get(), XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE));
}

void VirtualKeyboard::Settle() {
    if (settled_) return;
    settled_ = true;
    while (std::chrono::steady_clock::now() < settledAt_ && !host::StopWanted()) {
        const auto left = settledAt_ - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            left, std::chrono::milliseconds(host::kStopCheckMs)));
    }
}

void VirtualKeyboard::Key(xkb_keycode_t keycode, bool down) {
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
    zwp_virtual_keyboard_v1_key(keyboard_, NowMs(), keycode - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    const xkb_state_component changed =
        xkb_state_update_key(state_.get(), keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    if ((changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) != 0) AnnounceModifiers();
    wl_.RoundTrip(kAnswerWithinMs);
    if (!down) keeper_.Release(keycode);
}

void VirtualKeyboard::Release(xkb_keycode_t keycode) {
    if (IsDown(keycode)) {
        Key(keycode, false);
        return;
    }
    zwp_virtual_keyboard_v1_key(keyboard_, NowMs(), keycode - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_.RoundTrip(kAnswerWithinMs);
}

bool VirtualKeyboard::IsDown(xkb_keycode_t keycode) const {
    return std::find(down_.begin(), down_.end(), keycode) != down_.end();
}

void VirtualKeyboard::ReleaseAll() noexcept {
    const std::uint32_t time = NowMs();
    while (!down_.empty()) {
        const xkb_keycode_t kc = down_.back();
        down_.pop_back();
        zwp_virtual_keyboard_v1_key(keyboard_, time, kc - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(state_.get(), kc, XKB_KEY_UP);
    }
    // Nothing held, latched or locked: whoever reads this keyboard last reads
    // no modifier. The state starts again from there.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    if (xkb_state* fresh = xkb_state_new(xkb_state_get_keymap(state_.get()))) state_.reset(fresh);
    try {
        wl_.Drain();
    } catch (...) {
        // The connection failed: the compositor drops our keyboard with it.
    }
}

}  // namespace vrisk::host::wayland
