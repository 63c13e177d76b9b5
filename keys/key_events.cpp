// The lowest layer of key sending: each request becomes keybd_event calls, each
// followed by the per-key pause and, when asked, a pump of our own key messages.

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

void PostKeyEvent(KeySendState& state, VirtualKey vk, std::uint8_t scan, std::uint32_t flags) {
    host::system().keybd_event(vk, scan, flags, 0);
    KeystrokePause();
    if (state.pumpInput) {
        while (host::application().PumpKeyboardMessage()) {
        }
    }
}

void PressKey(KeySendState& state, VirtualKey vk, std::uint16_t count, bool withRelease) {
    if (vk == kVkNumLock) {
        // The key itself, once: it toggles NumLock for the whole session, as a
        // user's press does. A count makes no sense for a toggle.
        const std::uint8_t scan = ScanCodeOf(vk);
        PostKeyEvent(state, vk, scan, host::kKeyEventExtended);
        PostKeyEvent(state, vk, scan, host::kKeyEventExtended | host::kKeyEventUp);
        return;
    }
    const std::uint8_t scan = ScanCodeOf(vk);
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

}  // namespace vrisk
