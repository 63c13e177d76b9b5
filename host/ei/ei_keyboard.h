#pragma once
// The keyboard of a desktop reached through EIS: virtual keys, characters
// and keys by their place sent as the evdev keys of the keymap the server
// handed out with the device (read with host/xkb, as every back end reads
// its keymap). The server reads them through that keymap, which a client
// cannot change: a character on no key of it is a key the layout lacks.
// Nothing tells a sender the modifier state back, so the keys down are
// tracked here, and all let go on every way out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "host/posix/desktop_keyboard.h"
#include "host/types.h"
#include "host/xkb/key_tables.h"
#include "host/xkb/level_chords.h"

namespace vrisk::host::ei {

class Connection;

class Keyboard final : public DesktopKeyboard {
public:
    // Picks the keymap's group that the desktop types with now.
    using GroupOf = std::function<xkb_layout_index_t(xkb_keymap*)>;

    // The connection's keymap, in the group `groupOf` picks (the first
    // without one). `repeatDelayMs` answers how long the desktop waits
    // before it repeats a key held down. `settle` is called before every
    // event that changes the modifier state, once the server has taken
    // every earlier event (GNOME's input method must have passed them on
    // by then). No key goes down before `readyAt` (a stop cuts the wait
    // short). Throws host::Error when the keymap cannot be read.
    Keyboard(Connection& connection, GroupOf groupOf, std::function<std::uint32_t()> repeatDelayMs,
             std::function<void()> settle = {}, std::chrono::steady_clock::time_point readyAt = {});
    // Lets go of every key still down; never throws.
    ~Keyboard() override;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A virtual key down or up; one the layout has no key for sends
    // nothing. A key comes up on the keycode it went down on.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended) override;
    // A character on a higher level of its key (AltGr's): the key with the
    // layout's own level keys held around it.
    void SendCharacter(char32_t character, bool up) override;
    bool TypesCharacter(char32_t character) override;
    KeyCode KeyScan(char32_t character) override { return tables_.KeyScan(character); }
    std::uint8_t ScanCode(std::uint8_t vk) override;
    std::uint32_t RepeatDelayMs() override { return repeatDelayMs_ ? repeatDelayMs_() : 0; }
    // A new keymap (the server replaced the device) is read here, between
    // key strings.
    void BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) override;
    void EndKeyString() noexcept override {}
    // Console mode: the key at its place, as it is.
    void SendPhysicalKey(PhysicalKey key, bool up) override;
    std::string PhysicalKeysUnavailable() override { return {}; }

    // Every key still down goes up (a character's modifiers last), then
    // waits (bounded, past a stop too) until the server has taken them.
    void ReleaseAll() noexcept;

    // The layout in words: the group's name ("English (US)").
    std::string LayoutName() const;

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    struct CharacterPress {
        xkb_keycode_t key;
        std::vector<xkb_keycode_t> modifiers;
    };

    void ReadKeymap();
    std::optional<xkb::Chord> ChordOf(char32_t character);
    // One event on a keymap keycode, with the wait before a modifier change.
    void Press(xkb_keycode_t keycode, bool down);
    bool IsDown(xkb_keycode_t keycode) const { return keycodesDown_.count(keycode) != 0; }

    Connection& connection_;
    GroupOf groupOf_;
    std::function<std::uint32_t()> repeatDelayMs_;
    std::function<void()> settle_;
    bool settleFailed_ = false;
    std::chrono::steady_clock::time_point readyAt_;
    bool ready_ = false;
    xkb_context* context_ = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
    std::uint32_t keymapSerial_ = 0;
    xkb_layout_index_t group_ = 0;
    xkb::KeyTables tables_;
    std::set<xkb_keycode_t> modifierKeys_;
    std::map<std::pair<std::uint8_t, bool>, xkb_keycode_t> vkDown_;  // (vk, extended) -> keycode
    std::map<char32_t, CharacterPress> characterDown_;
    std::set<PhysicalKey> physicalDown_;
    std::multiset<xkb_keycode_t> keycodesDown_;
    std::map<char32_t, std::optional<xkb::Chord>> chords_;
};

}  // namespace vrisk::host::ei
