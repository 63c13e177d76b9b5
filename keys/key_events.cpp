// The lowest layer of key sending: each request becomes keybd_event calls, each
// followed by the per-key pause and, when asked, a pump of our own key messages.
// Every key the call has down is tracked, so none is left down however it ends.

#include <algorithm>
#include <exception>
#include <vector>

#include "host/system.h"
#include "host/toolkit.h"
#include "keys/key_output.h"
#include "keys/sendkeys.h"
#include "support/run_control.h"
#include "support/wait.h"

namespace vrisk {

bool FixCase = true;

namespace {

std::uint8_t ScanCodeOf(const KeySendState& state, VirtualKey vk) { return OutputOf(state).ScanCode(vk); }

bool IsModifier(VirtualKey vk) { return vk == kVkShift || vk == kVkControl || vk == kVkAlt; }

// The extended flag tells apart keys of one virtual key: Enter and the
// numpad's Enter are two keys, each let go on its own.
bool SameKey(const HeldKey& a, const HeldKey& b) {
    return a.unicode == b.unicode && a.vk == b.vk && a.extended == b.extended;
}

bool HeldByName(const KeySendState& state, const HeldKey& key) {
    return std::any_of(state.heldByName.begin(), state.heldByName.end(),
                       [&](const HeldKey& held) { return SameKey(held, key); });
}

// The left-hand key of a modifier is the key its generic virtual key presses
// (the same scan code on Windows, the same keycode on X11).
VirtualKey LeftHandOf(VirtualKey modifier) {
    switch (modifier) {
        case kVkShift: return 0xA0;
        case kVkControl: return 0xA2;
        case kVkAlt: return 0xA4;
        default: return modifier;
    }
}

// A modifier that {NAME DOWN} holds is left as it is by prefixes and by the
// modifiers of a character's key code: letting go of it would end the hold.
bool ModifierHeldByName(const KeySendState& state, VirtualKey modifier) {
    return std::any_of(state.heldByName.begin(), state.heldByName.end(), [&](const HeldKey& held) {
        return held.unicode == 0 && (held.vk == modifier || held.vk == LeftHandOf(modifier));
    });
}

void LetGoOfModifier(KeySendState& state, VirtualKey vk) {
    if (!ModifierHeldByName(state, vk)) ReleaseModifier(state, vk);
}

void KeepHeld(KeySendState& state, const HeldKey& key) {
    if (!HeldByName(state, key)) state.heldByName.push_back(key);
}

void ForgetHeld(KeySendState& state, const HeldKey& key) {
    std::erase_if(state.heldByName, [&](const HeldKey& held) { return SameKey(held, key); });
}

void PostKeyUp(KeySendState& state, const HeldKey& key) {
    if (key.unicode != 0)
        PostUnicodeEvent(state, key.unicode, true);
    else
        PostKeyEvent(state, key.vk, key.scan, host::kKeyEventUp | (key.extended ? host::kKeyEventExtended : 0u));
}

void PostKeyDown(KeySendState& state, const HeldKey& key) {
    if (key.unicode != 0)
        PostUnicodeEvent(state, key.unicode, false);
    else
        PostKeyEvent(state, key.vk, key.scan, key.extended ? host::kKeyEventExtended : host::kKeyEventDown);
}

// Every key down goes up: keys down for a moment (the last first), the
// prefixes' modifiers in their fixed order, then the keys of {NAME DOWN} in
// the order they went down. Each is tried; the first failure is passed on
// after the last, so that one failed release (an X error, say) leaves no
// other key down. Nothing is checked and no flag changes.
void LetGoOfAll(KeySendState& state) {
    const bool wasReleasing = state.releasing;
    state.releasing = true;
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
        if ((key.unicode != 0 || !IsModifier(key.vk)) && !HeldByName(state, key))
            attempt([&] { PostKeyUp(state, key); });
    }
    for (const VirtualKey vk : {kVkShift, kVkControl, kVkAlt}) {
        const HeldKey modifier{vk, 0, false, 0};
        const bool isDown = std::any_of(state.down.begin(), state.down.end(),
                                        [&](const HeldKey& key) { return SameKey(key, modifier); });
        if (isDown && !HeldByName(state, modifier)) attempt([&] { ReleaseModifier(state, vk); });
    }
    for (const HeldKey& byName : std::vector<HeldKey>(state.heldByName)) {
        const auto it = std::find_if(state.down.begin(), state.down.end(),
                                     [&](const HeldKey& key) { return SameKey(key, byName); });
        if (it != state.down.end()) {
            const HeldKey key = *it;
            attempt([&] { PostKeyUp(state, key); });
        }
    }
    state.releasing = wasReleasing;
    if (firstFailure) std::rethrow_exception(firstFailure);
}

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
std::int32_t PauseWhileHeld(const KeySendState& state) {
    const std::uint32_t repeatsAfter = OutputOf(state).KeyRepeatDelayMs();
    const auto longest = static_cast<std::int32_t>(repeatsAfter / 2);
    return repeatsAfter != 0 && KeyDelay > longest ? longest : KeyDelay;
}

// The pause ends before its time, and the next event's checks (the focus
// guard's look, which asks the display server) are made then; the rest of
// the pause is waited after them, so that the event goes out on time: the
// pause is what the target sees between two events. It ends a millisecond
// early, and earlier by as long as the looks have lately taken: where a look
// is a round trip to a compositor's busy main loop (GNOME Shell's) it can
// take longer than the millisecond, and the press would go out late. A look
// is still made only after the event before it.
constexpr std::uint64_t kPauseLeadUs = 1000;
constexpr std::uint64_t kLongestLookLeadUs = 20000;
constexpr std::int32_t kLongestPauseMs = 10000;

// What follows every event sent at `sentUs`: the pause (all but its last
// stretch), then our own keyboard messages.
void AfterEvent(KeySendState& state, bool heldKeyDown, std::uint64_t sentUs) {
    std::int32_t delay = heldKeyDown ? PauseWhileHeld(state) : KeyDelay;
    if (delay > kLongestPauseMs) delay = kLongestPauseMs;
    // Inside another wait, and once the program is stopping, keys go with no pause.
    if (delay >= 1 && !WaitBusy && RunMayGoOn()) {
        state.nextEventUs = sentUs + static_cast<std::uint64_t>(delay) * 1000u;
        const std::uint64_t lead = kPauseLeadUs + std::min(state.lookUs, kLongestLookLeadUs);
        WaitUntilUs(state.nextEventUs > lead ? state.nextEventUs - lead : 0);
    }
    if (state.pumpInput) {
        while (host::application().PumpKeyboardMessage()) {
        }
    }
}

// Only a key going down is checked: letting go of a key the call holds is
// always allowed, or it would stay down. So Alt+F4 that closes the target
// still lets go of F4 and Alt, while keys after it are stopped.
// How long the look took is kept, a long one fading by an eighth a look.
void CheckBeforeEvent(KeySendState& state, bool keyUp) {
    if (state.watch == nullptr || state.releasing || keyUp) return;
    host::System& sys = host::system();
    const std::uint64_t began = sys.PreciseTimeUs();
    state.watch->BeforeKeyEvent();
    const std::uint64_t ended = sys.PreciseTimeUs();
    const std::uint64_t took = ended > began ? ended - began : 0;
    state.lookUs = std::max(took, state.lookUs - state.lookUs / 8);
}

// The last stretch of the pause before this event, blocking without
// dispatching (it is a fraction of a millisecond). A stop that comes
// meanwhile still keeps a key from going down.
void FinishPause(KeySendState& state, bool keyUp) {
    const std::uint64_t due = state.nextEventUs;
    state.nextEventUs = 0;
    if (due == 0) return;
    host::System& sys = host::system();
    for (std::uint64_t now = sys.PreciseTimeUs(); now < due && RunMayGoOn(); now = sys.PreciseTimeUs())
        host::application().WaitForMessageOrTimeout(due - now);
    if (state.watch != nullptr && !state.releasing && !keyUp && !RunMayGoOn())
        throw KeysStopped(KeysStopped::Reason::Closing, "the program is being stopped");
}

}  // namespace

