// The key tables against keymaps that xkbcommon compiles from the layouts'
// names: no X server needed, every layout within reach.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include "host/types.h"
#include "host/xkb/key_tables.h"
#include "host/xkb/vk_table.h"

namespace vrisk::host::xkb {
namespace {

using Keymap = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;

Keymap Compile(const char* layout) {
    static xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
}

// What a key code means on the keymap: the keysym of its key at its level.
xkb_keysym_t KeysymOf(xkb_keymap* keymap, const KeyTables& tables, KeyCode code, xkb_layout_index_t group) {
    const auto keycode = tables.KeycodeOf(static_cast<std::uint8_t>(code & 0xFF));
    if (!keycode) return XKB_KEY_NoSymbol;
    const xkb_keysym_t* syms = nullptr;
    const xkb_level_index_t level = (code >> 8) & 1;
    return xkb_keymap_key_get_syms_by_level(keymap, *keycode, group, level, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
}

struct LayoutCase {
    const char* layout;
    xkb_layout_index_t group;
    const char32_t* typed;    // each has a key on the first two levels
    const char32_t* notTyped; // each answers kNoKey
};

class LayoutLookup : public ::testing::TestWithParam<LayoutCase> {};

// Whatever key a character is reported on, its virtual key presses a key that
// types that very character at the reported level.
TEST_P(LayoutLookup, CharactersComeBackFromTheirKeys) {
    const LayoutCase& c = GetParam();
    Keymap keymap = Compile(c.layout);
    ASSERT_TRUE(keymap) << c.layout;
    const KeyTables tables = KeyTables::Build(keymap.get(), c.group, {});
    for (const char32_t* ch = c.typed; *ch != 0; ++ch) {
        const KeyCode code = tables.KeyScan(*ch);
        ASSERT_NE(code, kNoKey) << c.layout << ": U+" << std::hex << static_cast<unsigned>(*ch);
        EXPECT_EQ(code >> 9, 0) << "only Shift is ever asked for: U+" << std::hex << static_cast<unsigned>(*ch);
        EXPECT_EQ(xkb_keysym_to_utf32(KeysymOf(keymap.get(), tables, code, c.group)), *ch)
            << c.layout << ": U+" << std::hex << static_cast<unsigned>(*ch);
    }
    for (const char32_t* ch = c.notTyped; *ch != 0; ++ch)
        EXPECT_EQ(tables.KeyScan(*ch), kNoKey) << c.layout << ": U+" << std::hex << static_cast<unsigned>(*ch);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutLookup,
    ::testing::Values(
        LayoutCase{"us", 0, U"abcxyzABCXYZ0123456789!@#$%^&*() -_=+[{]}\\|;:'\",<.>/?`~\t\r", U"éüß€Ωλ日"},
        // AltGr characters (@ € { [ \ ~ |) are not reported: X has no Control+Alt for AltGr.
        LayoutCase{"de", 0, U"azyZYäöüÄÖÜß?#'+*<>°1!2\"3§-_.:,;", U"@€{[]}\\~|µé"},
        LayoutCase{"fr", 0, U"&é\"'(-è_çà)=azqwAZQW1234567890ù%*µ!§:/;.,?²~", U"€@#{}[]|\\`"},
        // The second group in force: lookups follow it.
        LayoutCase{"us,de", 1, U"zyäöüß", U"@€"}),
    [](const auto& p) { return std::string(p.param.layout).replace(2, 1, "_") + std::to_string(p.param.group); });

struct VkCase {
    const char* layout;
    std::uint8_t vk;
    xkb_keysym_t keysym;  // what the key it presses has on level 1
};

class FixedVirtualKey : public ::testing::TestWithParam<VkCase> {};

TEST_P(FixedVirtualKey, PressesTheKeyOfItsKeysym) {
    const VkCase& c = GetParam();
    Keymap keymap = Compile(c.layout);
    const KeyTables tables = KeyTables::Build(keymap.get(), 0, {});
    EXPECT_EQ(KeysymOf(keymap.get(), tables, c.vk, 0), c.keysym)
        << c.layout << " vk 0x" << std::hex << static_cast<int>(c.vk);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, FixedVirtualKey,
    ::testing::Values(VkCase{"us", 0x08, XKB_KEY_BackSpace}, VkCase{"us", 0x09, XKB_KEY_Tab},
                      VkCase{"us", 0x0D, XKB_KEY_Return}, VkCase{"us", 0x10, XKB_KEY_Shift_L},
                      VkCase{"us", 0x11, XKB_KEY_Control_L}, VkCase{"us", 0x12, XKB_KEY_Alt_L},
                      VkCase{"us", 0x14, XKB_KEY_Caps_Lock}, VkCase{"us", 0x1B, XKB_KEY_Escape},
                      VkCase{"us", 0x20, XKB_KEY_space}, VkCase{"us", 0x21, XKB_KEY_Prior},
                      VkCase{"us", 0x22, XKB_KEY_Next}, VkCase{"us", 0x23, XKB_KEY_End},
                      VkCase{"us", 0x24, XKB_KEY_Home}, VkCase{"us", 0x25, XKB_KEY_Left},
                      VkCase{"us", 0x26, XKB_KEY_Up}, VkCase{"us", 0x27, XKB_KEY_Right},
                      VkCase{"us", 0x28, XKB_KEY_Down}, VkCase{"us", 0x2C, XKB_KEY_Print},
                      VkCase{"us", 0x2D, XKB_KEY_Insert}, VkCase{"us", 0x2E, XKB_KEY_Delete},
                      VkCase{"us", 0x70, XKB_KEY_F1}, VkCase{"us", 0x7B, XKB_KEY_F12},
                      VkCase{"us", 0x90, XKB_KEY_Num_Lock}, VkCase{"us", 0x91, XKB_KEY_Scroll_Lock},
                      VkCase{"us", 'A', XKB_KEY_a}, VkCase{"us", '0', XKB_KEY_0},
                      VkCase{"us", 0xBA, XKB_KEY_semicolon}, VkCase{"us", 0xDE, XKB_KEY_apostrophe},
                      // Letters follow their keysyms, wherever the layout puts them.
                      VkCase{"de", 'Z', XKB_KEY_z}, VkCase{"de", 'Y', XKB_KEY_y},
                      VkCase{"fr", 'A', XKB_KEY_a}, VkCase{"fr", 'Q', XKB_KEY_q},
                      // Digits on French are on level 2: the key is still the digit's.
                      VkCase{"fr", '1', XKB_KEY_ampersand},
                      // The Windows keys, the numpad's operators, right-hand modifiers, media keys.
                      VkCase{"us", 0x5B, XKB_KEY_Super_L}, VkCase{"us", 0x5C, XKB_KEY_Super_R},
                      VkCase{"us", 0x5D, XKB_KEY_Menu}, VkCase{"us", 0x13, XKB_KEY_Pause},
                      VkCase{"us", 0x6A, XKB_KEY_KP_Multiply}, VkCase{"us", 0x6B, XKB_KEY_KP_Add},
                      VkCase{"us", 0x6D, XKB_KEY_KP_Subtract}, VkCase{"us", 0x6E, XKB_KEY_KP_Decimal},
                      VkCase{"us", 0x6F, XKB_KEY_KP_Divide}, VkCase{"us", 0xA1, XKB_KEY_Shift_R},
                      VkCase{"us", 0xA3, XKB_KEY_Control_R}, VkCase{"us", 0xA5, XKB_KEY_Alt_R},
                      VkCase{"us", 0xAD, XKB_KEY_XF86AudioMute}, VkCase{"us", 0xB3, XKB_KEY_XF86AudioPlay},
                      VkCase{"us", 0xA6, XKB_KEY_XF86Back}, VkCase{"us", 0xB4, XKB_KEY_XF86Mail},
                      VkCase{"us", 0x5F, XKB_KEY_XF86Sleep}, VkCase{"de", 0x5B, XKB_KEY_Super_L},
                      VkCase{"de", 0x6E, XKB_KEY_KP_Decimal}, VkCase{"de", 0xAF, XKB_KEY_XF86AudioRaiseVolume},
                      // German's right Alt is AltGr, as on Windows.
                      VkCase{"de", 0xA5, XKB_KEY_ISO_Level3_Shift}),
    [](const auto& p) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%02X", p.param.layout, p.param.vk);
        return std::string(name);
    });

// Enter with the extended flag is the numpad's Enter. The numpad's digits
// have no key of their own: their keys type them only with NumLock on, and
// they are bound to free keycodes instead, as keys the keymap lacks are.
TEST(FixedVirtualKeys, TheNumpadsEnterAndItsDigits) {
    for (const char* layout : {"us", "de"}) {
        SCOPED_TRACE(layout);
        Keymap keymap = Compile(layout);
        const KeyTables tables = KeyTables::Build(keymap.get(), 0, {});
        const auto keysymOfKey = [&](std::optional<xkb_keycode_t> keycode) {
            const xkb_keysym_t* syms = nullptr;
            return keycode && xkb_keymap_key_get_syms_by_level(keymap.get(), *keycode, 0, 0, &syms) == 1
                       ? syms[0] : XKB_KEY_NoSymbol;
        };
        EXPECT_EQ(keysymOfKey(tables.KeycodeOf(0x0D, true)), XKB_KEY_KP_Enter);
        EXPECT_EQ(keysymOfKey(tables.KeycodeOf(0x0D, false)), XKB_KEY_Return);
        EXPECT_EQ(KeysymOfVirtualKey(0x0D, true), XKB_KEY_KP_Enter);
        for (std::uint8_t vk = 0x60; vk <= 0x69; ++vk) {
            EXPECT_FALSE(tables.KeycodeOf(vk)) << "vk 0x" << std::hex << int(vk);
            EXPECT_EQ(KeysymOfVirtualKey(vk, false), XKB_KEY_KP_0 + (vk - 0x60u)) << "vk 0x" << std::hex << int(vk);
        }
    }
}

// On German, the keys US has no virtual key for get spare ones, dead keys too.
TEST(ExtraVirtualKeys, GermanKeysGetSpareCodesThatPressThemAgain) {
    Keymap keymap = Compile("de");
    const KeyTables tables = KeyTables::Build(keymap.get(), 0, {});
    const std::set<std::uint8_t> spare(SpareVirtualKeys().begin(), SpareVirtualKeys().end());
    std::set<std::uint8_t> seen;
    for (const xkb_keysym_t sym : {XKB_KEY_udiaeresis, XKB_KEY_odiaeresis, XKB_KEY_adiaeresis, XKB_KEY_ssharp,
                                   XKB_KEY_dead_acute, XKB_KEY_dead_circumflex, XKB_KEY_numbersign, XKB_KEY_plus,
                                   XKB_KEY_less}) {
        std::uint8_t vk = 0;
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap.get()); kc <= xkb_keymap_max_keycode(keymap.get()); ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), kc, 0, 0, &syms) == 1 && syms[0] == sym) {
                const auto found = tables.VirtualKeyOf(kc);
                ASSERT_TRUE(found) << "no virtual key for keysym 0x" << std::hex << sym;
                vk = *found;
                EXPECT_EQ(tables.KeycodeOf(vk), kc) << "virtual key 0x" << std::hex << int(vk) << " presses another key";
                break;
            }
        }
        EXPECT_EQ(spare.count(vk), 1u) << "keysym 0x" << std::hex << sym << " got vk 0x" << int(vk);
        EXPECT_TRUE(seen.insert(vk).second) << "vk 0x" << std::hex << int(vk) << " given twice";
    }
}

