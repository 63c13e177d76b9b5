#pragma once
// The keyboard half of the KDE back end: virtual keys and characters as the
// evdev keys of KWin's own layout, pressed on KWin's fake input device. KWin
// reads them through its keymap, which a client cannot change: a character
// on no key of it cannot be typed.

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
#include "host/xkb/level_chords.h"

namespace vrisk::host::wayland_client {
class Seat;
}

namespace vrisk::host::kde {

class FakeInput;

class KWinKeyboard final : public DesktopKeyboard {
public:
    // KWin's layout, from the keymap it sends every client (the seat's), in
    // its group `group` (the layout in use); throws host::Error when KWin
    // sent none.
    KWinKeyboard(const wayland_client::Seat& seat, FakeInput& input, xkb_layout_index_t group);
    ~KWinKeyboard() override;
    KWinKeyboard(const KWinKeyboard&) = delete;
    KWinKeyboard& operator=(const KWinKeyboard&) = delete;

    // A virtual key down or up (`extended`: with the extended flag); a key
    // the layout has no key for sends nothing. A key comes up on the
    // keycode it went down on.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended) override;
    // A character on a higher level of its key (AltGr's), down or up: the
    // key with the layout's own level keys held around it.
    void SendCharacter(char32_t character, bool up) override;
    // Whether a character on no key's first two levels is on a higher level
    // of one, with keys that select it. KWin reads every key through its own
    // keymap: a character on no key of it has no way in, and is one the
    // layout lacks.
    bool TypesCharacter(char32_t character) override;

    KeyCode KeyScan(char32_t character) override { return tables_.KeyScan(character); }
    std::uint8_t ScanCode(std::uint8_t vk) override;
    // The seat's, KWin's own default until the seat says.
    std::uint32_t RepeatDelayMs() override;

    // Nothing to prepare: no key can be bound to a character KWin's keymap lacks.
    void BeginKeyString(const std::u32string&, const std::vector<NamedKey>&) override {}
    void EndKeyString() noexcept override {}

    // Console mode: the key at this place (its evdev code) as it is; KWin
    // reads it through its layout, and a guest that reads keys by their
    // place applies its own.
    void SendPhysicalKey(PhysicalKey key, bool up) override;
    std::string PhysicalKeysUnavailable() override { return ""; }

    // The layout's names, for the user who asks which is used.
    const std::string& LayoutNames() const { return layoutNames_; }

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    };
    struct CharacterPress {
        xkb_keycode_t key;
        std::vector<xkb_keycode_t> modifiers;
    };

    std::optional<xkb::Chord> ChordOf(char32_t character);

    const wayland_client::Seat& seat_;
    FakeInput& input_;
    xkb_context* context_ = nullptr;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
    xkb_layout_index_t group_ = 0;
    std::string layoutNames_;
    xkb::KeyTables tables_;
    std::map<std::pair<std::uint8_t, bool>, xkb_keycode_t> vkDown_;  // (vk, extended) -> keycode
    std::map<char32_t, CharacterPress> characterDown_;
    std::map<char32_t, std::optional<xkb::Chord>> chords_;  // as found, none included
};

}  // namespace vrisk::host::kde