// The keys whose scan codes carry the E0 prefix on Windows: those off the
// main block, the right-hand Control and Alt, the numpad's divide (its Enter
// is Enter's virtual key: its name asks for the flag), and the media keys.
bool ExtendedKeySet(VirtualKey vk) {
    switch (vk) {
        case 0x21: case 0x22: case 0x23: case 0x24:  // Page Up, Page Down, End, Home
        case 0x25: case 0x26: case 0x27: case 0x28:  // Left, Up, Right, Down
        case 0x2D: case 0x2E:                        // Insert, Delete
        case 0x5B: case 0x5C: case 0x5D:             // left and right Windows keys, Applications
        case 0x6F:                                   // numpad divide
        case 0x90:                                   // NumLock
        case 0xA3: case 0xA5:                        // right Control, right Alt
            return true;
        default:
            // 0xA6-0xAC browser keys, 0xAD-0xAF volume, 0xB0-0xB3 media,
            // 0xB4-0xB7 mail, media select and the two application keys.
            return vk >= 0xA6 && vk <= 0xB7;
    }
}

// A key the system would not take did not go down; the keys after it would
// vanish too, so none is sent. A refused release changes nothing.
void CheckTaken(const KeySendState& state, bool taken, bool keyUp) {
    if (taken || keyUp || state.releasing) return;
    throw KeysStopped(KeysStopped::Reason::Blocked, "the system refused a key event");
}

