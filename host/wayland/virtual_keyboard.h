#pragma once
// The virtual keyboard vrisk types through (zwp_virtual_keyboard_v1): the
// keymap it uploads, its keys, and the modifier state it announces, which
// the compositor takes from us alone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/key_keeper/keeper.h"

struct zwp_virtual_keyboard_v1;

namespace vrisk::host::wayland_client {
class Connection;
class Seat;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::wayland {

class VirtualKeyboard {
public:
    // Made once, early, with `keymap` (its text `text`) uploaded. Throws
    // host::Error when the compositor offers no virtual keyboard.
    VirtualKeyboard(wayland_client::Connection& wl, wayland_client::Seat& seat, xkb_keymap* keymap, const std::string& text);
    // Lets go of every key, announces no modifiers and waits (bounded) until
    // the compositor has seen it, before the keyboard goes: a compositor
    // that drops a keyboard with Shift down leaves its clients believing
    // Shift is held.
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Uploads another keymap. Keys held on it must mean on the new one what
    // they meant on the old.
    void Upload(xkb_keymap* keymap, const std::string& text);
    // Waits (bounded, a stop or not) until the compositor has taken in what
    // was sent: sway forwards a new keymap to its clients only after the
    // request that brought it, and a keyboard destroyed right after a
    // restore would leave them the bound one.
    void SettleKeymap();

    // A key down or up, by keycode (evdev's + 8), with the modifier state it
    // makes announced after it; then a round trip, so that the pause after
    // it separates keys at the target and the focus read next is current.
    // The keeper of the keys knows of a key before it goes down, and forgets
    // it only once the compositor has seen it come up with its modifiers.
    void Key(xkb_keycode_t keycode, bool down);
    // A key up even when this keyboard did not press it, for a compositor
    // that passes it on; our own state is left as it is.
    void Release(xkb_keycode_t keycode);
    bool IsDown(xkb_keycode_t keycode) const;
    // Every key up (the last pressed first) and no modifiers. Never throws.
    void ReleaseAll() noexcept;
    // Before the first key (at the latest, by Key): a keyboard new to the
    // seat is bound by the focused client only after it has heard of it.
    void Settle();

private:
    void AnnounceModifiers();

    wayland_client::Connection& wl_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> state_;
    std::vector<xkb_keycode_t> down_;  // in the order pressed
    key_keeper::Keeper keeper_{key_keeper::Desktop::Wlroots};
    std::chrono::steady_clock::time_point settledAt_{};
    bool settled_ = false;
};

}  // namespace vrisk::host::wayland
