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

#include <xkbcommon/xkbcommon.h>

#include "host/types.h"
#include "host/xkb/level_chords.h"
#include "host/xkb/key_tables.h"

namespace vrisk::host::wayland_client {
class Seat;
}

namespace vrisk::host::kde {

class FakeInput;

class KWinKeyboard {
public:
    // KWin's layout, from the keymap it sends every client (the seat's), in
    // its group `group` (the layout in use); throws host::Error when KWin
    // sent none.
    KWinKeyboard(const wayland_client::Seat& seat, FakeInput& input, xkb_layout_index_t group);
    ~KWinKeyboard();
    KWinKeyboard(const KWinKeyboard&) = delete;
    KWinKeyboard& operator=(const KWinKeyboard&) = delete;

    // A virtual key down or up (`extended`: with the extended flag); a key
    // the layout has no key for sends nothing. A key comes up on the
    // keycode it went down on.
    void SendVirtualKey(std::uint8_t vk, bool up, bool extended);
    // A character on a higher level of its key (AltGr's), down or up: the
    // key with the layout's own level keys held around it.
    void SendCharacter(char32_t character, bool up);

    KeyCode KeyScan(char32_t character) const { return tables_.KeyScan(character); }
    // Whether a character on no key's first two levels is on a higher level
    // of one, with keys that select it.
    bool TypesOnHigherLevel(char32_t character);
    std::uint8_t ScanCode(std::uint8_t vk) const;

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
