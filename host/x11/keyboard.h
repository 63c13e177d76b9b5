#pragma once
// The keyboard half of the back end: key events through XTest, answered from
// the XTEST device's own keymap, rebuilt whenever that keymap changes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include "host/key_keeper/keeper.h"
#include "host/posix/desktop_keyboard.h"
#include "host/types.h"
#include "host/x11/unicode_keys.h"
#include "host/xkb/key_tables.h"

namespace vrisk::host::x11 {

class Connection;

class Keyboard final : public DesktopKeyboard {
public:
    explicit Keyboard(Connection& x);
    ~Keyboard() override;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A virtual key down or up (`extended`: with the extended flag); a key
    // the layout lacks goes on a keycode bound for its keysym, and one with no
    // keysym sends nothing. A key goes up on the keycode it went down on,
    // whatever the keymap is now.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended = false) override;
    // A character's own keysym down or up, on a bound keycode (up on the one
    // it went down on, even when the binding has gone since).
    void SendCharacter(char32_t character, bool up) override;
    // Every character with a keysym can be bound to a free keycode and typed.
    bool TypesCharacter(char32_t character) override;

    KeyCode KeyScan(char32_t character) override;
    std::uint8_t ScanCode(std::uint8_t vk) override;

    // A key by its place: its evdev code's keycode, whatever the keymap
    // makes of it. Only where the server numbers its keycodes as evdev does
    // (the kernel's codes + 8), so that a key's place gives its keycode.
    void SendPhysicalKey(PhysicalKey key, bool up) override;
    std::string PhysicalKeysUnavailable() override;

    // Binds, for one key string, the characters' keysyms and those of the
    // named keys the keymap lacks; EndKeyString gives the keycodes back.
    void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) override;
    void EndKeyString() noexcept override;

    int DeviceId() const { return device_; }

    // After how long the server repeats a key held down; 0 when it does not.
    std::uint32_t RepeatDelayMs() override;

    // The keycodes down and the keysyms bound, as the keeper of the keys
    // would find them now.
    const key_keeper::KeptKeys& Kept() const { return keeper_.kept(); }

private:
    void OnEvent(const XEvent& event);
    // The tables for the keymap in force now (rebuilt if it changed).
    const xkb::KeyTables& Tables(bool roundTrip);
    void Rebuild();
    void SendKeycode(xkb_keycode_t keycode, bool down);
    // What a key of ours that is down was sent as (a virtual key, or a
    // character), the keycode it went down on, and whether that keycode is
    // one bound for the key string.
    struct Pressed {
        std::uint8_t vk;
        bool extended;
        char32_t character;
        xkb_keycode_t keycode;
        bool bound;
    };
    // Sends the press and remembers its keycode.
    void Press(const Pressed& key);
    // A keysym down on the keycode bound for it (binding a new batch first
    // when it has none), remembered as `key`.
    void PressBound(Pressed key, xkb_keysym_t keysym);
    // Lets go of what went down as this virtual key or character; false when
    // nothing did.
    bool ReleasePressed(std::uint8_t vk, bool extended, char32_t character);
    // Lets go of every key of ours that is down on a bound keycode.
    void ReleaseBoundKeys();
    // Waits until the focused program has handled the keys sent so far.
    void WaitForTargetToCatchUp();

    Connection& x_;
    int device_;
    int xkbEventBase_ = -1;
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> context_;
    xkb::KeyTables tables_;
    bool stale_ = true;
    std::uint32_t repeatDelayMs_ = 0;
    bool evdevKeycodes_ = false;
    std::vector<Pressed> pressed_;
    // Before unicode_, which records its bindings there.
    key_keeper::Keeper keeper_;
    UnicodeKeys unicode_;
};

}  // namespace vrisk::host::x11
