#pragma once
// The keyboard half of the Wayland back end: key events through a virtual
// keyboard that carries the user's layout, characters on its higher levels
// typed with the layout's own modifier keys, and characters it lacks bound
// to its free keycodes for the length of a key string.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/posix/desktop_keyboard.h"
#include "host/types.h"
#include "host/xkb/key_tables.h"
#include "host/xkb/keysym_batch.h"
#include "host/xkb/level_chords.h"

namespace vrisk::host::wayland_client {
class Connection;
class Seat;
}  // namespace vrisk::host::wayland_client

namespace vrisk::host::wayland {

class VirtualKeyboard;

// The keymap console mode types on: a PC keyboard's keys at their evdev
// codes, nothing bound, the right-hand Alt as AltGr (so that a guest's AltGr
// chords are no Alt shortcuts of the compositor's), from names of its own
// and none of the environment's. Null when xkbcommon cannot compile it.
xkb_keymap* NewConsoleKeymap(xkb_context* context);

class Keyboard final : public DesktopKeyboard {
public:
    // The user's layout: the keymap the seat's keyboard sent, else the one
    // the environment names (XKB_DEFAULT_LAYOUT and the like), else US.
    // Makes the virtual keyboard with it.
    Keyboard(wayland_client::Connection& wl, wayland_client::Seat& seat);
    // Puts the keymap back and lets go of every key first.
    ~Keyboard() override;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A virtual key down or up (`extended`: with the extended flag); a key
    // the layout lacks goes on a keycode bound for its keysym, and one with no
    // keysym sends nothing. A key comes up on the keycode it went down on; a
    // release of a key not down goes to the layout's key for it.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended = false) override;
    // A character the layout has on no key's first two levels, down or up.
    void SendCharacter(char32_t character, bool up) override;
    // Every character with a keysym is typed: on its key's higher level, or
    // bound to a free keycode.
    bool TypesCharacter(char32_t character) override;

    KeyCode KeyScan(char32_t character) override { return tables_.KeyScan(character); }
    std::uint8_t ScanCode(std::uint8_t vk) override;
    std::uint32_t RepeatDelayMs() override;

    // Binds, for one key string, the characters the layout lacks and the
    // named keys it has no key for; EndKeyString puts the user's keymap back.
    void BeginKeyString(const std::u32string& characters, const std::vector<NamedKey>& keys) override;
    void EndKeyString() noexcept override;

    // Console mode: the key at this place (its evdev code), on a keymap of
    // plain PC keys uploaded for it (NewConsoleKeymap) in place of the
    // user's, which comes back with the next key string of the host's or
    // when the keyboard goes.
    void SendPhysicalKey(PhysicalKey key, bool up) override;
    // Empty once that keymap compiles.
    std::string PhysicalKeysUnavailable() override;

    // Where the layout came from, for the user who asks which is used.
    const std::string& LayoutSource() const { return layoutSource_; }

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
    using Binding = xkb::KeysymBinding;
    // A press of a character: its key, and the modifier keys pressed for it.
    struct CharacterPress {
        xkb_keycode_t key;
        std::vector<xkb_keycode_t> modifiers;
    };

    void ReadUserKeymap(const wayland_client::Seat& seat);
    std::optional<xkb::Chord> ChordOf(char32_t character) const;
    // The keycode a keysym is bound to now, binding it (and the ones after
    // it in order of first use) when it is not.
    xkb_keycode_t KeycodeForKeysym(xkb_keysym_t keysym);
    void BindBatch(std::size_t start);
    void Apply(const std::vector<Binding>& wanted);
    void ReleaseBoundKeys();
    // The user's keymap back in place of console mode's, if that is up.
    void LeaveConsoleKeymap();

    wayland_client::Seat& seat_;
    xkb_context* context_ = nullptr;
    Keymap user_;
    std::string userText_;
    std::string layoutSource_;
    xkb::KeyTables tables_;
    std::vector<xkb_keycode_t> spare_;  // free keycodes, for binding
    Keymap uploaded_;                   // the keymap with bindings, while there are any
    Keymap console_;                    // console mode's, once asked for
    std::string consoleText_;
    bool consoleUp_ = false;            // console mode's keymap is the one uploaded
    std::unique_ptr<VirtualKeyboard> keyboard_;

    std::map<std::pair<std::uint8_t, bool>, xkb_keycode_t> vkDown_;  // (vk, extended) -> keycode
    std::map<char32_t, CharacterPress> characterDown_;
    std::map<char32_t, xkb::Chord> chords_;  // for this key string
    std::vector<xkb_keysym_t> order_;   // keysyms to bind, in order of first use
    std::vector<Binding> bound_;        // as uploaded now
};

}  // namespace vrisk::host::wayland
