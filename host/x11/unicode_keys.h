#pragma once
// Unicode character events: each character's keysym bound to a free keycode
// of the XTEST device for the length of a key string; and so, too, the keysyms
// of named keys the keymap has no key for (F13, the numpad's digits, some
// media keys). Binding all of them at once matters: every change of the
// keymap makes every client reload it, and a change made per character races
// the client that is still translating the previous key.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/key_keeper/keeper.h"
#include "host/xkb/keysym_batch.h"

namespace vrisk::host::x11 {

class Connection;

class UnicodeKeys {
public:
    // `settle` waits until the program that got our keys has handled them:
    // clients translate a keycode with the keymap they hold when they read the
    // event, so a binding changed before that would change the character.
    // `keeper` hears of every binding before it is made and after it is
    // undone.
    UnicodeKeys(Connection& x, int deviceId, key_keeper::Keeper& keeper, std::function<void()> settle);
    UnicodeKeys(const UnicodeKeys&) = delete;
    UnicodeKeys& operator=(const UnicodeKeys&) = delete;

    // The keysyms a key string may send this way, in order of first use
    // (repeats ignored). Binds as many as there are free keycodes.
    void Prepare(const std::vector<xkb_keysym_t>& keysyms, const std::vector<xkb_keycode_t>& freeKeycodes);

    // Call after each key event sent on a bound keycode.
    void Typed();

    // The keycode that types `keysym`. One not bound now starts a new batch:
    // it and the keysyms after it in order of first use take over the free
    // keycodes. Throws host::Error when the server does not take it.
    xkb_keycode_t KeycodeForKeysym(xkb_keysym_t keysym, const std::vector<xkb_keycode_t>& freeKeycodes);

    // The keycode `keysym` is bound to now, if any.
    std::optional<xkb_keycode_t> BoundKeycodeOfKeysym(xkb_keysym_t keysym) const;

    // Releases any of our keycodes still down and gives every one of them
    // back its empty mapping. Never throws.
    void Restore() noexcept;

    // The keycodes we hold now.
    std::vector<xkb_keycode_t> BoundKeycodes() const;

    // After another client changed the keymap (a new layout wipes our
    // bindings): forgets bindings that are no longer there.
    void ForgetLostBindings();

private:
    using Binding = xkb::KeysymBinding;
    void BindBatch(std::size_t start, const std::vector<xkb_keycode_t>& freeKeycodes);
    void Apply(const std::vector<Binding>& wanted);
    void ReleaseHeldKeys();
    // Bindings the server no longer has: the keeper forgets them.
    void ForgetBindings(const std::vector<Binding>& gone);

    Connection& x_;
    int device_;
    key_keeper::Keeper& keeper_;
    std::function<void()> settle_;
    bool typedSinceChange_ = false;
    std::chrono::steady_clock::time_point lastTyped_{};
    std::vector<xkb_keysym_t> order_;  // distinct keysyms in order of first use
    std::vector<Binding> bound_;       // keysym -> keycode, live on the server
};

}  // namespace vrisk::host::x11
