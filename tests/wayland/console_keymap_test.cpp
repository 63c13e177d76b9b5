// Console mode's keymap on wlroots: every key console mode may press is a key
// of it, the modifier keys make the modifiers a PC keyboard's make (the
// right-hand Alt AltGr, not Alt), and the environment's layout changes
// nothing.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "host/layouts/layout_tables.h"
#include "host/layouts/physical_keys.h"
#include "host/wayland/keyboard.h"

namespace vrisk::host::wayland {
namespace {

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// The environment's layout, as a user's session may set it, for one test.
class LayoutInEnvironment {
public:
    LayoutInEnvironment() {
        setenv("XKB_DEFAULT_LAYOUT", "de", 1);
        setenv("XKB_DEFAULT_OPTIONS", "ctrl:swapcaps", 1);
    }
    ~LayoutInEnvironment() {
        unsetenv("XKB_DEFAULT_LAYOUT");
        unsetenv("XKB_DEFAULT_OPTIONS");
    }
};

class ConsoleKeymapTest : public testing::Test {
protected:
    void SetUp() override {
        const LayoutInEnvironment environment;
        context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        ASSERT_NE(context_, nullptr);
        keymap_.reset(NewConsoleKeymap(context_.get()));
        ASSERT_NE(keymap_, nullptr);
    }

    // The modifiers in force while `key` (an evdev code) is held.
    std::vector<std::string> ModifiersWith(PhysicalKey key) const {
        std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap_.get()));
        xkb_state_update_key(state.get(), key + 8, XKB_KEY_DOWN);
        std::vector<std::string> active;
        for (const char* name : {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1", "Mod5"})
            if (xkb_state_mod_name_is_active(state.get(), name, XKB_STATE_MODS_EFFECTIVE) > 0) active.push_back(name);
        return active;
    }

    std::string KeysymName(PhysicalKey key) const {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_.get(), key + 8, 0, 0, &syms) < 1) return "";
        char name[64];
        xkb_keysym_get_name(syms[0], name, sizeof name);
        return name;
    }

    std::unique_ptr<xkb_context, ContextDeleter> context_;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
};

TEST_F(ConsoleKeymapTest, ModifierKeysMakeAPcKeyboardsModifiers) {
    const struct {
        PhysicalKey key;
        std::vector<std::string> modifiers;
    } cases[] = {
        {42, {"Shift"}}, {54, {"Shift"}}, {29, {"Control"}}, {97, {"Control"}},
        {56, {"Mod1"}},  {100, {"Mod5"}}, {58, {"Lock"}},    {30, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ModifiersWith(c.key), c.modifiers) << "evdev code " << c.key;
}

TEST_F(ConsoleKeymapTest, KeysArePlainUsKeysWhateverTheEnvironmentSays) {
    const struct {
        PhysicalKey key;
        const char* keysym;
    } cases[] = {{21, "y"}, {44, "z"}, {16, "q"}, {58, "Caps_Lock"}, {86, "less"}, {100, "ISO_Level3_Shift"}};
    for (const auto& c : cases) EXPECT_EQ(KeysymName(c.key), c.keysym) << "evdev code " << c.key;
}

TEST_F(ConsoleKeymapTest, EveryKeyConsoleModePressesIsAKeyOfIt) {
    for (unsigned vk = 1; vk < 256; ++vk) {
        for (const bool extended : {false, true}) {
            const auto key = layouts::KeyOfVirtualKey(static_cast<VirtualKey>(vk), extended);
            if (key) {
                EXPECT_NE(xkb_keymap_key_get_name(keymap_.get(), *key + 8), nullptr) << "evdev code " << *key;
            }
        }
    }
}

TEST_F(ConsoleKeymapTest, EveryKeyAGuestTypesACharacterOnHasAKeysym) {
    for (std::size_t t = 0; t < layouts::kLayoutTableCount; ++t) {
        const layouts::LayoutTable& table = layouts::kLayoutTables[t];
        for (std::size_t k = 0; k < table.count; ++k) {
            const PhysicalKey key = table.keys[k].key;
            // A US keyboard lacks the Brazilian and Japanese keys beside the
            // right-hand Shift and the digits' row: a guest reads their codes.
            if (key == 89 || key == 124) continue;
            EXPECT_NE(KeysymName(key), "") << table.name << ", evdev code " << key;
        }
    }
}

}  // namespace
}  // namespace vrisk::host::wayland