void FinishKeys(KeySendState& state) { FinishPause(state, true); }

void PostKeyEvent(KeySendState& state, VirtualKey vk, std::uint8_t scan, std::uint32_t flags) {
    const bool keyUp = (flags & host::kKeyEventUp) != 0;
    CheckBeforeEvent(state, keyUp);
    FinishPause(state, keyUp);
    auto& sys = host::system();
    const std::uint64_t sent = sys.PreciseTimeUs();
    const bool taken = OutputOf(state).PostKey(vk, scan, flags);
    if (taken) Track(state, HeldKey{vk, scan, (flags & host::kKeyEventExtended) != 0, 0}, keyUp);
    CheckTaken(state, taken, keyUp);
    // Only modifiers stay down across other keys; every other key comes up next.
    AfterEvent(state, !keyUp && !IsModifier(vk), sent);
}

void PostUnicodeEvent(KeySendState& state, char32_t character, bool keyUp) {
    CheckBeforeEvent(state, keyUp);
    FinishPause(state, keyUp);
    auto& sys = host::system();
    const std::uint64_t sent = sys.PreciseTimeUs();
    const bool taken = OutputOf(state).PostUnicode(character, keyUp);
    if (taken) Track(state, HeldKey{0, 0, false, character}, keyUp);
    CheckTaken(state, taken, keyUp);
    AfterEvent(state, !keyUp, sent);
}

void PressKey(KeySendState& state, VirtualKey vk, std::uint16_t count, bool withRelease, bool extended) {
    const std::uint8_t scan = ScanCodeOf(state, vk);
    const std::uint32_t down = extended || ExtendedKeySet(vk) ? host::kKeyEventExtended : host::kKeyEventDown;
    const std::uint32_t up = down | host::kKeyEventUp;
    if (vk == kVkNumLock && withRelease) {
        // The key itself, once: it toggles NumLock for the whole session, as a
        // user's press does. A count makes no sense for a toggle.
        PostKeyEvent(state, vk, scan, down);
        PostKeyEvent(state, vk, scan, up);
        return;
    }
    for (std::uint16_t n = 0; n < count; ++n) {
        PostKeyEvent(state, vk, scan, down);
        if (withRelease) PostKeyEvent(state, vk, scan, up);
    }
}

