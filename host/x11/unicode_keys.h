#pragma once
// Unicode character events: each character's keysym bound to a free keycode
// of the XTEST device for the length of a key string. Binding all of them at
// once matters: every change of the keymap makes every client reload it, and
// a change made per character races the client that is still translating the
// previous key.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

namespace vrisk::host::x11 {

class Connection;

class UnicodeKeys {
public:
    // `settle` waits until the program that got our keys has handled them:
    // clients translate a keycode with the keymap they hold when they read the
    // event, so a binding changed before that would change the character.
    UnicodeKeys(Connection& x, int deviceId, std::function<void()> settle);
    UnicodeKeys(const UnicodeKeys&) = delete;
    UnicodeKeys& operator=(const UnicodeKeys&) = delete;

    // The characters a key string may send this way, in order of first use
    // (repeats ignored). Binds as many as there are free keycodes.
    void Prepare(const std::u32string& characters, const std::vector<xkb_keycode_t>& freeKeycodes);

    // Call after each key event sent on a bound keycode.
    void Typed();

    // The keycode that types `character`. One not bound now starts a new
    // batch: it and the characters after it in order of first use take over
    // the free keycodes. Throws host::Error when the server does not take it.
    xkb_keycode_t KeycodeFor(char32_t character, const std::vector<xkb_keycode_t>& freeKeycodes);

    // The keycode `character` is bound to now, if any.
    std::optional<xkb_keycode_t> BoundKeycode(char32_t character) const;

    // Releases any of our keycodes still down and gives every one of them
    // back its empty mapping. Never throws.
    void Restore() noexcept;

    // The keycodes we hold now.
    std::vector<xkb_keycode_t> BoundKeycodes() const;

    // After another client changed the keymap (a new layout wipes our
    // bindings): forgets bindings that are no longer there.
    void ForgetLostBindings();

private:
    using Binding = std::pair<char32_t, xkb_keycode_t>;
    void BindBatch(std::size_t start, const std::vector<xkb_keycode_t>& freeKeycodes);
    void Apply(const std::vector<Binding>& wanted);
    void ReleaseHeldKeys();

    Connection& x_;
    int device_;
    std::function<void()> settle_;
    bool typedSinceChange_ = false;
    std::chrono::steady_clock::time_point lastTyped_{};
    std::u32string order_;          // distinct characters in order of first use
    std::vector<Binding> bound_;    // character -> keycode, live on the server
};

}  // namespace vrisk::host::x11
