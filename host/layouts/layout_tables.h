#pragma once
// The keyboard layouts vrisk knows, every edition alike: for each layout of
// xkeyboard-config, the key of the main block that types a character and
// the modifiers it needs (tables made at build time by
// host/layouts/generator). Console mode types a guest's layout through
// them; the simulated desktop answers from them for layouts other than its
// own US and German ones.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vrisk::layouts {

// What a character needs beside its key.
inline constexpr std::uint8_t kChordShift = 1;
inline constexpr std::uint8_t kChordAltGr = 2;  // the right-hand Alt key
// A dead key: the character comes with a press of Space after it.
inline constexpr std::uint8_t kChordDeadThenSpace = 4;

struct LayoutKey {
    char32_t character;
    std::uint8_t key;    // evdev code (see physical_keys.h)
    std::uint8_t chord;  // kChord* bits
};

struct LayoutTable {
    const char* name;         // xkb's layout name: "us", "de", "fr"
    const char* description;  // xkb's own words: "German"
    const LayoutKey* keys;    // sorted by character
    std::size_t count;
};

// Every layout, sorted by name, and where the tables came from
// ("xkeyboard-config 2.35.1").
extern const LayoutTable kLayoutTables[];
extern const std::size_t kLayoutTableCount;
extern const char* const kLayoutSource;

// The layout of that name (exactly, as xkb spells it); null for none.
const LayoutTable* FindLayout(std::string_view name);

// The key and chord that type a character on a layout, if any does.
std::optional<LayoutKey> KeyOfCharacter(const LayoutTable& layout, char32_t character);

}  // namespace vrisk::layouts
