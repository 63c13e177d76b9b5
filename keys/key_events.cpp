// The lowest layer of key sending: each request becomes keybd_event calls, each
// followed by the per-key pause and, when asked, a pump of our own key messages.
// Every key the call has down is tracked, so none is left down however it ends.

#include <algorithm>
#include <exception>

#include "host/system.h"
#include "host/toolkit.h"
#include "keys/sendkeys.h"
#include "support/wait.h"

namespace vrisk {

bool FixCase = true;

namespace {

std::uint8_t ScanCodeOf(VirtualKey vk) {
    return static_cast<std::uint8_t>(host::system().MapVirtualKeyA(vk, 0) & 0xFFu);
}

bool IsModifier(VirtualKey vk) { return vk == kVkShift || vk == kVkControl || vk == kVkAlt; }

bool SameKey(const HeldKey& a, const HeldKey& b) { return a.unicode == b.unicode && a.vk == b.vk; }

// One down event marks the key down, one up event releases it, as the system
// sees a key: a second down of a key already down changes nothing.
void Track(KeySendState& state, const HeldKey& key, bool keyUp) {
    const auto it = std::find_if(state.down.begin(), state.down.end(),
                                 [&](const HeldKey& held) { return SameKey(held, key); });
    if (keyUp) {
        if (it != state.down.end()) state.down.erase(it);
    } else if (it == state.down.end()) {
        state.down.push_back(key);
    }
}

// The pause after a key that goes down and comes up again: the key delay, but
// where the system repeats keys held down (X11 repeats XTest's) no longer
// than half the time after which it would, or a long pause would type the
// key over and over.
std::int32_t PauseWhileHeld() {
    const std::uint32_t repeatsAfter = host::system().KeyRepeatDelayMs();
    const auto longest = static_cast<std::int32_t>(repeatsAfter / 2);
    return repeatsAfter != 0 && KeyDelay > longest ? longest : KeyDelay;
}

// What follows every event sent at `sentUs`: the pause, then our own
// keyboard messages.
void AfterEvent(const KeySendState& state, bool heldKeyDown, std::uint64_t sentUs) {
    if (heldKeyDown)
        WaitMsSince(sentUs, PauseWhileHeld());
    else
        KeystrokePauseSince(sentUs);
    if (state.pumpInput) {
        while (host::application().PumpKeyboardMessage()) {
        }
    }
}

// Only a key going down is checked: letting go of a key the call holds is
// always allowed, or it would stay down. So Alt+F4 that closes the target
// still lets go of F4 and Alt, while keys after it are stopped.
void CheckBeforeEvent(KeySendState& state, bool keyUp) {
    if (state.watch != nullptr && !state.releasing && !keyUp) state.watch->BeforeKeyEvent();
}

}  // namespace

bool ExtendedKeySet(VirtualKey vk) {
    switch (vk) {
        case 0x21: case 0x22: case 0x23: case 0x24:  // Page Up, Page Down, End, Home
        case 0x25: case 0x26: case 0x27: case 0x28:  // Left, Up, Right, Down
        case 0x2D: case 0x2E:                        // Insert, Delete
            return true;
        default:
            return false;
    }
}

// A key the system would not take did not go down; the keys after it would
// vanish too, so none is sent. A refused release changes nothing.
void CheckTaken(const KeySendState& state, bool taken, bool keyUp) {
    if (taken || keyUp || state.releasing) return;
    throw KeysStopped(KeysStopped::Reason::Blocked, "the system refused a key event");
}

void PostKeyEvent(KeySendState& state, VirtualKey vk, std::uint8_t scan, std::uint32_t flags) {
    const bool keyUp = (flags & host::kKeyEventUp) != 0;
    CheckBeforeEvent(state, keyUp);
    auto& sys = host::system();
    const std::uint64_t sent = sys.PreciseTimeUs();
    const bool taken = sys.keybd_event(vk, scan, flags, 0);
    if (taken) Track(state, HeldKey{vk, scan, (flags & host::kKeyEventExtended) != 0, 0}, keyUp);
    CheckTaken(state, taken, keyUp);
    // Only modifiers stay down across other keys; every other key comes up next.
    AfterEvent(state, !keyUp && !IsModifier(vk), sent);
}

void PostUnicodeEvent(KeySendState& state, char32_t character, bool keyUp) {
    CheckBeforeEvent(state, keyUp);
    auto& sys = host::system();
    const std::uint64_t sent = sys.PreciseTimeUs();
    const bool taken = sys.SendUnicodeEvent(character, keyUp);
    if (taken) Track(state, HeldKey{0, 0, false, character}, keyUp);
    CheckTaken(state, taken, keyUp);
    AfterEvent(state, !keyUp, sent);
}

void PressKey(KeySendState& state, VirtualKey vk, std::uint16_t count, bool withRelease) {
    const std::uint8_t scan = ScanCodeOf(vk);
    if (vk == kVkNumLock) {
        // The key itself, once: it toggles NumLock for the whole session, as a
        // user's press does. A count makes no sense for a toggle.
        PostKeyEvent(state, vk, scan, host::kKeyEventExtended);
        PostKeyEvent(state, vk, scan, host::kKeyEventExtended | host::kKeyEventUp);
        return;
    }
    const bool extended = ExtendedKeySet(vk);
    const std::uint32_t down = extended ? host::kKeyEventExtended : host::kKeyEventDown;
    const std::uint32_t up = down | host::kKeyEventUp;
    for (std::uint16_t n = 0; n < count; ++n) {
        PostKeyEvent(state, vk, scan, down);
        if (withRelease) PostKeyEvent(state, vk, scan, up);
    }
}

void ReleaseModifier(KeySendState& state, VirtualKey vk) {
    PostKeyEvent(state, vk, ScanCodeOf(vk), host::kKeyEventUp);
}

void SendKeyCode(KeySendState& state, KeyCode code, std::uint16_t count, bool withRelease) {
    if (FixCase && (state.controlHeld || state.altHeld)) code = static_cast<KeyCode>(code & ~0x0100u);
    const auto modifiers = static_cast<std::uint8_t>(code >> 8);
    if (modifiers & kCodeShift) PressKey(state, kVkShift, 1, false);
    if (modifiers & kCodeControl) PressKey(state, kVkControl, 1, false);
    if (modifiers & kCodeAlt) PressKey(state, kVkAlt, 1, false);
    PressKey(state, static_cast<VirtualKey>(code & 0xFFu), count, withRelease);
    if (modifiers & kCodeShift) ReleaseModifier(state, kVkShift);
    if (modifiers & kCodeControl) ReleaseModifier(state, kVkControl);
    if (modifiers & kCodeAlt) ReleaseModifier(state, kVkAlt);
}

void ReleaseHeldModifiers(KeySendState& state) {
    if (state.inGroup) return;
    if (state.shiftHeld) ReleaseModifier(state, kVkShift);
    if (state.controlHeld) ReleaseModifier(state, kVkControl);
    if (state.altHeld) ReleaseModifier(state, kVkAlt);
    state.shiftHeld = state.controlHeld = state.altHeld = false;
}

void ReleaseEverything(KeySendState& state) {
    const bool wasReleasing = state.releasing;
    state.releasing = true;
    // A release that fails (an X error, say) must not leave the keys after it
    // down: each is tried, and the first failure is passed on after the last.
    std::exception_ptr firstFailure;
    const auto attempt = [&](auto&& release) {
        try {
            release();
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    };
    const std::vector<HeldKey> held = state.down;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        const HeldKey key = *it;
        if (key.unicode != 0)
            attempt([&] { PostUnicodeEvent(state, key.unicode, true); });
        else if (!IsModifier(key.vk))
            attempt([&] {
                PostKeyEvent(state, key.vk, key.scan,
                             host::kKeyEventUp | (key.extended ? host::kKeyEventExtended : 0u));
            });
    }
    for (const VirtualKey vk : {kVkShift, kVkControl, kVkAlt}) {
        const bool isDown = std::any_of(state.down.begin(), state.down.end(),
                                        [vk](const HeldKey& key) { return key.unicode == 0 && key.vk == vk; });
        if (isDown) attempt([&] { ReleaseModifier(state, vk); });
    }
    state.inGroup = false;
    state.shiftHeld = state.controlHeld = state.altHeld = false;
    state.releasing = wasReleasing;
    if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace vrisk