TEST(ExtraVirtualKeys, SpareCodesNeverClashWithFixedOnes) {
    std::set<std::uint8_t> fixed;
    for (const auto& entry : FixedVirtualKeys()) fixed.insert(entry.vk);
    std::set<std::uint8_t> spare;
    for (const std::uint8_t vk : SpareVirtualKeys()) {
        EXPECT_EQ(fixed.count(vk), 0u) << std::hex << int(vk);
        EXPECT_TRUE(spare.insert(vk).second) << std::hex << int(vk);
    }
}

TEST(FreeKeycodes, AreEmptyKeysAndOursWithKeycode8Last) {
    Keymap keymap = Compile("us");
    const KeyTables plain = KeyTables::Build(keymap.get(), 0, {});
    ASSERT_FALSE(plain.FreeKeycodes().empty());
    for (const xkb_keycode_t kc : plain.FreeKeycodes())
        EXPECT_EQ(xkb_keymap_num_layouts_for_key(keymap.get(), kc), 0u) << kc;
    if (std::count(plain.FreeKeycodes().begin(), plain.FreeKeycodes().end(), 8u) != 0) {
        EXPECT_EQ(plain.FreeKeycodes().back(), 8u);
    }

    // A keycode bound to a character of ours is free to rebind and types nothing of the layout.
    const xkb_keycode_t a = *plain.KeycodeOf('A');
    const KeyTables withBinding = KeyTables::Build(keymap.get(), 0, {a});
    EXPECT_FALSE(withBinding.VirtualKeyOf(a));
    EXPECT_EQ(withBinding.KeyScan(U'a'), kNoKey);
    EXPECT_EQ(std::count(withBinding.FreeKeycodes().begin(), withBinding.FreeKeycodes().end(), a), 1);
}

