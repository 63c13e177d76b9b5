// Characters on the higher levels of a layout: the modifier keys held for
// them are the ones a user holds (AltGr, Shift), and holding them makes the
// key type the character.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "host/xkb/key_tables.h"
#include "host/xkb/level_chords.h"

namespace vrisk::host::xkb {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

Keymap Compile(const char* layout, const char* options) {
    static xkb_context* const context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, "", options};
    return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
}

struct ChordCase {
    const char* layout;
    const char* options;
    char32_t character;
    const char* keys;  // the modifier keys' names, then the key's, joined by "+"
};

class Chords : public ::testing::TestWithParam<ChordCase> {};

TEST_P(Chords, HoldTheUsersModifierKeys) {
    const ChordCase& c = GetParam();
    Keymap keymap = Compile(c.layout, c.options);
    ASSERT_TRUE(keymap);
    const auto level = xkb::KeyTables::Build(keymap.get(), 0, {}).LevelKeyOf(c.character);
    ASSERT_TRUE(level);
    const auto chord = ChordFor(keymap.get(), level->keycode, c.character);
    ASSERT_TRUE(chord);
    std::string keys;
    for (const xkb_keycode_t kc : chord->modifiers) keys += std::string(xkb_keymap_key_get_name(keymap.get(), kc)) + "+";
    keys += xkb_keymap_key_get_name(keymap.get(), chord->key);
    EXPECT_EQ(keys, c.keys);

    // As a client reads them: the keys pressed in order, then the character.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    for (const xkb_keycode_t kc : chord->modifiers) xkb_state_update_key(state.get(), kc, XKB_KEY_DOWN);
    EXPECT_EQ(xkb_state_key_get_utf32(state.get(), chord->key), static_cast<std::uint32_t>(c.character));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Chords,
    ::testing::Values(ChordCase{"de", "", U'€', "RALT+AD03"}, ChordCase{"de", "", U'@', "RALT+AD01"},
                      ChordCase{"de", "", U'Ω', "LFSH+RALT+AD01"}, ChordCase{"fr", "", U'#', "RALT+AE03"},
                      // Right Alt as plain Alt: the layout's other level-three key does it.
                      ChordCase{"de", "lv3:ralt_alt", U'€', "LVL3+AD03"}),
    [](const auto& p) {
        char name[48];
        std::snprintf(name, sizeof name, "%s%s_U%04X", p.param.layout, *p.param.options ? "_option" : "",
                      static_cast<unsigned>(p.param.character));
        return std::string(name);
    });

// In the second group of two (German after US), as when a user has
// switched to it: its chords are its own.
TEST(Chords, InTheGroupInUse) {
    Keymap keymap = Compile("us,de", "");
    ASSERT_TRUE(keymap);
    const auto level = xkb::KeyTables::Build(keymap.get(), 1, {}).LevelKeyOf(U'€');
    ASSERT_TRUE(level);
    const auto chord = ChordFor(keymap.get(), level->keycode, U'€', 1);
    ASSERT_TRUE(chord);
    ASSERT_EQ(chord->modifiers.size(), 1u);
    EXPECT_STREQ(xkb_keymap_key_get_name(keymap.get(), chord->modifiers[0]), "RALT");
    EXPECT_STREQ(xkb_keymap_key_get_name(keymap.get(), chord->key), "AD03");
}

// A key whose level no modifier key of the keymap reaches gives no chord.
TEST(Chords, NoneWhereNoKeySelectsTheLevel) {
    Keymap keymap = Compile("de", "");
    const xkb_keycode_t e = xkb_keymap_key_by_name(keymap.get(), "AD03");
    EXPECT_FALSE(ChordFor(keymap.get(), e, U'Ω'));
}

}  // namespace
}  // namespace vrisk::host::xkb