void ReleaseModifier(KeySendState& state, VirtualKey vk) {
    // Plain Shift, Control and Alt; the right-hand Alt of AltGr is extended.
    const std::uint32_t extended = ExtendedKeySet(vk) ? host::kKeyEventExtended : 0u;
    PostKeyEvent(state, vk, ScanCodeOf(state, vk), host::kKeyEventUp | extended);
}

void SendKeyCode(KeySendState& state, KeyCode code, std::uint16_t count, bool withRelease, bool extended) {
    if (FixCase && (state.controlHeld || state.altHeld)) code = static_cast<KeyCode>(code & ~0x0100u);
    const auto modifiers = static_cast<std::uint8_t>(code >> 8);
    // Bits above Alt mean nothing in a host's key code; console mode's carry AltGr.
    const bool altGr = (modifiers & kCodeAltGr) != 0 && state.output != nullptr;
    if (modifiers & kCodeShift) PressModifier(state, kVkShift);
    if (modifiers & kCodeControl) PressModifier(state, kVkControl);
    if (modifiers & kCodeAlt) PressModifier(state, kVkAlt);
    if (altGr) PressModifier(state, kVkRightAlt);
    PressKey(state, static_cast<VirtualKey>(code & 0xFFu), count, withRelease, extended);
    if (modifiers & kCodeShift) LetGoOfModifier(state, kVkShift);
    if (modifiers & kCodeControl) LetGoOfModifier(state, kVkControl);
    if (modifiers & kCodeAlt) LetGoOfModifier(state, kVkAlt);
    if (altGr) LetGoOfModifier(state, kVkRightAlt);
}

void ReleaseHeldModifiers(KeySendState& state) {
    if (state.inGroup) return;
    if (state.shiftHeld) LetGoOfModifier(state, kVkShift);
    if (state.controlHeld) LetGoOfModifier(state, kVkControl);
    if (state.altHeld) LetGoOfModifier(state, kVkAlt);
    state.shiftHeld = state.controlHeld = state.altHeld = false;
}

void PressModifier(KeySendState& state, VirtualKey vk) {
    if (!ModifierHeldByName(state, vk)) PressKey(state, vk, 1, false);
}

void HoldKeyCode(KeySendState& state, KeyCode code, bool extended) {
    const auto vk = static_cast<VirtualKey>(code & 0xFFu);
    SendKeyCode(state, code, 1, false, extended);
    KeepHeld(state, HeldKey{vk, ScanCodeOf(state, vk), extended || ExtendedKeySet(vk), 0});
}

void HoldUnicode(KeySendState& state, char32_t character) {
    PostUnicodeEvent(state, character, false);
    KeepHeld(state, HeldKey{0, 0, false, character});
}

void LetKeyUp(KeySendState& state, VirtualKey vk, bool extended) {
    const HeldKey key{vk, ScanCodeOf(state, vk), extended || ExtendedKeySet(vk), 0};
    ForgetHeld(state, key);
    PostKeyUp(state, key);
}

void LetUnicodeUp(KeySendState& state, char32_t character) {
    const HeldKey key{0, 0, false, character};
    ForgetHeld(state, key);
    PostKeyUp(state, key);
}

void ReleaseKeysHeldByName(KeySendState& state) {
    while (!state.heldByName.empty()) {
        const HeldKey key = state.heldByName.front();
        state.heldByName.erase(state.heldByName.begin());
        PostKeyUp(state, key);
    }
}

std::vector<HeldKey> LetGoForAWhile(KeySendState& state) {
    std::vector<HeldKey> held = state.down;
    LetGoOfAll(state);
    return held;
}

void PressAgain(KeySendState& state, const std::vector<HeldKey>& keys) {
    for (const HeldKey& key : keys) PostKeyDown(state, key);
}

void ReleaseEverything(KeySendState& state) {
    // The flags are cleared whatever happens to the releases.
    struct Cleared {
        KeySendState& state;
        ~Cleared() {
            state.inGroup = false;
            state.shiftHeld = state.controlHeld = state.altHeld = false;
            state.heldByName.clear();
        }
    } cleared{state};
    LetGoOfAll(state);
}

}  // namespace vrisk