struct LevelCase {
    const char* layout;
    char32_t character;
    const char* key;  // the key's name in the keymap; null: on no higher level
};

class HigherLevels : public ::testing::TestWithParam<LevelCase> {};

// AltGr's characters (and AltGr+Shift's) come with their key and modifiers
// that select their level; those the first two levels type, or no level
// does, do not.
TEST_P(HigherLevels, CharacterComesBackWithTheLevelsModifiers) {
    const LevelCase& c = GetParam();
    Keymap keymap = Compile(c.layout);
    const KeyTables tables = KeyTables::Build(keymap.get(), 0, {});
    const auto level = tables.LevelKeyOf(c.character);
    if (c.key == nullptr) {
        EXPECT_FALSE(level) << "on key " << xkb_keymap_key_get_name(keymap.get(), level->keycode);
        return;
    }
    ASSERT_TRUE(level);
    EXPECT_STREQ(xkb_keymap_key_get_name(keymap.get(), level->keycode), c.key);
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    xkb_state_update_mask(state.get(), level->modifiers, 0, 0, 0, 0, 0);
    EXPECT_EQ(xkb_state_key_get_utf32(state.get(), level->keycode), static_cast<std::uint32_t>(c.character));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HigherLevels,
    ::testing::Values(LevelCase{"de", U'€', "AD03"}, LevelCase{"de", U'@', "AD01"}, LevelCase{"de", U'\\', "AE11"},
                      LevelCase{"de", U'{', "AE07"}, LevelCase{"de", U'Ω', "AD01"}, LevelCase{"de", U'a', nullptr},
                      LevelCase{"de", U'Ä', nullptr}, LevelCase{"de", U'日', nullptr}, LevelCase{"us", U'€', nullptr},
                      LevelCase{"fr", U'€', "AD03"}, LevelCase{"fr", U'@', "AE10"}),
    [](const auto& p) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_U%04X", p.param.layout, static_cast<unsigned>(p.param.character));
        return std::string(name);
    });

TEST(ScanCodes, MainBlockByKeycodeExtendedKeysByTable) {
    struct Case {
        xkb_keycode_t keycode;
        std::uint8_t scan;
    };
    for (const Case c : {Case{9, 0x01}, Case{38, 0x1E}, Case{67, 0x3B}, Case{96, 0x58}, Case{94, 0x56},
                         Case{111, 0x48}, Case{113, 0x4B}, Case{110, 0x47}, Case{119, 0x53}, Case{105, 0x1D},
                         Case{107, 0x37}, Case{200, 0x00}})
        EXPECT_EQ(ScanCodeOfKeycode(c.keycode), c.scan) << "keycode " << c.keycode;
}

}  // namespace
}  // namespace vrisk::host::xkb
